#pragma once
// The remote-access service: phonebook entries, dialling, connections that are
// machine-wide objects held by helper processes ("keo-link"), hang-up and status.
//
// Error numbers are those of Windows RAS (600..), so the dialer can show them.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace keo::ras {

// RASCONNSTATE
enum : std::uint32_t {
    RASCS_OpenPort = 0,
    RASCS_PortOpened = 1,
    RASCS_ConnectDevice = 2,
    RASCS_DeviceConnected = 3,
    RASCS_AllDevicesConnected = 4,
    RASCS_Authenticate = 5,
    RASCS_AuthNotify = 6,
    RASCS_AuthRetry = 7,
    RASCS_AuthCallback = 8,
    RASCS_AuthChangePassword = 9,
    RASCS_AuthProject = 10,
    RASCS_AuthLinkSpeed = 11,
    RASCS_AuthAck = 12,
    RASCS_ReAuthenticate = 13,
    RASCS_Authenticated = 14,
    RASCS_PrepareForCallback = 15,
    RASCS_WaitForModemReset = 16,
    RASCS_WaitForCallback = 17,
    RASCS_Projected = 18,
    RASCS_StartAuthentication = 19,
    RASCS_CallbackComplete = 20,
    RASCS_LogonNetwork = 21,
    RASCS_SubEntryConnected = 22,
    RASCS_SubEntryDisconnected = 23,
    RASCS_Interactive = 0x1000,
    RASCS_RetryAuthentication = 0x1001,
    RASCS_CallbackSetByCaller = 0x1002,
    RASCS_PasswordExpired = 0x1003,
    RASCS_Connected = 0x2000,
    RASCS_Disconnected = 0x2001,
};

// Error numbers
enum : std::uint32_t {
    SUCCESS = 0,
    ERROR_INVALID_HANDLE = 6,
    ERROR_PORT_ALREADY_OPEN = 602,          // the serial port is locked by another program
    ERROR_BUFFER_TOO_SMALL = 603,
    ERROR_CANNOT_OPEN_PHONEBOOK = 621,
    ERROR_CANNOT_FIND_PHONEBOOK_ENTRY = 623,
    ERROR_DEVICETYPE_DOES_NOT_EXIST = 609,  // an entry's device this build cannot dial
    ERROR_PORT_NOT_AVAILABLE = 633,
    ERROR_USER_DISCONNECTION = 631,
    ERROR_INVALID_SIZE = 632,
    ERROR_HARDWARE_FAILURE = 630,
    ERROR_DISCONNECTION = 628,
    ERROR_PORT_DISCONNECTED = 619,
    ERROR_NO_CARRIER = 679,
    ERROR_LINE_BUSY = 676,
    ERROR_NO_ANSWER = 678,
    ERROR_NO_DIALTONE = 680,
    ERROR_FROM_DEVICE = 651,       // the modem answered ERROR
    ERROR_PORT_OR_DEVICE = 692,    // the modem does not answer
    ERROR_AUTHENTICATION_FAILURE = 691,
    ERROR_CANNOT_LOAD_STRING = 625,
    ERROR_INVALID_PARAMETER = 87,
    ERROR_ALREADY_DIALING = 756,
};

using ConnHandle = std::uint64_t;  // 0 = none

struct DialParams {
    std::string entryName;
    std::string phoneNumber;  // overrides the entry's number; first char may be T or P
    std::string userName;
    std::string password;
};

// Called on a thread of the RAS module (never the caller's), once per state,
// in order; `error` is non-zero only with RASCS_Disconnected.
using Notifier = std::function<void(std::uint32_t state, std::uint32_t error)>;

struct Connection {
    ConnHandle handle = 0;
    std::string entryName;
    std::string deviceType;   // "sim", "modem"
    std::string deviceName;   // "sim", "/dev/ttyS0"
    std::string phoneNumber;
    std::int64_t pid = 0;              // the holder process
    std::int64_t startedAt = 0;        // unix seconds, dial start
    std::int64_t connectedAt = 0;      // unix seconds, 0 until connected
    std::uint32_t state = RASCS_OpenPort;
    std::int64_t bytesIn = -1;         // -1 where the device does not know
    std::int64_t bytesOut = -1;
};

// Phonebook: $KEO_PHONEBOOK, else ${XDG_CONFIG_HOME:-~/.config}/keo/phonebook.ini.
std::filesystem::path phonebookPath();
// Connection records: $XDG_RUNTIME_DIR/keo-ras, else a private folder under /tmp.
std::filesystem::path runtimeFolder();

// An entry name is valid when non-empty, at most 256 bytes, without "\" or "/"
// or control characters.
bool validEntryName(const std::string& name);

// RasDial: starts the helper and returns at once (0) with the handle; progress
// goes to `notifier`. Immediate failures return the error and no handle.
std::uint32_t Dial(const DialParams& params, Notifier notifier, ConnHandle& out);
// RasHangUp: tells the holder to drop the line and waits (bounded) until it has
// gone. 0, or ERROR_INVALID_HANDLE for a handle that is not (or no longer) a connection.
std::uint32_t HangUp(ConnHandle handle);
// RasEnumConnections: the live connections (their holder still running). More
// than `capacity` gives ERROR_BUFFER_TOO_SMALL and nothing in `out`.
std::uint32_t EnumConnections(std::vector<Connection>& out, std::size_t capacity);
// RasGetConnectStatus: 0 and the record while its holder holds the line, else ERROR_INVALID_HANDLE.
std::uint32_t GetConnectStatus(ConnHandle handle, Connection& out);
// RasEnumEntries: entry names in phonebook order; more than `capacity` gives
// ERROR_BUFFER_TOO_SMALL and nothing in `out`.
std::uint32_t EnumEntries(std::vector<std::string>& out, std::size_t capacity);

}  // namespace keo::ras
