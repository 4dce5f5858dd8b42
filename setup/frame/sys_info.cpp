/*
 * Reads the browser's Build and Version values from the local-machine registry store and sorts the
 * browser into generation 3, 4 or 5. GetKeyValue turns one stored value into text, classifyBrowser
 * compares the first characters, and StartSysInfo joins the two with the fixed language PORT.
 */
#include "setup/frame/sys_info.h"

#include <cstring>

#include "platform/registry/registry.h"

namespace keo::setup {
namespace {

constexpr std::uint32_t kBufferSize = 1024;
constexpr const char* kBrowserKey = "software\\microsoft\\Internet Explorer";

// True only for a single decimal digit, so an empty first character fails too.
bool isDigit(std::string_view s) { return s.size() == 1 && s[0] >= '0' && s[0] <= '9'; }

}  // namespace

bool GetKeyValue(std::uint32_t KeyRoot, std::string_view keyname, std::string_view SubKeyRef, std::string& KeyVal) {
    registry::Hive hive;
    if (KeyRoot == HKEY_LOCAL_MACHINE)
        hive = registry::Hive::LocalMachine;
    else if (KeyRoot == HKEY_CURRENT_USER)
        hive = registry::Hive::CurrentUser;
    else {
        KeyVal.clear();
        return false;
    }

    registry::Key key;
    if (!registry::Key::open(hive, keyname, false, key)) {
        KeyVal.clear();
        return false;
    }
    std::uint8_t buffer[kBufferSize] = {};
    std::uint32_t size = kBufferSize;
    std::uint32_t type = 0;
    if (!key.query(SubKeyRef, type, buffer, size) || size > kBufferSize) {
        key.close();
        KeyVal.clear();
        return false;
    }

    // A string's terminating zero is dropped; data stored without one is kept whole.
    std::uint32_t kept = (size > 0 && buffer[size - 1] == 0) ? size - 1 : size;
    if (type == registry::REG_SZ) {
        KeyVal.assign(reinterpret_cast<const char*>(buffer), kept);
    } else if (type == registry::REG_DWORD) {
        std::uint64_t value = 0;
        // Little-endian: bytes are combined from the last kept one down. 34 12 00 00 loses its
        // final zero to kept and gives 0x1234, 4660.
        for (std::uint32_t i = kept; i > 0; --i) value = (value << 8) | buffer[i - 1];
        KeyVal = std::to_string(value);
    }
    key.close();
    return true;
}

std::int16_t classifyBrowser(std::string_view build, std::string_view version) {
    // A missing or non-numeric side counts as 3; 4/4 gives 4, and any other digit pair, such as
    // 4/5 or 2/2, gives 5.
    if (!isDigit(build) || !isDigit(version)) return 3;
    if (build == "3" && version == "3") return 3;
    if (build == "4" && version == "4") return 4;
    return 5;
}

SysInfo StartSysInfo() {
    std::string b;
    std::string v;
    GetKeyValue(HKEY_LOCAL_MACHINE, kBrowserKey, "Build", b);
    // GetKeyValue empties b on failure, so a missing value classifies as 3.
    b = b.substr(0, 1);
    GetKeyValue(HKEY_LOCAL_MACHINE, kBrowserKey, "Version", v);
    v = v.substr(0, 1);
    SysInfo info;
    info.IEVer = classifyBrowser(b, v);
    info.Lang = "PORT";
    return info;
}

}  // namespace keo::setup
