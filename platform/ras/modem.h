#pragma once
// The serial-modem device of keo-link: Hayes AT dialling on a serial port,
// the UUCP port lock, and the hand-off of the connected line to pppd.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/ras/ras_internal.h"

namespace keo::ras::detail {

// ---- what the modem says ----------------------------------------------------

enum class ModemResult { None, Ok, Connect, Ring, NoCarrier, Error, NoDialTone, Busy, NoAnswer };
// A result line in the verbose form (ATV1). Anything else (echo, noise) is None.
ModemResult classifyResult(std::string_view line);

// Cuts the byte stream into lines: a line ends at CR or LF, so CR, LF and
// CR LF all work; blank lines are dropped; a line that grows past the limit
// without an end is noise and is dropped as well.
class LineSplitter {
public:
    void feed(std::string_view bytes, std::vector<std::string>& out);

private:
    std::string partial_;
    bool overlong_ = false;
};

// The dial command for a number whose first character may be T or P (tone
// or pulse; tone when neither): "T0,21130031234" -> "ATDT0,21130031234".
// Blanks, dashes, dots and brackets are dropped; anything else that is not a
// digit or a dial modifier (, W @ ! * #) is refused with the reason in `why`,
// since a modem would take it as further commands.
std::optional<std::string> dialCommand(std::string_view number, std::string& why);

// ---- UUCP lock --------------------------------------------------------------

// $KEO_LOCK_DIR when set, else /var/lock.
std::filesystem::path lockFolder();
// The name pppd gives the lock of that device: what follows "dev/" with "/"
// made "_" ("/dev/pts/3" -> "LCK..pts_3"), else the last path part.
std::string lockFileName(const std::string& device);
// The pid an HDB lock file names (ASCII, or the old 4-byte binary form); 0
// when it names none.
pid_t lockOwner(std::string_view content);
// "%10d\n"
std::string lockContent(pid_t pid);

class PortLock {
public:
    enum class Result { Locked, NoFolder, Busy, Failed };
    PortLock() = default;
    PortLock(const PortLock&) = delete;
    PortLock& operator=(const PortLock&) = delete;
    ~PortLock() { release(); }

    // Busy: another live process holds it (`detail` says which); a lock of a
    // process that has gone is removed first. NoFolder: there is no writable
    // lock folder, and nothing is locked.
    Result acquire(const std::filesystem::path& folder, const std::string& device, std::string& detail);
    bool held() const { return held_; }
    const std::string& path() const { return path_; }
    // The lock is handed to a child about to exec (pppd takes a lock naming
    // its own pid as its own); only async-signal-safe calls.
    static void handOverInChild(const char* path);
    void handedTo(pid_t child) { child_ = child; }
    // After that child has ended: the lock names us again (made anew when the
    // child removed it). False when another process took it meanwhile.
    bool reclaim(std::string& detail);
    // Removes the lock when it still names us or our child.
    void release();

private:
    bool writeOver(pid_t pid);
    std::filesystem::path folder_;
    std::string device_;
    std::string path_;
    bool held_ = false;
    pid_t child_ = 0;
};

// ---- pppd -------------------------------------------------------------------

// The line of a pppd options file that gives it the password: the word
// quoted and escaped the way pppd reads words from its option files.
std::string pppdPasswordLine(std::string_view password);
// Words of an options text; "double quotes" keep blanks in a word.
std::vector<std::string> splitOptions(std::string_view text);
// pppd's arguments (without the program): the device, its speed, flow
// control, modem lines, nodetach, the user, the options file holding the
// password, then the entry's own options.
std::vector<std::string> pppdArguments(const std::string& device, const ModemSettings& m, const std::string& user,
                                       const std::string& secretFile);

struct PppdLine {
    enum Kind { Other, Interface, AuthSucceeded, AuthFailed, LocalAddress, RemoteAddress, Totals } kind = Other;
    std::string value;  // the interface or address
    std::int64_t sent = 0, received = 0;
};
PppdLine classifyPppdLine(std::string_view line);
// What pppd's exit status means (its manual's list).
std::string pppdExitMeaning(int status);
// Bytes received and sent by that interface in the text of /proc/net/dev.
std::optional<std::pair<std::int64_t, std::int64_t>> netDevCounters(std::string_view procNetDev,
                                                                     std::string_view interface);

// ---- the dial -----------------------------------------------------------------

// What the dial tells the holder of the connection.
class LinkEvents {
public:
    virtual void report(std::uint32_t state) = 0;
    virtual void traffic(std::int64_t bytesIn, std::int64_t bytesOut) = 0;

protected:
    ~LinkEvents() = default;
};

struct ModemDial {
    std::filesystem::path folder;  // the runtime folder: log and pppd's password file
    ConnHandle handle = 0;
    PhonebookEntry entry;
    std::string number;
    std::string user;
    std::string password;
};

// Dials, hands the line to pppd, holds it until it ends (SIGTERM or SIGINT
// being a hang-up, which must be blocked by the caller), hangs the modem up
// and frees the port. Returns the disconnection's error. The password is
// wiped from `dial`.
std::uint32_t runModemDial(LinkEvents& events, ModemDial& dial);

}  // namespace keo::ras::detail
