/*
 * Loads and saves the dialer's settings record as string values under one LocalMachine key, and
 * reads SystemRoot beside it. LoadSettings reads the values in a fixed order and stops at the
 * first failed read; it goes past "Usuario" only when a user name is stored. SaveSettings writes
 * every field from one list and stops at the first failure. The record and the root text are
 * function-local statics shared by the whole process. Passwords pass through ScramblePassword
 * before storing and UnscramblePassword after loading.
 */
#include "dialer/settings/settings.h"

#include <cstdio>

#include "keo_build_config.h"
#include "platform/registry/registry.h"
#include "platform/text/cnumbers.h"

namespace keo::dialer {

using registry::Hive;
using registry::Key;
using registry::Status;

namespace {

constexpr std::string_view kSettingsKey = "\\software\\KEO\\Discador";
constexpr std::string_view kVersionKey = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
// Supplied by the build; the assertion stops compilation unless it has exactly the 20 characters
// that the "i mod 20" indexing relies on.
constexpr std::string_view kScrambleKey = KEO_SCRAMBLE_KEY;
static_assert(kScrambleKey.size() == 20, "the scramble key has 20 characters");
constexpr std::size_t kSystemRootWidth = 256;

// A damaged hive is worth a message even where a key that cannot be opened is
// silently passed over: otherwise the user's settings vanish without a word.
void reportOpenFailure(const Status& st, const RegistryErrorSink& onError) {
    if (st.code == registry::Code::Damaged && onError) onError(st.text);
}

void report(const Status& st, const RegistryErrorSink& onError) {
    if (onError) onError(st.text);
}

// An empty stored value reads as '\0', and flagText writes '\0' back as an empty string, so a
// blank flag survives a save and load unchanged.
char firstChar(const std::string& v) { return v.empty() ? '\0' : v[0]; }

std::string flagText(char c) { return c == '\0' ? std::string() : std::string(1, c); }

}  // namespace

DialerSettings& dialerSettings() {
    static DialerSettings settings;
    return settings;
}

std::string& systemRoot() {
    static std::string root;
    return root;
}

bool LoadSettings(DialerSettings& s, std::string& systemRootOut, const RegistryErrorSink& onError) {
    bool result = true;
    Key key;
    // Opened with creation allowed, so a missing key is created. A failure other than Damaged is
    // passed over silently, keeps the result true and leaves the record untouched.
    Status st = Key::open(Hive::LocalMachine, kSettingsKey, true, key);
    if (!st) {
        reportOpenFailure(st, onError);
        if (st.code == registry::Code::Damaged) result = false;
    } else {
        std::string v;
        // Reads one string value; on error the message is shown and loading ends.
        auto read = [&](std::string_view name) {
            st = key.readString(name, v);
            if (!st) report(st, onError);
            return st.ok();
        };
        auto fail = [&] {
            key.close();
            return false;
        };

        if (!read("Usuario")) return fail();
        s.userName.assignCut(v);
        // With no user name, none of the other values are read, so every other field keeps
        // whatever the record held before.
        if (!s.userName.empty()) {
            if (!read("TemSenha")) return fail();
            s.savePassword = firstChar(v);
            if (s.savePassword == '1') {
                if (!read("Senha")) return fail();
                s.password.assignCut(UnscramblePassword(v));
            } else {
                s.password.assign("");
            }
            if (!read("Provedor")) return fail();
            s.cityKey.assignCut(v);
            if (!read("LinhaExt")) return fail();
            s.outsideLinePrefix.assignCut(v);
            if (!read("DiscarAuto")) return fail();
            s.autoDialAtStart = firstChar(v);
            if (!read("DDD")) return fail();
            s.useLongDistance = firstChar(v);
            if (!read("Operadora")) return fail();
            s.carrierCode.assignCut(v);
            if (!read("Tentativas")) return fail();
            s.attempts.assignCut(v);
            if (!read("Dialup")) return fail();
            s.dialUpEntry.assignCut(v);
            if (!read("PulsoTom")) return fail();
            // Unlike the other flags, an empty PulsoTom becomes 'T' and an empty ConexaoPadrao
            // becomes 'S', rather than '\0'.
            s.dialMode = v.empty() ? 'T' : v[0];
            if (!read("ConexaoPadrao")) return fail();
            s.useDefaultConnection = v.empty() ? 'S' : v[0];
        }
        key.close();
    }

    // Cleared first, so the output is empty when the version key cannot be opened; a failed read
    // of SystemRoot makes the whole call return false.
    systemRootOut.clear();
    Key version;
    if (Key::open(Hive::LocalMachine, kVersionKey, false, version)) {
        std::string root;
        st = version.readString("SystemRoot", root);
        version.close();
        if (!st) {
            report(st, onError);
            return false;
        }
        // Cut to 255 characters; a 300-character root keeps its first 255.
        systemRootOut = root.substr(0, kSystemRootWidth - 1);
    }
    return result;
}

bool SaveSettings(const DialerSettings& s, bool storePassword, const RegistryErrorSink& onError) {
    Key key;
    Status st = Key::open(Hive::LocalMachine, kSettingsKey, true, key);
    if (!st) {
        reportOpenFailure(st, onError);
        // A key that cannot be opened counts as success, with nothing written, unless the hive is
        // damaged.
        return st.code != registry::Code::Damaged;
    }
    // Written in this order; a failure partway through leaves the values before it already stored.
    const std::pair<std::string_view, std::string> values[] = {
        {"Usuario", s.userName.str()},
        {"Senha", storePassword ? ScramblePassword(s.password.view()) : std::string()},
        {"TemSenha", storePassword ? "1" : "0"},
        {"Provedor", s.cityKey.str()},
        {"LinhaExt", s.outsideLinePrefix.str()},
        {"DiscarAuto", flagText(s.autoDialAtStart)},
        {"DDD", flagText(s.useLongDistance)},
        {"Operadora", s.carrierCode.str()},
        {"Tentativas", s.attempts.str()},
        {"DialUp", s.dialUpEntry.str()},
        {"PulsoTom", flagText(s.dialMode)},
        {"ConexaoPadrao", flagText(s.useDefaultConnection)},
    };
    for (const auto& [name, value] : values) {
        st = key.writeString(name, value);
        if (!st) {
            report(st, onError);
            key.close();
            return false;
        }
    }
    key.close();
    return true;
}

// Each byte is XORed with key byte i mod 20 and written as two lower-case hex digits, so the
// output is twice as long as the input. A byte equal to its key byte gives "00". The buffer holds
// 3 chars because snprintf also writes a terminator.
std::string ScramblePassword(std::string_view text) {
    std::string out;
    out.reserve(text.size() * 2);
    char pair[3];
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned c = static_cast<unsigned char>(text[i]);
        const unsigned k = static_cast<unsigned char>(kScrambleKey[i % kScrambleKey.size()]);
        std::snprintf(pair, sizeof pair, "%02x", (c ^ k) & 0xffu);
        out.append(pair, 2);
    }
    return out;
}

// Decodes whole hex pairs only: a 5-character text gives 2 bytes, and the odd last character is
// ignored.
std::string UnscramblePassword(std::string_view hexText) {
    std::string out;
    const std::size_t n = hexText.size() / 2;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const long value = text::strtol16(hexText.substr(2 * i, 2));
        const long k = static_cast<unsigned char>(kScrambleKey[i % kScrambleKey.size()]);
        out.push_back(static_cast<char>(static_cast<unsigned char>(value ^ k)));
    }
    return out;
}

}  // namespace keo::dialer
