#pragma once
// Stand-ins for the Windows process, file-lock and system-information services.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace keo::sys {

// A program name written the Windows way ("rvkmon.exe", "rvkdial.dll") is the
// same name without that suffix here. Any other name is returned unchanged.
std::string mapProgramName(std::string_view name);

// Splits a command line as Windows does (CommandLineToArgvW): blanks separate
// arguments; double quotes group; 2n backslashes before a quote give n
// backslashes and a quote delimiter, 2n+1 give n backslashes and a literal
// quote; other backslashes are literal. The first word (the program) ends at the
// next blank or quote pair without backslash processing.
std::vector<std::string> splitCommandLine(std::string_view commandLine);

// Starts a program detached from this process (own session, not waited for),
// with this process's environment and working directory, never through a shell.
// `program` is mapped with mapProgramName and, when it has no '/', looked up in
// the working directory and then in PATH; "\" in it counts as "/".
// Returns 0 when the program was started, else an errno value (ENOENT for a
// missing file, EACCES for one that cannot be run, ...).
int startProgram(const std::string& program, const std::vector<std::string>& args = {});
// Starts a Windows-style command line: split, then startProgram.
int startCommandLine(std::string_view commandLine);

// Replaces `file` with `bytes` so that a crash or a full disk leaves either the
// old file or the new one whole: a temporary file in the same folder, synced and
// renamed over it. An existing file keeps its mode; a new one gets 0666 less the
// umask. Returns false (the old file untouched) on any failure.
bool replaceFileAtomically(const std::filesystem::path& file, std::string_view bytes);

// The exclusive single-instance lock on a file: open-if-exists-else-create,
// never truncated, never deleted; only the open handle counts. The handle is
// close-on-exec, so a child process never holds it.
class FileLock {
public:
    FileLock() = default;
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    // Fails (false, no handle kept) when another open handle holds the lock, or
    // the file cannot be opened for reading and writing.
    bool take(const std::filesystem::path& file);
    void release();
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// The operating-system version record (OSVERSIONINFOA).
struct OsVersionInfo {
    std::uint32_t dwOSVersionInfoSize = 148;
    std::uint32_t dwMajorVersion = 0;
    std::uint32_t dwMinorVersion = 0;
    std::uint32_t dwBuildNumber = 0;
    std::uint32_t dwPlatformId = 0;
    char szCSDVersion[128] = {};
};
// Platform id reported on Linux: neither 1 (95/98) nor 2 (NT).
inline constexpr std::uint32_t kPlatformLinux = 4;
// Fills the record from the running kernel (major, minor, patch as build), or
// from the record a test has set. Returns true.
bool getVersionEx(OsVersionInfo& info);
void setVersionOverride(const OsVersionInfo* info);  // nullptr restores the real one

// GetShortPathNameA: Linux has no 8.3 names, so the short form is the path
// itself. Copies it with its zero into `buffer` when it fits and returns its
// length; otherwise returns the size needed (length + 1) and copies nothing.
// Returns 0 for an empty path.
std::size_t getShortPathName(std::string_view path, char* buffer, std::size_t size);

}  // namespace keo::sys
