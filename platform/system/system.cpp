/*
 * Gives POSIX versions of Windows process start, file replacement, file locking and version
 * queries. startCommandLine splits a Windows command line and hands the words to startProgram.
 * startProgram resolves the name through resolveProgram and mapProgramName, then launches it with
 * a double fork and gets any exec failure back over a close-on-exec pipe. getVersionEx reads the
 * kernel release unless setVersionOverride has stored a record, and the two share that record
 * under versionMutex.
 */
#include "platform/system/system.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

namespace keo::sys {
namespace {

// Only s is folded to lower case, so the suffix must be written in lower case; a suffix of ".EXE"
// would never match.
bool endsWithNoCase(std::string_view s, std::string_view suffix) {
    if (s.size() < suffix.size()) return false;
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        char a = s[s.size() - suffix.size() + i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (a != suffix[i]) return false;
    }
    return true;
}

// Checks only for a regular file and leaves the permission to run it to execv, which is how a
// non-executable file comes back as EACCES rather than ENOENT.
bool isRunnableFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Where a Windows program name would be found: the path as written (relative to
// the working directory) when it has a folder part, else the working directory
// and then PATH. The exact name wins over its mapped form.
std::optional<std::string> resolveProgram(std::string program, int& error) {
    // Backslashes become slashes first, so "ie5\setup.exe" counts as having a folder part and is
    // tried as "ie5/setup.exe" and then as "ie5/setup".
    for (char& c : program)
        if (c == '\\') c = '/';
    error = ENOENT;
    if (program.empty()) return std::nullopt;
    std::vector<std::string> names{program};
    std::string mapped = mapProgramName(program);
    if (mapped != program) names.push_back(mapped);

    if (program.find('/') != std::string::npos) {
        for (const auto& n : names)
            if (isRunnableFile(n)) return n;
        return std::nullopt;
    }
    // Without a folder part the working directory is tried before PATH; a hit there gets "./" so
    // the result always has a folder part.
    for (const auto& n : names)
        if (isRunnableFile(n)) return "./" + n;
    const char* path = std::getenv("PATH");
    // An unset PATH falls back to a fixed list; an empty entry, such as a leading or trailing
    // colon, stands for the working directory.
    std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        auto sep = dirs.find(':');
        std::string_view part = dirs.substr(0, sep);
        std::string dir = part.empty() ? std::string(1, '.') : std::string(part);
        for (const auto& n : names) {
            std::string candidate = dir + "/" + n;
            if (isRunnableFile(candidate)) return candidate;
        }
        if (sep == std::string_view::npos) break;
        dirs.remove_prefix(sep + 1);
    }
    return std::nullopt;
}

std::mutex versionMutex;
std::optional<OsVersionInfo> versionOverride;

}  // namespace

std::string mapProgramName(std::string_view name) {
    if (endsWithNoCase(name, ".exe") || endsWithNoCase(name, ".dll"))
        return std::string(name.substr(0, name.size() - 4));
    return std::string(name);
}

std::vector<std::string> splitCommandLine(std::string_view cmd) {
    std::vector<std::string> args;
    std::size_t i = 0;
    auto isBlank = [](char c) { return c == ' ' || c == '\t'; };

    // The program name: quotes group, backslashes are literal.
    while (i < cmd.size() && isBlank(cmd[i])) ++i;
    if (i >= cmd.size()) return args;
    std::string prog;
    // A quoted program name runs to the next quote, or to the end when no quote closes it. A
    // character right after the closing quote is not skipped, so a quoted "a" followed directly by
    // b gives the two words a and b.
    if (cmd[i] == '"') {
        ++i;
        while (i < cmd.size() && cmd[i] != '"') prog += cmd[i++];
        if (i < cmd.size()) ++i;
    } else {
        while (i < cmd.size() && !isBlank(cmd[i])) prog += cmd[i++];
    }
    args.push_back(prog);

    while (true) {
        while (i < cmd.size() && isBlank(cmd[i])) ++i;
        if (i >= cmd.size()) break;
        std::string arg;
        bool quoted = false;
        // Blanks join the word while quoted is set, so an unclosed quote takes the rest of the
        // line.
        while (i < cmd.size() && (quoted || !isBlank(cmd[i]))) {
            if (cmd[i] == '\\') {
                std::size_t n = 0;
                while (i < cmd.size() && cmd[i] == '\\') ++n, ++i;
                // With three backslashes and then a quote, n = 3 gives one backslash, and because
                // n is odd a literal quote that is consumed. With an even n the quote is left for
                // the next pass, where it toggles quoting.
                if (i < cmd.size() && cmd[i] == '"') {
                    arg.append(n / 2, '\\');
                    if (n % 2) {
                        arg += '"';
                        ++i;
                    }
                } else {
                    arg.append(n, '\\');
                }
            } else if (cmd[i] == '"') {
                ++i;
                if (quoted && i < cmd.size() && cmd[i] == '"') {
                    arg += '"';  // "" inside quotes is a literal quote
                    ++i;
                } else {
                    quoted = !quoted;
                }
            } else {
                arg += cmd[i++];
            }
        }
        args.push_back(arg);
    }
    return args;
}

int startProgram(const std::string& program, const std::vector<std::string>& args) {
    int error = 0;
    auto path = resolveProgram(program, error);
    if (!path) return error;

    // Everything the children need is prepared before fork: after it, only
    // async-signal-safe calls.
    std::vector<std::string> argvStore;
    argvStore.push_back(*path);
    argvStore.insert(argvStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argvStore) argv.push_back(a.data());
    argv.push_back(nullptr);

    int pipeFd[2];
    // A successful exec closes the close-on-exec write end, so the parent's read sees end of file.
    // A failed fork or exec writes its errno into the pipe first.
    if (::pipe2(pipeFd, O_CLOEXEC) != 0) return errno;
    // Like a program given a console of its own: it does not share ours.
    int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);

    pid_t child = ::fork();
    if (child < 0) {
        int e = errno;
        if (devNull >= 0) ::close(devNull);
        ::close(pipeFd[0]);
        ::close(pipeFd[1]);
        return e;
    }
    if (child == 0) {
        // Detach: a session of its own, and a grandchild that init adopts, so the
        // program outlives us and is never our zombie.
        ::close(pipeFd[0]);
        ::setsid();
        // The intermediate child exits at once, so the parent's waitpid returns quickly and the
        // grandchild is adopted instead of having to be reaped here.
        pid_t grandchild = ::fork();
        if (grandchild < 0) {
            int e = errno;
            (void)!::write(pipeFd[1], &e, sizeof e);
            ::_exit(1);
        }
        if (grandchild > 0) ::_exit(0);
        // The signal mask and ignored dispositions survive exec, so they are reset to give the
        // program no blocked signals and the default SIGPIPE.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        if (devNull >= 0) {
            ::dup2(devNull, 0);
            ::dup2(devNull, 1);
            ::dup2(devNull, 2);
        }
        ::execv(argv[0], argv.data());
        int e = errno;
        (void)!::write(pipeFd[1], &e, sizeof e);
        ::_exit(127);
    }
    ::close(pipeFd[1]);
    if (devNull >= 0) ::close(devNull);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int execError = 0;
    ssize_t n;
    // The read blocks until the grandchild either execs (n = 0) or writes its errno. The parent
    // has closed its own write end, so only the children hold the pipe open.
    while ((n = ::read(pipeFd[0], &execError, sizeof execError)) < 0 && errno == EINTR) {
    }
    ::close(pipeFd[0]);
    // A full errno means failure, and a zero errno is still reported, as EIO. A short or empty
    // read counts as a successful start.
    if (n == static_cast<ssize_t>(sizeof execError)) return execError ? execError : EIO;
    return 0;
}

int startCommandLine(std::string_view commandLine) {
    auto words = splitCommandLine(commandLine);
    // A line that begins with an empty quoted pair gives an empty first word, which is reported as
    // ENOENT like an empty line.
    if (words.empty() || words[0].empty()) return ENOENT;
    std::string program = words[0];
    words.erase(words.begin());
    return startProgram(program, words);
}

namespace {
bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}
}  // namespace

bool replaceFileAtomically(const std::filesystem::path& file, std::string_view bytes) {
    const std::filesystem::path dir = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
    // The process id and counter give each attempt a fresh name. O_EXCL turns a name already taken
    // into EEXIST and the next name is tried, up to 100 times; any other open error ends the call.
    static std::atomic<unsigned> counter{0};
    std::filesystem::path temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = dir / ("." + file.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-" +
                      std::to_string(counter++));
        // 0666 lets the umask decide the mode of a new file, as for any file the program creates.
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) return false;
    }
    if (fd < 0) return false;
    struct stat st {};
    // A missing target makes stat fail and skips copying the mode. Otherwise the old file's
    // permission bits are set on the new one before any data is written.
    bool ok = ::stat(file.c_str(), &st) != 0 || ::fchmod(fd, st.st_mode & 07777) == 0;
    ok = ok && writeAll(fd, bytes) && ::fsync(fd) == 0;
    // close runs even after an earlier failure so the handle is always released, and a failing
    // close also counts as failure.
    ok = (::close(fd) == 0) && ok;
    ok = ok && ::rename(temp.c_str(), file.c_str()) == 0;
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }
    // The folder is synced so the renamed entry itself is durable. A failure here is ignored
    // because the file has already been replaced.
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

FileLock::~FileLock() { release(); }

bool FileLock::take(const std::filesystem::path& file) {
    release();
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    // flock locks belong to the open file, so a second open in this same process is refused too.
    // LOCK_NB makes a held lock fail at once instead of waiting.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    return true;
}

void FileLock::release() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

bool getVersionEx(OsVersionInfo& info) {
    {
        std::lock_guard<std::mutex> lock(versionMutex);
        if (versionOverride) {
            info = *versionOverride;
            return true;
        }
    }
    info = OsVersionInfo{};
    info.dwPlatformId = kPlatformLinux;
    struct utsname u {};
    // Reads up to three dot-separated numbers: "6.8.12-generic" gives 6, 8, 12 and "5.15" gives 5,
    // 15, 0. If uname fails all three stay 0 and the call still returns true.
    if (::uname(&u) == 0) {
        unsigned long parts[3] = {0, 0, 0};
        const char* p = u.release;
        for (int k = 0; k < 3 && *p; ++k) {
            char* end = nullptr;
            parts[k] = std::strtoul(p, &end, 10);
            if (end == p) break;
            p = end;
            if (*p == '.') ++p;
            else break;
        }
        info.dwMajorVersion = static_cast<std::uint32_t>(parts[0]);
        info.dwMinorVersion = static_cast<std::uint32_t>(parts[1]);
        info.dwBuildNumber = static_cast<std::uint32_t>(parts[2]);
    }
    return true;
}

void setVersionOverride(const OsVersionInfo* info) {
    std::lock_guard<std::mutex> lock(versionMutex);
    if (info)
        versionOverride = *info;
    else
        versionOverride.reset();
}

std::size_t getShortPathName(std::string_view path, char* buffer, std::size_t size) {
    if (path.empty()) return 0;
    // The fit check counts the terminating zero: "/opt/keo/" needs 10 bytes and returns 9.
    if (path.size() + 1 > size || !buffer) return path.size() + 1;
    std::memcpy(buffer, path.data(), path.size());
    buffer[path.size()] = '\0';
    return path.size();
}

}  // namespace keo::sys
