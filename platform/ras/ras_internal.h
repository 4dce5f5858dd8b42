#pragma once
// Pieces of the remote-access service shared by the library and its helper
// programs: phonebook entries, the simulated line's rules, the connection
// records and the dial request the dialing process hands to keo-link.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ras/ras.h"

namespace keo::ras::detail {

// ---- phonebook -------------------------------------------------------------

// A serial modem entry (Device is a path).
struct ModemSettings {
    long speed = 115200;
    bool hardwareFlow = true;           // RTS/CTS; off for adapters without the lines
    std::vector<std::string> init;      // sent in order, each must answer OK
    double initTimeout = 3;             // seconds for the answer to one init string
    double dialTimeout = 60;            // seconds from the dial to its result
    std::string pppd = "/usr/sbin/pppd";
    std::string pppdOptions = "noipdefault defaultroute usepeerdns";
    std::string problem;                // a setting that cannot be used; the dial fails, saying why
};

struct PhonebookEntry {
    std::string name;  // as written in the phonebook
    std::string device = "sim";  // "sim" or the modem's port
    bool modem = false;
    ModemSettings modemSettings;
    std::string phoneNumber;
    std::string user;  // empty: the line accepts any user name
    std::string password;
    std::string noDialTone, busy, noAnswer, fail;  // the sim rules, raw
    double dropAfter = -1;                          // seconds; < 0: never
};

// Reads the whole phonebook; nullopt when it exists but cannot be read. A
// missing file is an empty phonebook.
std::optional<std::string> readPhonebook(const std::filesystem::path& file);
// 0 and the entry; ERROR_CANNOT_OPEN_PHONEBOOK, ERROR_CANNOT_FIND_PHONEBOOK_ENTRY,
// or ERROR_DEVICETYPE_DOES_NOT_EXIST for a device this build cannot dial.
std::uint32_t findEntry(const std::filesystem::path& phonebook, const std::string& name, PhonebookEntry& out);
// Names of the dialable entries (valid names only), in file order.
std::uint32_t entryNames(const std::filesystem::path& phonebook, std::vector<std::string>& out);

// ---- simulated line --------------------------------------------------------

// The digits a rule compares: no leading T or P, nothing but digits.
std::string dialledDigits(std::string_view number);
// A rule list ("1234, 5555" or "*") matches when one of its numbers is a suffix
// of the dialled digits, so outside-line and carrier prefixes do not matter.
bool ruleMatches(std::string_view rule, std::string_view digits);

struct SimPlan {
    std::uint32_t error = 0;   // 0: the call is answered
    bool authFails = false;    // answered, but the login is refused (691)
    double dialSeconds = 4;    // from "connect device" to the outcome
    double dropAfter = -1;     // seconds connected before the line drops; < 0: never
};
// What the line does for this number and these credentials. `randomUnit` in
// [0,1) spreads the dialling time over its realistic range.
SimPlan planSimDial(const PhonebookEntry& entry, std::string_view number, std::string_view user,
                    std::string_view password, double randomUnit);

// ---- connection records ------------------------------------------------------

struct Record {
    Connection conn;
    std::uint64_t pidStart = 0;  // the holder's start time (clock ticks since boot)
    std::string program;         // the holder's process name
};

std::string formatRecord(const Record& r);
std::optional<Record> parseRecord(std::string_view text);

// A handle names its holder: start time and pid, so it is unique on the machine.
ConnHandle makeHandle(pid_t pid, std::uint64_t startTicks);
pid_t handlePid(ConnHandle h);
std::uint64_t handleStart(ConnHandle h);
std::string recordFileName(ConnHandle h);  // 16 hex digits + ".conn"
std::string logFileName(ConnHandle h);     // 16 hex digits + ".log"
std::string secretFileName(ConnHandle h);  // "." + 16 hex digits + ".pppd": pppd's password, while it logs in

struct ProcInfo {
    std::string comm;
    char state = '?';
    std::uint64_t startTicks = 0;
};
std::optional<ProcInfo> readProc(pid_t pid);
// True while that very process (pid, start time, and name when given) runs.
bool processRunning(pid_t pid, std::uint64_t startTicks, std::string_view program = {});
bool holderAlive(const Record& r);

// The runtime folder when it is a private (0700, ours, not a link) folder;
// with `create`, made (or tightened) first. nullopt when it is not safe to use.
std::optional<std::filesystem::path> usableRuntimeFolder(bool create);
std::optional<Record> readRecord(const std::filesystem::path& folder, ConnHandle h);
// Written to a temporary file of mode 0600 and renamed over the old record.
bool writeRecord(const std::filesystem::path& folder, const Record& r);
// Also removes a password file the holder could not remove itself (killed).
void removeRecord(const std::filesystem::path& folder, ConnHandle h);

// ---- the dialing process -> keo-link request -------------------------------

struct DialRequest {
    std::string phonebook;
    std::string entry;
    std::string number;
    std::string user;
    std::string password;
};
std::string encodeRequest(const DialRequest& r);
std::optional<DialRequest> decodeRequest(std::string_view bytes);

// keo-link answers the request with one Hello, then (state, error) pairs.
struct Hello {
    std::uint32_t result;
    std::uint32_t pad;
    std::uint64_t handle;
};
struct Progress {
    std::uint32_t state;
    std::uint32_t error;
};

inline constexpr const char* kLinkProgram = "keo-link";
inline constexpr int kLinkFd = 3;  // the helper's end of the dialing process's socket
inline constexpr std::size_t kMaxRequest = 64 * 1024;

}  // namespace keo::ras::detail
