/*
 * Reads the wizard's settings from setup.ini through the profile reader and turns their text into
 * the frame's numbers, file names and flags. loadSetupIni passes every key through one reader
 * lambda. That lambda beeps on an empty read and otherwise hands the text to a store lambda for
 * that key; toWholeNumber and onCdFlag do the conversions those stores need. Stores assign only on
 * success, so an empty or unconvertible key leaves whatever the caller's structs already held.
 */
#include "setup/frame/setup_ini.h"

#include <cstddef>

#include "platform/profile/profile.h"
#include "platform/sound/sound.h"
#include "platform/text/cp1252.h"

namespace keo::setup {
namespace {

// Size handed to the profile reader; longer values come back cut to 49 characters, as the tests
// pin.
constexpr std::size_t kBufferSize = 50;

bool isBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::string setupFolderFor(std::string currentDirectory) {
    // An empty directory becomes "/".
    if (currentDirectory.empty() || currentDirectory.back() != '/') currentDirectory += '/';
    return currentDirectory;
}

std::optional<long> toWholeNumber(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    std::size_t point = s.find('.');
    std::string_view whole = s.substr(0, point);
    std::string_view fraction = point == std::string_view::npos ? std::string_view() : s.substr(point + 1);
    // A lone sign or "." leaves both parts empty and is not a number; "5." gives 5 and ".5" gives
    // 0.
    if (whole.empty() && fraction.empty()) return std::nullopt;
    auto allDigits = [](std::string_view d) {
        for (char c : d)
            if (c < '0' || c > '9') return false;
        return true;
    };
    if (!allDigits(whole) || !allDigits(fraction)) return std::nullopt;

    long value = 0;
    for (char c : whole) {
        // Checked before multiplying, so the running value stays well inside long.
        if (value > 100000000L) return std::nullopt;  // far beyond any target here
        value = value * 10 + (c - '0');
    }
    if (!fraction.empty()) {
        bool rest = fraction.find_first_not_of('0', 1) != std::string_view::npos;
        char first = fraction.front();
        // Half to even: "2.5" stays 2, "1.5" becomes 2, and "2.51" becomes 3 because a non-zero
        // digit follows the 5.
        if (first > '5' || (first == '5' && (rest || value % 2 == 1))) ++value;
    }
    return negative ? -value : value;
}

bool onCdFlag(std::string_view value) {
    return value.size() >= 2 && text::upperCp1252(static_cast<unsigned char>(value[0])) == 'O' &&
           text::upperCp1252(static_cast<unsigned char>(value[1])) == 'K';
}

void loadSetupIni(const std::string& file, IniModule& ini, FrameSettings& frame) {
    const auto profile = profile::ProfileFile::load(file);

    // One key: read into the 50-byte buffer; an empty read beeps, anything else
    // goes to `store`.
    auto readKey = [&](std::string_view section, std::string_view key, std::string_view def, auto&& store) {
        char buffer[kBufferSize] = {};
        std::size_t count = profile.read(section, key, def, buffer, kBufferSize);
        // A missing file or key reads its default, so only keys whose default is empty can beep:
        // the nine [Arquivos] and four [OKnoCD] keys, thirteen in all.
        if (count == 0) {
            sound::beep();
            return;
        }
        store(std::string(buffer, count));
    };
    auto firstChars = [](const std::string& v, std::size_t n) { return v.substr(0, n); };

    readKey("Kitwiz", "nroimg", "1", [&](const std::string& v) {
        // Only the first three characters count: "1234" becomes 123 and "2x" fails. The range
        // check keeps the cast to int16 exact.
        if (auto n = toWholeNumber(firstChars(v, 3)); n && *n >= -32768 && *n <= 32767)
            frame.ImageCount = static_cast<std::int16_t>(*n);
    });
    readKey("Kitwiz", "tipoimg", "bmp", [&](const std::string& v) { frame.ImageType = firstChars(v, 3); });
    readKey("Kitwiz", "tipoimgtela", "bmp", [&](const std::string& v) { frame.tipoImgTela = firstChars(v, 3); });
    readKey("Kitwiz", "tempo", "500", [&](const std::string& v) {
        // Five characters: "100000" is read as 10000, while "70000" exceeds 65535 and leaves the
        // interval untouched.
        if (auto n = toWholeNumber(firstChars(v, 5)); n && *n >= 0 && *n <= 65535)
            frame.timerInterval = static_cast<int>(*n);
    });

    auto text = [](std::string& target) { return [&target](const std::string& v) { target = v; }; };
    readKey("Arquivos", "ie3port", "", text(ini.FileIE3Port));
    readKey("Arquivos", "ie4port", "", text(ini.FileIE4Port));
    readKey("Arquivos", "ie5port", "", text(ini.FileIE5Port));
    readKey("Arquivos", "ie5port2", "", text(ini.FileIE5Port2));
    readKey("Arquivos", "ie3ingl", "", text(ini.FileIE3Ingl));
    readKey("Arquivos", "ie4ingl", "", text(ini.FileIE4Ingl));
    readKey("Arquivos", "ie5ingl", "", text(ini.FileIE5Ingl));
    readKey("Arquivos", "ie5ingl2", "", text(ini.FileIE5Ingl2));
    readKey("Arquivos", "Discador", "", text(ini.FileDialer));

    // A present value other than OK clears the flag, while an empty read beeps and leaves it as it
    // was.
    auto flag = [](bool& target) { return [&target](const std::string& v) { target = onCdFlag(v); }; };
    readKey("OKnoCD", "ie3port", "", flag(ini.OnCDIE3Port));
    readKey("OKnoCD", "ie4port", "", flag(ini.OnCDIE4Port));
    readKey("OKnoCD", "ie3ingl", "", flag(ini.OnCDIE3Ingl));
    readKey("OKnoCD", "ie4ingl", "", flag(ini.OnCDIE4Ingl));
}

}  // namespace keo::setup
