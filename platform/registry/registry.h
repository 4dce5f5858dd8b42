#pragma once
// The registry store: Windows-style hives of keys and typed values, kept as one
// ".reg" text file per hive (UTF-8, "Windows Registry Editor Version 5.00").
//
// Names of keys and values match without regard to case and keep the case they
// were created with. String data is handled as the "A" functions of Windows do:
// Windows-1252 bytes, REG_SZ data carrying its terminating zero.
//
// Every call reads the hive file afresh; every change is written under an
// exclusive lock, to a temporary file that is synced and renamed over the old
// one, so changes made by other processes are never lost and a crash leaves
// either the old or the new file. Errors are returned, never thrown.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace keo::registry {

enum class Hive { LocalMachine, CurrentUser };

// Windows value type numbers; any other number is kept as raw bytes.
inline constexpr std::uint32_t REG_NONE = 0;
inline constexpr std::uint32_t REG_SZ = 1;
inline constexpr std::uint32_t REG_EXPAND_SZ = 2;
inline constexpr std::uint32_t REG_BINARY = 3;
inline constexpr std::uint32_t REG_DWORD = 4;
inline constexpr std::uint32_t REG_MULTI_SZ = 7;

enum class Code {
    Ok,
    KeyNotFound,    // open without create of a key that does not exist
    ValueNotFound,  // a value that does not exist
    WrongType,      // a value of another type than the reader expects
    MoreData,       // the caller's buffer is too small
    BadName,        // an empty or malformed key path or value name
    Damaged,        // the hive file cannot be parsed
    Io,             // the hive file or folder cannot be read or written
};

struct Status {
    Code code = Code::Ok;
    // For the message box, in Windows-1252: the classic registry texts ("Invalid
    // data type for 'X'", "Failed to set data for 'X'"), then on further lines
    // the cause when there is one (a damaged file with its line, an I/O error).
    std::string text;
    bool ok() const { return code == Code::Ok; }
    explicit operator bool() const { return ok(); }
};

// The folder of the hive files: $KEO_REGISTRY_DIR, else
// ${XDG_CONFIG_HOME:-~/.config}/keo/registry. Created with mode 0700 on first write.
std::filesystem::path defaultFolder();
// The file that holds one hive within a folder.
std::filesystem::path hiveFile(const std::filesystem::path& folder, Hive hive);

// An open key. Holds no file or lock; each operation works on the file as it is now.
class Key {
public:
    Key() = default;

    // Opens `path` ("\"-separated; leading and trailing "\" ignored) below the hive.
    // With create, missing keys on the way are created (and written at once).
    // Without, a missing key gives Code::KeyNotFound.
    static Status open(Hive hive, std::string_view path, bool create, Key& out);
    static Status open(const std::filesystem::path& folder, Hive hive, std::string_view path, bool create,
                       Key& out);
    static bool exists(Hive hive, std::string_view path);
    static bool exists(const std::filesystem::path& folder, Hive hive, std::string_view path);

    bool isOpen() const { return open_; }
    void close() { open_ = false; }
    const std::string& path() const { return path_; }

    // RegQueryValueEx: `size` holds the buffer's size on entry and the data's
    // size on return. A null buffer asks only for type and size. A buffer that
    // is too small gives Code::MoreData (with `size` set to what is needed).
    Status query(std::string_view name, std::uint32_t& type, std::uint8_t* buffer, std::uint32_t& size) const;
    Status readValue(std::string_view name, std::uint32_t& type, std::vector<std::uint8_t>& data) const;
    bool valueExists(std::string_view name) const;

    // REG_SZ / REG_EXPAND_SZ as text, without the terminating zero (the text
    // ends at the first zero byte). A missing value reads as "" with Ok, as the
    // settings readers want; another type is Code::WrongType.
    Status readString(std::string_view name, std::string& out) const;
    // REG_BINARY into the caller's buffer: missing is Code::ValueNotFound,
    // another type Code::WrongType, larger than the buffer Code::MoreData.
    Status readBinary(std::string_view name, std::uint8_t* buffer, std::size_t size, std::size_t& got) const;

    Status writeValue(std::string_view name, std::uint32_t type, const std::uint8_t* data, std::size_t size);
    Status writeString(std::string_view name, std::string_view text);  // REG_SZ with its terminating zero
    Status writeBinary(std::string_view name, const std::uint8_t* data, std::size_t size);
    Status writeDword(std::string_view name, std::uint32_t value);
    // Deleting a value that is not there is Code::ValueNotFound (callers that do
    // not care ignore it).
    Status deleteValue(std::string_view name);

private:
    std::filesystem::path folder_;
    Hive hive_ = Hive::LocalMachine;
    std::string path_;
    bool open_ = false;
};

}  // namespace keo::registry
