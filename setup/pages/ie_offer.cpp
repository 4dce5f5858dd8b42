/*
 * Holds the browser page's decisions as plain functions without widgets. describeSystem turns a
 * version record into a Windows-1252 description and tooltip. offerFor picks the language word,
 * the options to show and the result text from the language code, the detected version and the
 * ini's on-CD flags. installerFor picks the command line to start, and missingInstallerMessage
 * builds the notice shown when starting fails.
 */
#include "setup/pages/ie_offer.h"

#include <cstring>

#include "platform/text/cp1252.h"

namespace keo::setup {
namespace {

// Strips only the space character, not tabs: " A " gives "A", and a string of spaces alone gives
// an empty result.
std::string trimSpaces(const std::string& s) {
    auto first = s.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

}  // namespace

SystemDescription describeSystem(const sys::OsVersionInfo& info) {
    const std::string version = std::to_string(info.dwMajorVersion) + "." + std::to_string(info.dwMinorVersion);
    // Only the low 16 bits count: 0x040A07CE becomes 0x07CE, shown as "1998".
    const std::string build = std::to_string(info.dwBuildNumber & 0xFFFFu);
    // strnlen caps the length at the buffer size, so a buffer with no terminator is taken whole,
    // which is all 128 bytes in the test's case.
    const std::string servicePack(info.szCSDVersion, strnlen(info.szCSDVersion, sizeof info.szCSDVersion));

    SystemDescription d;
    // Platform 1 is the 95/98 family. Minor 0 names Windows 95 and minor 10 names Windows 98; any
    // other minor leaves the name empty, so 4.90 gives " Version 4.90, Build 3000".
    if (info.dwPlatformId == 1) {
        std::string name;
        if (info.dwMinorVersion == 0)
            name = "Windows 95";
        else if (info.dwMinorVersion == 10)
            name = "Windows 98";
        d.hasTooltip = true;
        d.tooltip = servicePack;
        d.described = true;
        d.text = name + " Version " + version + ", Build " + build;
        // The trimmed copy only decides whether to append; the text is appended untrimmed, so " B"
        // gives "Service Pack  B" with two spaces.
        if (!trimSpaces(servicePack).empty()) d.text += ", Service Pack " + servicePack;
    } else if (info.dwPlatformId == 2) {
        d.described = true;
        d.text = "Windows NT Version " + version + ", Build " + build;
        // rfind at position 0 is a case-sensitive prefix test: "Service Pack 6" is appended, while
        // "service pack 3" and "Service Pac" are not.
        if (servicePack.rfind("Service Pack", 0) == 0) d.text += ", " + servicePack;
    }
    return d;
}

BrowserOffer offerFor(const std::string& Lang, std::int16_t IEVer, const IniModule& ini) {
    BrowserOffer offer;
    bool onCd3 = false;
    bool onCd4 = false;
    QString language;
    if (Lang == "PORT") {
        language = QStringLiteral("Português");
        onCd3 = ini.OnCDIE3Port;
        onCd4 = ini.OnCDIE4Port;
    } else if (Lang == "INGL") {
        language = QStringLiteral("Inglês");
        onCd3 = ini.OnCDIE3Ingl;
        onCd4 = ini.OnCDIE4Ingl;
    } else {
        // Any other code, including lower-case or longer ones, returns the default offer with
        // nothing shown and languageKnown false.
        return offer;
    }
    offer.languageKnown = true;
    offer.languageWord = language;
    const QString choose = QStringLiteral("Escolha uma das opções de instalação abaixo.");
    // With IEVer 3 and versions 3 and 4 on the CD, all three options show. With IEVer 4 and
    // version 4 on the CD, 4 and 5 show but never 3. When the detected version is not on the CD,
    // no option shows and the result names version 5 alone.
    if (IEVer == 3 && onCd3) {
        offer.showIE3 = true;
        offer.showIE4 = onCd4;
        offer.showIE5 = true;
        offer.result = choose;
    } else if (IEVer == 4 && onCd4) {
        offer.showIE4 = true;
        offer.showIE5 = true;
        offer.result = choose;
    } else {
        offer.result = QStringLiteral("Será instalado o Internet Explorer 5 em ") + language;
    }
    return offer;
}

std::optional<std::string> installerFor(const std::string& Lang, int version, const IniModule& ini) {
    const bool port = Lang == "PORT";
    if (!port && Lang != "INGL") return std::nullopt;
    switch (version) {
    case 3:
        return port ? ini.FileIE3Port : ini.FileIE3Ingl;
    case 4:
        return port ? ini.FileIE4Port : ini.FileIE4Ingl;
    // Every version other than 3 and 4 picks the version 5 command line; an empty ini value is
    // returned as it is, not as nullopt.
    default:
        return port ? ini.FileIE5Port : ini.FileIE5Ingl;
    }
}

QString missingInstallerMessage(const std::string& value) {
    // setup.ini written on this system is UTF-8; one from the CD's origins is Windows-1252.
    QString shown = text::utf8ToCp1252Lossy(value) ? QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()))
                                               : text::fromCp1252(value);
    return QStringLiteral("O arquivo ") + shown + QStringLiteral(" está faltando.");
}

}  // namespace keo::setup
