#pragma once
// The dialer's settings record and its registry store.
#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

namespace keo::dialer {

// A fixed-width, zero-terminated text field of Windows-1252 bytes: holds at most
// N-1 bytes and can never be overrun.
template <std::size_t N>
struct FixedText {
    static constexpr std::size_t capacity = N - 1;
    char data[N] = {};

    std::string_view view() const { return std::string_view(data, strnlen(data, N)); }
    std::string str() const { return std::string(view()); }
    bool empty() const { return data[0] == '\0'; }
    // Refuses (false, field unchanged) a text longer than the field.
    bool assign(std::string_view s) {
        if (s.size() > capacity) return false;
        std::memcpy(data, s.data(), s.size());
        data[s.size()] = '\0';
        return true;
    }
    // Keeps the first N-1 bytes of a longer text.
    void assignCut(std::string_view s) { assign(s.substr(0, capacity)); }
};

struct DialerSettings {
    FixedText<80> userName;
    FixedText<80> password;           // in clear, in memory only
    char autoDialAtStart = '\0';      // 'S' / 'N'
    char savePassword = '\0';         // '1' / '0'
    FixedText<80> cityKey;
    FixedText<80> outsideLinePrefix;
    char useLongDistance = '\0';      // 'S' / 'N'
    FixedText<80> carrierCode;
    FixedText<5> attempts;            // decimal text
    FixedText<80> dialUpEntry;
    char dialMode = '\0';             // 'T' / 'P'
    char useDefaultConnection = '\0'; // 'S' / 'N'
};

// The process-wide record and the system root folder beside it.
DialerSettings& dialerSettings();
std::string& systemRoot();

// Shows a registry error's text to the user (a message box in the program).
using RegistryErrorSink = std::function<void(const std::string& text)>;

// Fill the record and systemRoot from the registry (HKEY_LOCAL_MACHINE
// "\software\KEO\Discador"); false after a registry error, which went to `onError`.
bool LoadSettings(DialerSettings& s, std::string& systemRootOut, const RegistryErrorSink& onError);
// Write the record; true also when the key cannot be opened, false after a registry error.
bool SaveSettings(const DialerSettings& s, bool storePassword, const RegistryErrorSink& onError);

// Each byte XOR key byte (i mod 20), two lower-case hex digits per byte.
std::string ScramblePassword(std::string_view text);
std::string UnscramblePassword(std::string_view hexText);

}  // namespace keo::dialer
