#pragma once
// Profile (INI) files with the semantics of the Windows profile functions:
// sections and keys in file order, names matched without regard to case (first
// match wins), blanks around names and values dropped, a missing key reads as
// the caller's default, values cut to the caller's buffer. Text is handled as
// bytes (Windows-1252 in practice); line ends may be CR LF, LF or CR.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace keo::profile {

// One parse of one file. A missing or unreadable file reads as an empty one.
class ProfileFile {
public:
    ProfileFile() = default;
    static ProfileFile load(const std::filesystem::path& file);
    static ProfileFile parse(std::string_view bytes);

    // Section names, in file order (each distinct name once, as first written).
    std::vector<std::string> sections() const;
    bool hasSection(std::string_view section) const;
    // Key names of the first section of that name, in file order.
    std::vector<std::string> keys(std::string_view section) const;
    // The value of the first matching key, or nullopt.
    std::optional<std::string> value(std::string_view section, std::string_view key) const;
    // The value, or `def` when the section or key is missing.
    std::string read(std::string_view section, std::string_view key, std::string_view def) const;
    // GetPrivateProfileString: copies at most size-1 bytes and a terminating
    // zero into `buffer`, returns the number of bytes copied (without the zero).
    std::size_t read(std::string_view section, std::string_view key, std::string_view def, char* buffer,
                     std::size_t size) const;

private:
    struct Entry {
        std::string key;
        std::string value;
    };
    struct Section {
        std::string name;
        std::vector<Entry> entries;
    };
    std::vector<Section> sections_;
    const Section* find(std::string_view section) const;
};

// WritePrivateProfileString: sets one key. The key's value is replaced in place
// when it exists; otherwise the key is added at the end of its section, or the
// section is appended at the end of the file. Every other byte stays as it was.
// The file is replaced atomically. Returns false when it cannot be written.
bool writeString(const std::filesystem::path& file, std::string_view section, std::string_view key,
                 std::string_view value);
// The same edit on bytes in memory (for callers that write the file themselves).
std::string withKeySet(std::string_view bytes, std::string_view section, std::string_view key,
                       std::string_view value);

}  // namespace keo::profile
