/*
 * Carries out the two online operations on top of an HttpClient, a PopDirectory and the caller's
 * hooks. UpdatePopDirectory asks for the page's header block and derives a stamp from it. Only
 * when that stamp differs from the stored one does it fetch the page, replace the file, write the
 * stamp into it, reload the directory and refill the city list. CheckNewMail builds a query from
 * the current user and password boxes and reads the answer's leading number. Both share httpBusy_,
 * held by a BusyScope, so a call made while the other waits returns false at once.
 */
#include "dialer/online/online_services.h"


#include <cstdio>
#include <cstdlib>

#include "dialer/settings/settings.h"
#include "keo_build_config.h"
#include "platform/profile/profile.h"
#include "platform/system/system.h"
#include "platform/text/cnumbers.h"

namespace keo::dialer {

namespace {

constexpr const char* kPagePath = "/keopops.htm";
constexpr const char* kMailPath = "/rvkchkmail.cgi?";
constexpr std::string_view kLastModified = "Last-Modified:";
constexpr std::size_t kStampOffset = 15;  // past "Last-Modified:" and its blank (1-based p + 15)
constexpr std::size_t kStampWindow = 50;

// An empty variable counts as unset, so the build default applies.
std::string hostFromEnv(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return (v && *v) ? std::string(v) : std::string(fallback);
}

// Clears the busy flag on every way out.
class BusyScope {
public:
    // Raises the flag on entry; the destructor lowers it on every return path.
    explicit BusyScope(bool& flag) : flag_(flag) { flag_ = true; }
    ~BusyScope() { flag_ = false; }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    bool& flag_;
};

}  // namespace

std::string webHost() { return hostFromEnv("KEO_WEB_HOST", KEO_WEB_HOST_DEFAULT); }
std::string mailHost() { return hostFromEnv("KEO_MAIL_HOST", KEO_MAIL_HOST_DEFAULT); }

std::string PercentEncode(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 3);
    // Each byte outside the unreserved set becomes three characters, hence the reserve: a blank
    // gives "%20" and byte 0xE3 gives "%E3".
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}

OnlineServices::OnlineServices(PopDirectory& pops, HttpClient& http, OnlineHooks hooks)
    : pops_(pops), http_(http), hooks_(std::move(hooks)) {}

std::string OnlineServices::extractStamp(std::string_view header) {
    // Without the field the same rule runs from position 15 of the text (inside
    // the status line): the stamp is then stable as long as the answer is.
    const std::size_t p = header.find(kLastModified);
    // With the field at p, start is p + 15, the first character after "Last-Modified: ". Without
    // it start is 14, and "HTTP/1.1 404 Not Found" then yields "ot Found".
    const std::size_t start = (p == std::string_view::npos ? 0 : p + 1) + kStampOffset - 1;
    if (start >= header.size()) return "";
    const std::string_view window = header.substr(start, kStampWindow);
    const std::size_t cr = window.find('\r');
    // A value with no CR inside the 50-character window, such as one of exactly 50 characters,
    // gives an empty stamp.
    if (cr == std::string_view::npos) return "";
    return std::string(window.substr(0, cr));
}

bool OnlineServices::UpdatePopDirectory(bool playSound) {
    // Returns false only when busy; every run that gets past here returns true, whatever happens
    // later.
    if (httpBusy_) return false;
    BusyScope busy(httpBusy_);
    if (playSound && hooks_.playSound) hooks_.playSound(1);

    const std::string url = "http://" + webHost() + kPagePath;
    const std::string header = http_.HttpRequest(url, false);
    // Anything not starting with "HTTP", kHttpError included, ends the update without a GET.
    if (header.size() < 4 || header.compare(0, 4, "HTTP") != 0) return true;

    const std::string stamp = extractStamp(header);
    if (stamp == pops_.popListStamp()) return true;

    const std::string body = http_.HttpRequest(url, true);
    if (body == kHttpError) return true;
    if (!keo::sys::replaceFileAtomically(pops_.file(), body)) return true;
    // The stamp is written only after the new file is in place.
    profile::writeString(pops_.file(), "***", "nome", stamp);

    // The directory is reloaded before the refill, so the hook sees the new names and the new
    // stamp.
    pops_.LoadPopDirectory();
    if (hooks_.fillCityList) hooks_.fillCityList();
    return true;
}

bool OnlineServices::CheckNewMail() {
    if (httpBusy_) return false;
    BusyScope busy(httpBusy_);

    const std::string password = ScramblePassword(hooks_.passwordText ? hooks_.passwordText() : std::string());
    const std::string user = hooks_.userText ? hooks_.userText() : std::string();
    const std::string url =
        "http://" + mailHost() + kMailPath + PercentEncode(user) + "&" + PercentEncode(password);

    const std::string answer = http_.HttpRequest(url, true);
    // Only a positive leading number means mail; kHttpError and plain text read as 0.
    if (text::atolC(answer) > 0) {
        if (hooks_.playSound) hooks_.playSound(2);
        return true;
    }
    return false;
}

}  // namespace keo::dialer
