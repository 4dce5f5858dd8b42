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
#include <unordered_map>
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
        bool repeated = false;  // a later section of a name seen before: never read
        std::vector<Entry> entries;
        std::unordered_map<std::string, std::size_t> keyIndex;  // upper-cased key -> first entry; big sections only
    };
    std::vector<Section> sections_;
    std::unordered_map<std::string, std::size_t> index_;  // upper-cased name -> first section of that name
    const Section* find(std::string_view section) const;
    const Entry* findEntry(std::string_view section, std::string_view key) const;
};

// WritePrivateProfileString: sets one key. The key's value is replaced in place
// when it exists; otherwise the key is added at the end of its section, or the
// section is appended at the end of the file. Every other byte stays as it was.
// The file is replaced atomically and keeps its mode. Returns false when it
// cannot be written, or when section, key or value would not stay one line of
// their own (a line end in any of them, an empty key, a key holding "=" or
// beginning with "[" or ";").
bool writeString(const std::filesystem::path& file, std::string_view section, std::string_view key,
                 std::string_view value);
// The same edit on bytes in memory (for callers that write the file themselves);
// an edit writeString refuses returns the bytes unchanged.
std::string withKeySet(std::string_view bytes, std::string_view section, std::string_view key,
                       std::string_view value);

}  // namespace keo::profile
