/*
 * Manages the current user's Windows AutoDial registration through the registry Key wrapper: the
 * AutoDial on/off switch, the default dial-up connection name, and the hook that points a
 * phonebook entry's profile at the dialer's library. Each function opens its key, does one or two
 * value operations, closes the key, and passes any failure text to the caller's sink. A key that
 * is simply absent stays silent, while a damaged hive is reported. RegisterAutoDial changes the
 * default connection name only once defaultChosen() is set. That flag is process-wide state shared
 * with the configuration dialog.
 */
#include "dialer/settings/autodial.h"

#include <cstdint>
#include <string>

#include "platform/registry/registry.h"
#include "platform/system/system.h"

namespace keo::dialer {

using registry::Code;
using registry::Hive;
using registry::Key;
using registry::Status;

namespace {

constexpr std::string_view kInternetSettings = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
constexpr std::string_view kRemoteAccess = "RemoteAccess";
constexpr std::string_view kProfiles = "RemoteAccess\\Profile\\";
// A short path needs room for its terminator: a result of this length or more is treated as not
// fitting.
constexpr std::size_t kShortPathBuffer = 128;

void report(const Status& st, const RegistryErrorSink& onError) {
    if (onError) onError(st.text);
}

// Opening a key that is not there is an expected, silent outcome; a damaged
// hive is not, and is shown like any other registry error.
void reportOpenFailure(const Status& st, const RegistryErrorSink& onError) {
    if (st.code == Code::Damaged) report(st, onError);
}

std::string autoDialLibraryPath(std::string_view programFolder) {
    char buffer[kShortPathBuffer];
    // Example: a 202-character folder cannot fit in 128 bytes, so the long name is kept as it was
    // given.
    const std::size_t n = sys::getShortPathName(programFolder, buffer, sizeof buffer);
    // Without a short form that fits, the library is still found by its long name.
    std::string folder = (n > 0 && n < sizeof buffer) ? std::string(buffer, n) : std::string(programFolder);
    // The tests expect the registered value to be the folder followed by "rvkdial".
    return folder + sys::mapProgramName("rvkdial.dll");
}

}  // namespace

// A function-local static that callers set through the returned reference; it starts false on
// first use.
bool& defaultChosen() {
    static bool chosen = false;
    return chosen;
}

bool ReadAutoDialSwitch(const RegistryErrorSink& onError) {
    Key key;
    // The third argument creates Internet Settings if it is missing, so even a read leaves the key
    // in place.
    Status st = Key::open(Hive::CurrentUser, kInternetSettings, true, key);
    if (!st) {
        reportOpenFailure(st, onError);
        return false;
    }
    // Zeroed so that a value shorter than four bytes reads as off: empty data leaves data[0] at 0.
    std::uint8_t data[4] = {0, 0, 0, 0};
    std::size_t got = 0;
    // The tests expect a DWORD value, or binary data longer than the four-byte buffer, to fail
    // here and be reported.
    st = key.readBinary("EnableAutoDial", data, sizeof data, got);
    // Closed before any status is checked, so every return below leaves the key released.
    key.close();
    // A missing switch is the normal "off" state, not an error.
    if (st.code == Code::ValueNotFound) return false;
    if (!st) {
        report(st, onError);
        return false;
    }
    // Only the first byte counts: {0, 1, 0, 0} reads as off and {0x80, 0, 0, 0} as on.
    return data[0] != 0;
}

void WriteAutoDialSwitch(bool on, const RegistryErrorSink& onError) {
    Key key;
    Status st = Key::open(Hive::CurrentUser, kInternetSettings, true, key);
    if (!st) {
        reportOpenFailure(st, onError);
        return;
    }
    const std::uint8_t data[4] = {static_cast<std::uint8_t>(on ? 1 : 0), 0, 0, 0};
    st = key.writeBinary("EnableAutoDial", data, sizeof data);
    key.close();
    if (!st) report(st, onError);
}

std::string DefaultConnectionName(const RegistryErrorSink& onError) {
    Key key;
    // Opened without creating it, so asking for the default never makes a RemoteAccess key.
    Status st = Key::open(Hive::CurrentUser, kRemoteAccess, false, key);
    if (!st) {
        reportOpenFailure(st, onError);
        return {};
    }
    std::string name;
    st = key.readString("InternetProfile", name);
    key.close();
    if (!st) {
        report(st, onError);
        return {};
    }
    return name;
}

void RegisterAutoDial(bool install, std::string_view entryName, std::string_view programFolder,
                      const RegistryErrorSink& onError) {
    // An empty name would address the Profile key itself and a "\" a key below
    // another entry's: neither is the profile of a phonebook entry.
    const bool profileName = !entryName.empty() && entryName.find('\\') == std::string_view::npos;
    Key profile;
    // Not created when missing: an entry without a profile key gets no hook.
    Status st = profileName ? Key::open(Hive::CurrentUser, std::string(kProfiles) + std::string(entryName), false,
                                        profile)
                            : Status{Code::KeyNotFound, {}};
    if (st) {
        if (install) {
            st = profile.writeString("AutoDialDllName", autoDialLibraryPath(programFolder));
            // The function name is written only after the library path succeeds, so the first
            // failure is the one reported.
            if (st) st = profile.writeString("AutoDialFcnName", "RvkAutoDialA");
        } else {
            st = profile.deleteValue("AutoDialDllName");
            // Example: if AutoDialDllName is already gone, AutoDialFcnName is still deleted, and
            // its own absence is then cleared to success.
            if (st || st.code == Code::ValueNotFound) st = profile.deleteValue("AutoDialFcnName");
            if (st.code == Code::ValueNotFound) st = Status{};
        }
        profile.close();
        // A failed hook stops here, before the default connection is touched.
        if (!st) {
            report(st, onError);
            return;
        }
    } else if (st.code == Code::Damaged) {
        report(st, onError);
        return;
    }

    // Until "Sel. como Padrão" has been used, an existing InternetProfile is left as it is.
    if (!defaultChosen()) return;
    Key remote;
    // Not created, so without RemoteAccess nothing at all is written.
    st = Key::open(Hive::CurrentUser, kRemoteAccess, false, remote);
    if (!st) {
        reportOpenFailure(st, onError);
        return;
    }
    // Removal writes an empty name. Callers run removal then install, so the last write leaves the
    // new entry as the default.
    st = remote.writeString("InternetProfile", install ? entryName : std::string_view());
    remote.close();
    if (!st) report(st, onError);
}

}  // namespace keo::dialer
