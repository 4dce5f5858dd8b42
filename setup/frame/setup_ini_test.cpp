/*
 * Tests the setup.ini loader, the number and flag conversions, the setup folder rule and the
 * slideshow counter. Each load writes a variant of one complete file into a fresh temporary
 * directory, counts beeps through the sound observer and compares every target. A variant replaces
 * or deletes a single line of the full file, so each case differs from the full-file result in one
 * key only.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/sound/sound.h"
#include "setup/frame/setup_ini.h"
#include "setup/frame/slideshow.h"
#include "test_support.h"

namespace keo::setup {
namespace {

using keo::test::TempDir;

// Every key is present with a non-empty value and CR LF line ends; the full-file test checks the
// result field by field.
const char* const kFullIni =
    "[Kitwiz]\r\n"
    "nroimg=3\r\n"
    "tipoimg=png\r\n"
    "tipoimgtela=jpg\r\n"
    "tempo=2000\r\n"
    "[Arquivos]\r\n"
    "ie3port=ie3\\port.exe\r\n"
    "ie4port=ie4port.exe /q\r\n"
    "ie5port=ie5port.exe\r\n"
    "ie5port2=ie5port.cab\r\n"
    "ie3ingl=ie3ingl.exe\r\n"
    "ie4ingl=ie4ingl.exe\r\n"
    "ie5ingl=ie5ingl.exe\r\n"
    "ie5ingl2=ie5ingl.cab\r\n"
    "Discador=discador\\setup.exe\r\n"
    "[OKnoCD]\r\n"
    "ie3port=OK\r\n"
    "ie4port=ok\r\n"
    "ie3ingl=OK\r\n"
    "ie4ingl=OK\r\n";

struct Loaded {
    IniModule ini;
    FrameSettings frame;
    int beeps = 0;
};

// Loads `text` as setup.ini (none when nullopt), counting the beeps.
Loaded load(const std::optional<std::string>& text) {
    TempDir dir;
    // With no text the file is never written, so the loader sees a missing file.
    if (text) keo::test::writeFile(dir / "setup.ini", *text);
    Loaded out;
    sound::setObserver([&out](const std::string& path, bool) {
        // A sound with an empty path is counted as a beep.
        if (path.empty()) ++out.beeps;
    });
    loadSetupIni((dir / "setup.ini").string(), out.ini, out.frame);
    // Removed before returning, so no later sound reaches a lambda that refers to this call's out.
    sound::setObserver(nullptr);
    return out;
}

// The full file with one line replaced (or removed, when `to` is empty).
std::string fullWith(const std::string& from, const std::string& to) {
    std::string s = kFullIni;
    auto at = s.find(from);
    // The failed expectation names the line that was not found.
    EXPECT_NE(at, std::string::npos) << from;
    if (to.empty())
        s.erase(at, from.size() + 2);  // with its CR LF
    else
        s.replace(at, from.size(), to);
    return s;
}

TEST(SetupIni, MissingFileGivesTheDefaultsAndThirteenBeeps) {
    Loaded l = load(std::nullopt);
    // Thirteen: the four [Kitwiz] keys read their non-empty defaults silently, while the nine
    // [Arquivos] and four [OKnoCD] keys default to empty and beep.
    EXPECT_EQ(l.beeps, 13);
    EXPECT_EQ(l.frame.ImageCount, 1);
    EXPECT_EQ(l.frame.ImageType, "bmp");
    EXPECT_EQ(l.frame.tipoImgTela, "bmp");
    EXPECT_EQ(l.frame.timerInterval, 500);
    for (const std::string* s : {&l.ini.FileIE3Port, &l.ini.FileIE4Port, &l.ini.FileIE5Port, &l.ini.FileIE5Port2,
                                 &l.ini.FileIE3Ingl, &l.ini.FileIE4Ingl, &l.ini.FileIE5Ingl, &l.ini.FileIE5Ingl2,
                                 &l.ini.FileDialer})
        EXPECT_EQ(*s, "");
    EXPECT_FALSE(l.ini.OnCDIE3Port || l.ini.OnCDIE4Port || l.ini.OnCDIE3Ingl || l.ini.OnCDIE4Ingl);
}

TEST(SetupIni, FullFileFillsEveryTargetWithoutBeeping) {
    Loaded l = load(std::string(kFullIni));
    EXPECT_EQ(l.beeps, 0);
    EXPECT_EQ(l.frame.ImageCount, 3);
    EXPECT_EQ(l.frame.ImageType, "png");
    EXPECT_EQ(l.frame.tipoImgTela, "jpg");
    EXPECT_EQ(l.frame.timerInterval, 2000);
    EXPECT_EQ(l.ini.FileIE3Port, "ie3\\port.exe");
    EXPECT_EQ(l.ini.FileIE4Port, "ie4port.exe /q");
    EXPECT_EQ(l.ini.FileIE5Port, "ie5port.exe");
    EXPECT_EQ(l.ini.FileIE5Port2, "ie5port.cab");
    EXPECT_EQ(l.ini.FileIE3Ingl, "ie3ingl.exe");
    EXPECT_EQ(l.ini.FileIE4Ingl, "ie4ingl.exe");
    EXPECT_EQ(l.ini.FileIE5Ingl, "ie5ingl.exe");
    EXPECT_EQ(l.ini.FileIE5Ingl2, "ie5ingl.cab");
    EXPECT_EQ(l.ini.FileDialer, "discador\\setup.exe");
    EXPECT_TRUE(l.ini.OnCDIE3Port && l.ini.OnCDIE4Port && l.ini.OnCDIE3Ingl && l.ini.OnCDIE4Ingl);
}

TEST(SetupIni, KitwizValuesAsATable) {
    struct Case {
        const char* from;
        const char* to;
        int beeps;
        std::int16_t imageCount;
        const char* imageType;
        const char* tipoImgTela;
        int interval;
    };
    // Expected values start from the full file (3, png, jpg, 2000). An empty read or a failed
    // conversion leaves FrameSettings' own 0 and 500, while an absent key reads its default text
    // instead. Worked cuts: nroimg=1234 keeps three characters, 123; tempo=100000 keeps five,
    // 10000; tipoimg=jpeg becomes jpe. The last two rows show that section and key names match
    // regardless of case.
    const Case cases[] = {
        {"nroimg=3", "nroimg=12", 0, 12, "png", "jpg", 2000},
        {"nroimg=3", "nroimg=1234", 0, 123, "png", "jpg", 2000},
        {"nroimg=3", "nroimg=", 1, 0, "png", "jpg", 2000},
        {"nroimg=3", "nroimg=muitas", 0, 0, "png", "jpg", 2000},
        {"nroimg=3", "nroimg=2x", 0, 0, "png", "jpg", 2000},
        {"nroimg=3", "", 0, 1, "png", "jpg", 2000},  // absent: its default "1"
        {"tipoimg=png", "tipoimg=jpeg", 0, 3, "jpe", "jpg", 2000},
        {"tipoimg=png", "tipoimg=", 1, 3, "", "jpg", 2000},
        {"tipoimgtela=jpg", "tipoimgtela=tiff", 0, 3, "png", "tif", 2000},
        {"tipoimgtela=jpg", "tipoimgtela=", 1, 3, "png", "", 2000},
        {"tempo=2000", "tempo=100000", 0, 3, "png", "jpg", 10000},
        {"tempo=2000", "tempo=70000", 0, 3, "png", "jpg", 500},
        {"tempo=2000", "tempo=65535", 0, 3, "png", "jpg", 65535},
        {"tempo=2000", "tempo=0", 0, 3, "png", "jpg", 0},
        {"tempo=2000", "tempo=-1", 0, 3, "png", "jpg", 500},
        {"tempo=2000", "tempo=depressa", 0, 3, "png", "jpg", 500},
        {"tempo=2000", "tempo=", 1, 3, "png", "jpg", 500},
        {"tempo=2000", "", 0, 3, "png", "jpg", 500},  // absent: its default "500"
        {"[Kitwiz]", "[KITWIZ]", 0, 3, "png", "jpg", 2000},
        {"nroimg=3", "NroImg=7", 0, 7, "png", "jpg", 2000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
        Loaded l = load(fullWith(c.from, c.to));
        EXPECT_EQ(l.beeps, c.beeps);
        EXPECT_EQ(l.frame.ImageCount, c.imageCount);
        EXPECT_EQ(l.frame.ImageType, c.imageType);
        EXPECT_EQ(l.frame.tipoImgTela, c.tipoImgTela);
        EXPECT_EQ(l.frame.timerInterval, c.interval);
    }
}

TEST(SetupIni, OnCdFlagsAsATable) {
    struct Case {
        const char* value;  // nullptr: the key is absent
        bool flag;
        int beeps;
    };
    // Only the first two characters matter, in either case; "O" is too short. An empty value and
    // an absent key both read as empty, beep once and leave the flag false.
    const Case cases[] = {
        {"ok", true, 0},  {"OKAY", true, 0}, {"oK", true, 0}, {"Ok, no CD", true, 0}, {"sim", false, 0},
        {"O", false, 0},  {"não", false, 0}, {"", false, 1},  {nullptr, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(absent)");
        std::string text = c.value ? fullWith("ie3port=OK", std::string("ie3port=") + c.value)
                                   : fullWith("ie3port=OK", "");
        Loaded l = load(text);
        EXPECT_EQ(l.ini.OnCDIE3Port, c.flag);
        EXPECT_EQ(l.beeps, c.beeps);
        EXPECT_TRUE(l.ini.OnCDIE4Port);  // the neighbours are untouched
        EXPECT_EQ(l.ini.FileIE3Port, "ie3\\port.exe");
    }
}

TEST(SetupIni, FileNamesKeepAtMostFortyNineCharacters) {
    // 22 characters of folders, 34 x's and ".exe" make 60, so the cut to 49 falls inside the x's.
    const std::string sixty = "instaladores\\discador\\" + std::string(34, 'x') + ".exe";
    ASSERT_EQ(sixty.size(), 60u);
    Loaded l = load(fullWith("Discador=discador\\setup.exe", "Discador=" + sixty));
    EXPECT_EQ(l.ini.FileDialer, sixty.substr(0, 49));

    const std::string fortyNine(49, 'y');
    // 49 characters is the longest value kept whole.
    l = load(fullWith("ie5port=ie5port.exe", "ie5port=" + fortyNine));
    EXPECT_EQ(l.ini.FileIE5Port, fortyNine);
}

TEST(SetupIni, EmptyOrAbsentFileKeysBeepOnceEachAndStayEmpty) {
    Loaded l = load(fullWith("ie5port2=ie5port.cab", "ie5port2="));
    EXPECT_EQ(l.beeps, 1);
    EXPECT_EQ(l.ini.FileIE5Port2, "");
    // Deleting the line makes the key absent; its empty default beeps just as an empty value does,
    // and the next key is still read.
    l = load(fullWith("ie4ingl=ie4ingl.exe", ""));
    EXPECT_EQ(l.beeps, 1);
    EXPECT_EQ(l.ini.FileIE4Ingl, "");
    EXPECT_EQ(l.ini.FileIE5Ingl, "ie5ingl.exe");
}

TEST(SetupIni, EmptyReadLeavesAnEarlierValueInPlace) {
    // Targets keep what they held: reading never clears them.
    TempDir dir;
    // Each of the three keys is present with an empty value, so every read comes back empty.
    keo::test::writeFile(dir / "setup.ini", "[Kitwiz]\nnroimg=\ntipoimg=\n[Arquivos]\nDiscador=\n");
    IniModule ini;
    ini.FileDialer = "antes.exe";
    FrameSettings frame;
    frame.ImageCount = 9;
    frame.ImageType = "gif";
    loadSetupIni((dir / "setup.ini").string(), ini, frame);
    EXPECT_EQ(ini.FileDialer, "antes.exe");
    EXPECT_EQ(frame.ImageCount, 9);
    EXPECT_EQ(frame.ImageType, "gif");
}

TEST(WholeNumber, ReadsNumbersAndRejectsTheRest) {
    struct Case {
        const char* text;
        std::optional<long> value;
    };
    const Case cases[] = {
        {"12", 12},  {" 12 ", 12}, {"+5", 5},        {"-5", -5},        {"007", 7},
        {"1.5", 2},  {"2.5", 2},   {"2.51", 3},      {"0.4", 0},        {"", std::nullopt},
        {"-", std::nullopt},       {"abc", std::nullopt}, {"12a", std::nullopt}, {"1 2", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(toWholeNumber(c.text), c.value) << c.text;
}

TEST(SetupFolder, SeparatorAppendedOnlyWhenMissing) {
    EXPECT_EQ(setupFolderFor("/media/cdrom"), "/media/cdrom/");
    // The root already ends in the separator and stays as it is.
    EXPECT_EQ(setupFolderFor("/"), "/");
    EXPECT_EQ(setupFolderFor("/media/KIT/"), "/media/KIT/");
}

TEST(Slideshow, SlideOneTwiceThenInOrder) {
    Slideshow s;
    s.ImageCount = 3;
    std::vector<int> shown;
    for (int i = 0; i < 7; ++i) shown.push_back(s.step());
    // step returns the number before advancing: 1, 2, 3, then ImageNumber passes 3 and wraps to 1.
    EXPECT_EQ(shown, (std::vector<int>{1, 2, 3, 1, 2, 3, 1}));
}

TEST(Slideshow, FewerThanOneSlideShowsSlideOneForever) {
    // With a count below 1, advancing to 2 always exceeds it and wraps back, so step keeps
    // returning 1.
    for (std::int16_t count : {0, -4, 1}) {
        Slideshow s;
        s.ImageCount = count;
        for (int i = 0; i < 3; ++i) EXPECT_EQ(s.step(), 1) << count;
    }
}

TEST(Slideshow, SlideFileNames) {
    // The number is written in decimal with no padding.
    EXPECT_EQ(slideFile("/cd/", 1, "bmp"), "/cd/image1.bmp");
    EXPECT_EQ(slideFile("/cd/", 12, "jpe"), "/cd/image12.jpe");
}

}  // namespace
}  // namespace keo::setup
