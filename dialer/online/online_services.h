#pragma once
// The provider's online services while connected: the POP directory update
// over HTTP and the new-mail check, sharing one busy flag.
#include <functional>
#include <string>
#include <string_view>

#include "dialer/online/pop_directory.h"

namespace keo::dialer {

inline constexpr const char* kHttpError = "@ERRO@";

// A blocking HTTP/1.0 request whose caller keeps processing window messages
// (a nested event loop) while it waits. HEAD returns the status line and the
// header lines, each ended by CR LF; GET returns the body; any failure "@ERRO@".
class HttpClient {
public:
    virtual ~HttpClient() = default;
    virtual std::string HttpRequest(const std::string& url, bool get) = 0;
};

// What the dialling controller needs of the online services.
class OnlineOps {
public:
    virtual ~OnlineOps() = default;
    virtual bool UpdatePopDirectory(bool playSound) = 0;  // false at once when busy
    virtual bool CheckNewMail() = 0;                      // true when mail waits (sound already played)
    virtual bool httpBusy() const = 0;
};

struct OnlineHooks {
    std::function<void(int kind)> playSound;      // PlaySoundFile: 1 KEO.wav, 2 EMail.wav
    std::function<void()> fillCityList;           // refill the city box after a reload
    std::function<std::string()> userText;        // the user box, Windows-1252
    std::function<std::string()> passwordText;    // the password box, Windows-1252
};

// host[:port] of the provider's web server and mail web server: $KEO_WEB_HOST /
// $KEO_MAIL_HOST when set, else the build settings.
std::string webHost();
std::string mailHost();

// %XX for every byte outside the unreserved set (letters, digits, "-._~"), so a
// query field can never add fields, a fragment or lines to the request.
std::string PercentEncode(std::string_view bytes);

class OnlineServices : public OnlineOps {
public:
    OnlineServices(PopDirectory& pops, HttpClient& http, OnlineHooks hooks);
    bool UpdatePopDirectory(bool playSound) override;
    bool CheckNewMail() override;
    bool httpBusy() const override { return httpBusy_; }

    // The Last-Modified stamp rule: 50 characters from p + 15, cut at the first CR.
    static std::string extractStamp(std::string_view header);

private:
    PopDirectory& pops_;
    HttpClient& http_;
    OnlineHooks hooks_;
    bool httpBusy_ = false;
};

}  // namespace keo::dialer
