#pragma once
// The wizard's configuration: setup.ini on the CD, read once at start-up into
// the process-wide module `ini` and the frame's own settings.
//
// Values are kept as the file's bytes: installer command lines go to the
// program starter exactly as written.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace keo::setup {

// The module `ini`. SetupFolder ends with the path separator.
struct IniModule {
    std::string SetupFolder;
    std::string FileIE3Port;
    std::string FileIE4Port;
    std::string FileIE5Port;
    std::string FileIE5Port2;
    std::string FileIE3Ingl;
    std::string FileIE4Ingl;
    std::string FileIE5Ingl;
    std::string FileIE5Ingl2;
    std::string FileDialer;
    bool OnCDIE3Port = false;
    bool OnCDIE4Port = false;
    bool OnCDIE3Ingl = false;
    bool OnCDIE4Ingl = false;
};

// What setup.ini sets on the frame besides the module.
struct FrameSettings {
    std::int16_t ImageCount = 0;
    std::string ImageType;
    std::string tipoImgTela;
    int timerInterval = 500;  // Timer1's interval as designed
};

// The setup folder for a working directory: "/" appended unless it is already there.
std::string setupFolderFor(std::string currentDirectory);

// Reads the seventeen keys from `file` in their fixed order, each through a
// 50-byte profile buffer. An empty read beeps once and leaves its target
// alone; a value that does not convert leaves it alone silently.
void loadSetupIni(const std::string& file, IniModule& ini, FrameSettings& frame);

// Text to whole number as the frame's conversions do it: blanks around,
// an optional sign, decimal digits with an optional fraction (rounded half to
// even). Anything else is not a number.
std::optional<long> toWholeNumber(std::string_view text);

// [OKnoCD] flag rule: the first two characters, upper-cased, are "OK".
bool onCdFlag(std::string_view value);

}  // namespace keo::setup
