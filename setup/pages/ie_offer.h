#pragma once
// The browser page's decisions, apart from its widgets: the description of the
// system, the language and the versions offered, and the installer to start.
#include <QString>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/system/system.h"
#include "setup/frame/setup_ini.h"

namespace keo::setup {

struct SystemDescription {
    bool described = false;   // false: lblSistema keeps its design caption
    std::string text;         // Windows-1252 bytes
    bool hasTooltip = false;  // true: Label1's tooltip becomes `tooltip`
    std::string tooltip;
};
SystemDescription describeSystem(const sys::OsVersionInfo& info);

struct BrowserOffer {
    bool languageKnown = false;  // false: report it and offer nothing
    QString languageWord;
    bool showIE3 = false;
    bool showIE4 = false;
    bool showIE5 = false;
    QString result;
};
BrowserOffer offerFor(const std::string& Lang, std::int16_t IEVer, const IniModule& ini);

// The installer's command line for a version in a language; nullopt for a
// language that has none.
std::optional<std::string> installerFor(const std::string& Lang, int version, const IniModule& ini);

// "O arquivo " + value + " está faltando."
QString missingInstallerMessage(const std::string& value);

}  // namespace keo::setup
