#pragma once
// The dialer's remote-access layer: dialling, hanging up and watching its
// connection, the Portuguese status texts of a dial, the phonebook entries and
// the start of external programs.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace keo::dialer {

// The status sink: a RASCONNSTATE (8192 connected, 8193 disconnected) or 0 for
// the dialer's own reports, and a text (possibly empty). May be called on a
// thread that is not the UI thread.
using StatusSink = std::function<void(std::int32_t code, const std::string& text)>;

// The text the notifier reports for a state (and, for 8193, its error suffix).
std::string DialStatusText(std::uint32_t state, std::uint32_t error);

// The operations the controller, the main window and the configuration dialog
// use; tests put a scripted one in its place.
class RemoteAccess {
public:
    virtual ~RemoteAccess() = default;
    virtual bool ConnectionActive() = 0;
    virtual bool DialEntry(const std::string& entryName, const std::string& userName, const std::string& password,
                           const std::string& phoneNumber, StatusSink sink) = 0;
    virtual void HangUp() = 0;
    virtual bool OwnConnectionUp() = 0;
    // 0 when started, else an error number. A Windows name ("rvkmon.exe") is mapped.
    virtual std::uint32_t StartProgram(const std::string& path) = 0;
    // At most 32 names of at most 79 bytes (longer names are left out).
    virtual int ListDialUpEntries(std::vector<std::string>& names) = 0;
};

// The real layer on the remote-access service; one per process.
RemoteAccess& remoteAccess();

}  // namespace keo::dialer
