/*
 * Checks the browser page's decision functions directly, without widgets. Small helpers build
 * version records and sets of ini flags. Tables of cases pin the description text, tooltip,
 * offered options, result text, chosen installer and missing-file notice. They include edge cases
 * such as unterminated buffers, case differences and empty values.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "setup/pages/ie_offer.h"

namespace keo::setup {
namespace {

// Copies at most the buffer size minus one bytes from servicePack, so the literal never reaches
// the last byte.
sys::OsVersionInfo version(std::uint32_t platform, std::uint32_t major, std::uint32_t minor, std::uint32_t build,
                           const char* servicePack) {
    sys::OsVersionInfo v;
    v.dwPlatformId = platform;
    v.dwMajorVersion = major;
    v.dwMinorVersion = minor;
    v.dwBuildNumber = build;
    std::strncpy(v.szCSDVersion, servicePack, sizeof v.szCSDVersion - 1);
    return v;
}

TEST(SystemDescription, WorkedExamplesAndMore) {
    struct Case {
        sys::OsVersionInfo info;
        const char* text;
    };
    // Each row traces describeSystem: platform 1, minor 10, build 1998 and an empty pack give
    // "Windows 98 Version 4.10, Build 1998". Minor 90 has no name, so its text starts with a
    // space.
    const Case cases[] = {
        {version(1, 4, 10, 1998, ""), "Windows 98 Version 4.10, Build 1998"},
        {version(1, 4, 0, 1111, " B"), "Windows 95 Version 4.0, Build 1111, Service Pack  B"},
        {version(1, 4, 90, 3000, ""), " Version 4.90, Build 3000"},
        {version(2, 4, 0, 1381, "Service Pack 6"), "Windows NT Version 4.0, Build 1381, Service Pack 6"},
        {version(2, 4, 0, 1381, ""), "Windows NT Version 4.0, Build 1381"},
        // The high 16 bits of the build number are dropped.
        {version(1, 4, 10, 0x040A07CEu, ""), "Windows 98 Version 4.10, Build 1998"},
        // Spaces only count as no service pack on the 95/98 family.
        {version(1, 4, 10, 2222, "   "), "Windows 98 Version 4.10, Build 2222"},
        {version(1, 4, 10, 2222, " A "), "Windows 98 Version 4.10, Build 2222, Service Pack  A "},
        // On NT only a text beginning exactly with "Service Pack" is shown.
        {version(2, 4, 0, 1381, "service pack 3"), "Windows NT Version 4.0, Build 1381"},
        {version(2, 4, 0, 1381, "Service Pac"), "Windows NT Version 4.0, Build 1381"},
        {version(2, 5, 0, 2195, "Service Pack 4, RC 1.2"),
         "Windows NT Version 5.0, Build 2195, Service Pack 4, RC 1.2"},
    };
    for (const Case& c : cases) {
        SystemDescription d = describeSystem(c.info);
        // The expected text goes with a failed check so the row can be found.
        EXPECT_TRUE(d.described) << c.text;
        EXPECT_EQ(d.text, c.text);
    }
}

TEST(SystemDescription, TooltipOnlyOnThe95Family) {
    SystemDescription d = describeSystem(version(1, 4, 0, 950, " C"));
    EXPECT_TRUE(d.hasTooltip);
    EXPECT_EQ(d.tooltip, " C");
    d = describeSystem(version(1, 4, 10, 1998, ""));
    EXPECT_TRUE(d.hasTooltip);
    EXPECT_EQ(d.tooltip, "");
    d = describeSystem(version(2, 4, 0, 1381, "Service Pack 6"));
    EXPECT_FALSE(d.hasTooltip);
}

TEST(SystemDescription, OtherPlatformsAreNotDescribed) {
    // Platforms 0 and 3 and the Linux marker all pass by both branches, so even a full "Service
    // Pack 1" yields no description and no tooltip.
    for (std::uint32_t platform : {0u, 3u, sys::kPlatformLinux}) {
        SystemDescription d = describeSystem(version(platform, 6, 1, 7601, "Service Pack 1"));
        EXPECT_FALSE(d.described);
        EXPECT_FALSE(d.hasTooltip);
    }
}

TEST(SystemDescription, ServicePackWithoutTerminatorStaysInTheRecord) {
    sys::OsVersionInfo v = version(2, 4, 0, 1381, "");
    // Fills the whole buffer with 'x', then puts "Service Pack" at its start, leaving no
    // terminator anywhere.
    std::memset(v.szCSDVersion, 'x', sizeof v.szCSDVersion);
    std::memcpy(v.szCSDVersion, "Service Pack", 12);
    SystemDescription d = describeSystem(v);
    // The expected length is the description prefix plus the full 128-byte buffer: the
    // service-pack text ends at the buffer's end.
    EXPECT_EQ(d.text.size(), std::strlen("Windows NT Version 4.0, Build 1381, ") + 128);
}

// Arguments go in the order Portuguese 3, Portuguese 4, English 3, English 4.
IniModule onCd(bool port3, bool port4, bool ingl3, bool ingl4) {
    IniModule ini;
    ini.OnCDIE3Port = port3;
    ini.OnCDIE4Port = port4;
    ini.OnCDIE3Ingl = ingl3;
    ini.OnCDIE4Ingl = ingl4;
    return ini;
}

TEST(BrowserOffer, OfferTable) {
    const QString choose = QStringLiteral("Escolha uma das opções de instalação abaixo.");
    const QString only5Port = QStringLiteral("Será instalado o Internet Explorer 5 em Português");
    const QString only5Ingl = QStringLiteral("Será instalado o Internet Explorer 5 em Inglês");
    struct Case {
        const char* lang;
        std::int16_t ieVer;
        IniModule ini;
        bool ie3, ie4, ie5;
        QString result;
    };
    // The rows follow offerFor: a version is offered only when it is the detected one and the
    // chosen language's flag for it is set. So a Portuguese row with only the English flags set
    // offers nothing and names version 5 in Portuguese.
    const Case cases[] = {
        {"PORT", 5, onCd(true, true, true, true), false, false, false, only5Port},
        {"PORT", 3, onCd(true, false, false, false), true, false, true, choose},
        {"PORT", 3, onCd(true, true, false, false), true, true, true, choose},
        {"PORT", 4, onCd(false, true, false, false), false, true, true, choose},
        {"PORT", 4, onCd(true, true, false, false), false, true, true, choose},
        {"PORT", 3, onCd(false, true, false, false), false, false, false, only5Port},
        {"PORT", 4, onCd(true, false, false, false), false, false, false, only5Port},
        {"PORT", 3, onCd(false, false, true, true), false, false, false, only5Port},  // English on the CD only
        {"INGL", 3, onCd(true, true, false, false), false, false, false, only5Ingl},
        {"INGL", 3, onCd(false, false, true, false), true, false, true, choose},
        {"INGL", 4, onCd(false, false, false, true), false, true, true, choose},
        {"INGL", 5, onCd(false, false, true, true), false, false, false, only5Ingl},
    };
    for (const Case& c : cases) {
        // Names the language and version on any failure inside the row.
        SCOPED_TRACE(std::string(c.lang) + " " + std::to_string(c.ieVer));
        BrowserOffer o = offerFor(c.lang, c.ieVer, c.ini);
        // Every row uses a known language, so a false flag here stops the row before the later
        // checks.
        ASSERT_TRUE(o.languageKnown);
        EXPECT_EQ(o.languageWord, std::string(c.lang) == "PORT" ? QStringLiteral("Português") : QStringLiteral("Inglês"));
        EXPECT_EQ(o.showIE3, c.ie3);
        EXPECT_EQ(o.showIE4, c.ie4);
        EXPECT_EQ(o.showIE5, c.ie5);
        EXPECT_EQ(o.result, c.result);
    }
}

TEST(BrowserOffer, LanguageIsComparedExactly) {
    // Empty, lower-case, unknown and longer codes are all refused, even with every on-CD flag set.
    for (const char* lang : {"", "port", "ESPA", "PORTX"}) {
        BrowserOffer o = offerFor(lang, 3, onCd(true, true, true, true));
        EXPECT_FALSE(o.languageKnown) << lang;
        EXPECT_FALSE(o.showIE3 || o.showIE4 || o.showIE5);
    }
}

TEST(BrowserOffer, InstallerByLanguageAndVersion) {
    IniModule ini;
    ini.FileIE3Port = "p3";
    ini.FileIE4Port = "p4";
    ini.FileIE5Port = "p5";
    ini.FileIE3Ingl = "i3";
    ini.FileIE4Ingl = "i4";
    ini.FileIE5Ingl = "i5";
    // Set only to show that installerFor never returns it.
    ini.FileIE5Port2 = "p5b";
    struct Case {
        const char* lang;
        int version;
        std::optional<std::string> file;
    };
    // "Port" differs from "PORT" only in case and still gives nullopt, as does the empty code.
    const Case cases[] = {
        {"PORT", 3, "p3"}, {"PORT", 4, "p4"}, {"PORT", 5, "p5"}, {"INGL", 3, "i3"},
        {"INGL", 4, "i4"}, {"INGL", 5, "i5"}, {"Port", 5, std::nullopt}, {"", 3, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(installerFor(c.lang, c.version, ini), c.file) << c.lang << c.version;
}

TEST(BrowserOffer, MissingInstallerMessage) {
    EXPECT_EQ(missingInstallerMessage("ie5\\setup.exe"), QStringLiteral("O arquivo ie5\\setup.exe está faltando."));
    // An empty file name leaves the two surrounding spaces side by side.
    EXPECT_EQ(missingInstallerMessage(""), QStringLiteral("O arquivo  está faltando."));
    // The same name as Windows-1252 bytes and as UTF-8 text must show the same.
    EXPECT_EQ(missingInstallerMessage("instala\xE7\xE3o.exe"), QStringLiteral("O arquivo instalação.exe está faltando."));
    EXPECT_EQ(missingInstallerMessage("instalação.exe"), QStringLiteral("O arquivo instalação.exe está faltando."));
}

}  // namespace
}  // namespace keo::setup
