#pragma once
// What the wizard learns about the PC: the installed browser's generation,
// read from the registry store, and the language of the edition to offer.
#include <cstdint>
#include <string>
#include <string_view>

namespace keo::setup {

// Predefined root key handles as the registry API numbers them.
inline constexpr std::uint32_t HKEY_CURRENT_USER = 0x80000001u;
inline constexpr std::uint32_t HKEY_LOCAL_MACHINE = 0x80000002u;

// Reads one value as text. REG_SZ gives its bytes (a final zero dropped);
// REG_DWORD the number in decimal; any other type leaves KeyVal as it was.
// False, with KeyVal empty, when the key or value cannot be read or the value
// is longer than 1024 bytes.
bool GetKeyValue(std::uint32_t KeyRoot, std::string_view keyname, std::string_view SubKeyRef, std::string& KeyVal);

// The generation from the first characters of the "Build" and "Version" values.
std::int16_t classifyBrowser(std::string_view build, std::string_view version);

struct SysInfo {
    std::int16_t IEVer = 0;
    std::string Lang;
};
SysInfo StartSysInfo();

}  // namespace keo::setup
