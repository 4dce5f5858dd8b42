// Phonebook entries, the simulated line's rules and the dial request.
#include <cerrno>
#include <charconv>
#include <fstream>
#include <sstream>

#include "platform/profile/profile.h"
#include "platform/ras/ras_internal.h"
#include "platform/text/cp1252.h"

namespace keo::ras::detail {
namespace {

// Strips only spaces and tabs from both ends. Other whitespace, such as a carriage return, stays.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Keeps the ASCII digits in order and drops every other character, so "+1 (555) 01" gives
// "155501". Input with no digits gives an empty string.
std::string digitsOnly(std::string_view s) {
    std::string d;
    for (char c : s)
        if (c >= '0' && c <= '9') d += c;
    return d;
}

// Accepts only a whole trimmed string that from_chars reads as a non-negative double. For example,
// "1.5" gives 1.5, while "1.5s" and "-1" give nullopt. The !(v >= 0) test also rejects NaN.
std::optional<double> parseSeconds(std::string_view s) {
    s = trim(s);
    double v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size() || !(v >= 0)) return std::nullopt;
    return v;
}

// True only for the twelve listed rates. Any other number is rejected even if it parses.
bool isSpeed(long v) {
    for (long s : {300L, 1200L, 2400L, 4800L, 9600L, 19200L, 38400L, 57600L, 115200L, 230400L, 460800L, 921600L})
        if (v == s) return true;
    return false;
}

// A bad value leaves its default in place and is named in `problem`, so that
// the dial fails with a log line saying which setting to fix.
ModemSettings readModemSettings(const keo::profile::ProfileFile& pb, const std::string& entry) {
    ModemSettings m;
    auto bad = [&](const std::string& what) {
        if (m.problem.empty()) m.problem = what;
    };
    // An absent or empty Speed keeps the default. Text that from_chars does not consume to its
    // end, such as "9600x", is flagged as bad.
    if (auto v = pb.value(entry, "Speed"); v && !v->empty()) {
        long speed = 0;
        auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), speed);
        if (ec != std::errc() || end != v->data() + v->size() || !isSpeed(speed))
            bad("Speed=" + *v + " is not a serial port speed");
        else
            m.speed = speed;
    }
    if (auto v = pb.value(entry, "FlowControl"); v && !v->empty()) {
        // The comparison uses an upper-cased copy, so any letter case matches. The problem message
        // quotes the text as written.
        std::string f = keo::text::upperCp1252(*v);
        if (f == "HARDWARE" || f == "RTSCTS" || f == "ON")
            m.hardwareFlow = true;
        else if (f == "NONE" || f == "OFF")
            m.hardwareFlow = false;
        else
            bad("FlowControl=" + *v + " is neither hardware nor none");
    }
    // Init, then Init1 to Init9, in that order.
    for (int i = 0; i <= 9; ++i) {
        std::string key = i == 0 ? "Init" : "Init" + std::to_string(i);
        if (auto v = pb.value(entry, key); v && !v->empty()) m.init.push_back(*v);
    }
    // When no Init key has a non-empty value, a single ATZ is sent.
    if (m.init.empty()) m.init.push_back("ATZ");
    // A missing or empty value keeps the default. A value must be above 0 and at most 600, so "0"
    // and "601" are both flagged. Only the first problem found in the entry is kept.
    auto seconds = [&](const char* key, double& out) {
        auto v = pb.value(entry, key);
        if (!v || v->empty()) return;
        auto s = parseSeconds(*v);
        if (!s || *s <= 0 || *s > 600)
            bad(std::string(key) + "=" + *v + " is not a number of seconds (up to 600)");
        else
            out = *s;
    };
    seconds("InitTimeout", m.initTimeout);
    seconds("DialTimeout", m.dialTimeout);
    if (auto v = pb.value(entry, "Pppd"); v && !v->empty()) m.pppd = *v;
    // An empty PppdOptions value still overwrites the field, whereas an empty Pppd value leaves
    // its default.
    if (auto v = pb.value(entry, "PppdOptions")) m.pppdOptions = *v;
    return m;
}

}  // namespace

// A missing file reads as an empty phonebook, so lookups then report a missing entry. If existence
// can't be checked, the error code is ignored and the file counts as missing. nullopt means the
// file exists but could not be opened or read.
std::optional<std::string> readPhonebook(const std::filesystem::path& file) {
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) return std::string();
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return s.str();
}

// Section names are matched case-insensitively, and the first valid match wins. out is written
// only on success, so on any error the caller's value is unchanged.
std::uint32_t findEntry(const std::filesystem::path& phonebook, const std::string& name, PhonebookEntry& out) {
    auto bytes = readPhonebook(phonebook);
    if (!bytes) return ERROR_CANNOT_OPEN_PHONEBOOK;
    auto pb = keo::profile::ProfileFile::parse(*bytes);
    const std::string* found = nullptr;
    auto sections = pb.sections();
    for (const auto& s : sections)
        if (validEntryName(s) && keo::text::equalsNoCase(s, name)) {
            found = &s;
            break;
        }
    if (!found) return ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;

    PhonebookEntry e;
    e.name = *found;
    // An absent or empty Device means the simulator.
    e.device = pb.read(e.name, "Device", "sim");
    if (e.device.empty()) e.device = "sim";
    e.phoneNumber = pb.read(e.name, "PhoneNumber", "");
    e.user = pb.read(e.name, "User", "");
    e.password = pb.read(e.name, "Password", "");
    e.noDialTone = pb.read(e.name, "NoDialTone", "");
    e.busy = pb.read(e.name, "Busy", "");
    e.noAnswer = pb.read(e.name, "NoAnswer", "");
    e.fail = pb.read(e.name, "Fail", "");
    // A DropAfter value that doesn't parse is ignored without any error.
    if (auto v = parseSeconds(pb.read(e.name, "DropAfter", ""))) e.dropAfter = *v;
    // Any letter case of "sim" is normalised to "sim". front() is safe here because an empty
    // device was replaced with "sim" above.
    if (keo::text::equalsNoCase(e.device, "sim")) {
        e.device = "sim";
    } else if (e.device.front() == '/') {
        e.modem = true;
        e.modemSettings = readModemSettings(pb, e.name);
    } else {
        return ERROR_DEVICETYPE_DOES_NOT_EXIST;
    }
    out = std::move(e);
    return SUCCESS;
}

// Lists, in parse order, only the sections that pass validEntryName. out is cleared first, so it
// is left empty when the file can't be read.
std::uint32_t entryNames(const std::filesystem::path& phonebook, std::vector<std::string>& out) {
    out.clear();
    auto bytes = readPhonebook(phonebook);
    if (!bytes) return ERROR_CANNOT_OPEN_PHONEBOOK;
    for (auto& s : keo::profile::ProfileFile::parse(*bytes).sections())
        if (validEntryName(s)) out.push_back(std::move(s));
    return SUCCESS;
}

// Drops one leading T or P, in either case, before keeping the digits, so "T 555-0101" gives
// "5550101".
std::string dialledDigits(std::string_view number) {
    number = trim(number);
    if (!number.empty() && (number.front() == 'T' || number.front() == 'P' || number.front() == 't' ||
                            number.front() == 'p'))
        number.remove_prefix(1);
    return digitsOnly(number);
}

// The rule is a comma-separated list. "*" matches anything. Otherwise an item matches when its
// digits end the dialled digits; for example, "01-01" matches "5550101". Items without digits
// never match, so an empty rule matches nothing.
bool ruleMatches(std::string_view rule, std::string_view digits) {
    while (true) {
        auto comma = rule.find(',');
        auto item = trim(rule.substr(0, comma));
        if (item == "*") return true;
        std::string d = digitsOnly(item);
        if (!d.empty() && digits.size() >= d.size() && digits.substr(digits.size() - d.size()) == d) return true;
        if (comma == std::string_view::npos) return false;
        rule.remove_prefix(comma + 1);
    }
}

// The checks run in a fixed order: no dial tone, busy, no answer, then the Fail groups. The first
// match decides the error. Only a call that passes all of them gets a credential check and
// dropAfter.
SimPlan planSimDial(const PhonebookEntry& entry, std::string_view number, std::string_view user,
                    std::string_view password, double randomUnit) {
    const std::string digits = dialledDigits(number);
    // With randomUnit 0.5 this is 4 seconds. Busy keeps this time, while no dial tone and no
    // answer replace it.
    const double dialling = 3.0 + 2.0 * randomUnit;  // dialling, ringing and the modems' handshake
    SimPlan plan;
    plan.dialSeconds = dialling;
    if (ruleMatches(entry.noDialTone, digits)) {
        plan.error = ERROR_NO_DIALTONE;
        plan.dialSeconds = 2.0;
        return plan;
    }
    if (ruleMatches(entry.busy, digits)) {
        plan.error = ERROR_LINE_BUSY;
        return plan;
    }
    if (ruleMatches(entry.noAnswer, digits)) {
        plan.error = ERROR_NO_ANSWER;
        plan.dialSeconds = 30.0;
        return plan;
    }
    // Fail=<code>:<numbers>[; <code>:<numbers>...]
    std::string_view fail = entry.fail;
    // Each group has the form code:rule. Groups without a colon, with a code that isn't wholly a
    // number, or with code 0 are skipped. For example, Fail="0:*; 678: 0101" on digits 5550101
    // yields 678.
    while (!fail.empty()) {
        auto semi = fail.find(';');
        auto group = trim(fail.substr(0, semi));
        auto colon = group.find(':');
        if (colon != std::string_view::npos) {
            auto codeText = trim(group.substr(0, colon));
            std::uint32_t code = 0;
            auto [end, ec] = std::from_chars(codeText.data(), codeText.data() + codeText.size(), code);
            if (ec == std::errc() && end == codeText.data() + codeText.size() && code != 0 &&
                ruleMatches(group.substr(colon + 1), digits)) {
                plan.error = code;
                return plan;
            }
        }
        if (semi == std::string_view::npos) break;
        fail.remove_prefix(semi + 1);
    }
    // Credentials are checked only when the entry names a user. Then both the user and the
    // password must equal the entry's values exactly.
    if (!entry.user.empty()) plan.authFails = user != entry.user || password != entry.password;
    plan.dropAfter = entry.dropAfter;
    return plan;
}

// Writes the magic line, then each field as "<length>:<bytes>\n" in a fixed order. Because of the
// length prefix, fields may contain colons or newlines; for example, the user "ab" becomes
// "2:ab\n".
std::string encodeRequest(const DialRequest& r) {
    std::string out = "KEOLINK1\n";
    for (const std::string* f : {&r.phonebook, &r.entry, &r.number, &r.user, &r.password}) {
        out += std::to_string(f->size());
        out += ':';
        out += *f;
        out += '\n';
    }
    return out;
}

// Rejects any input that encodeRequest would not produce exactly: wrong magic, a length not
// followed by ':', a field not followed by '\n', or trailing bytes.
std::optional<DialRequest> decodeRequest(std::string_view bytes) {
    constexpr std::string_view magic = "KEOLINK1\n";
    if (bytes.substr(0, magic.size()) != magic) return std::nullopt;
    bytes.remove_prefix(magic.size());
    DialRequest r;
    for (std::string* f : {&r.phonebook, &r.entry, &r.number, &r.user, &r.password}) {
        std::size_t len = 0;
        auto [end, ec] = std::from_chars(bytes.data(), bytes.data() + bytes.size(), len);
        if (ec != std::errc() || end == bytes.data() || end == bytes.data() + bytes.size() || *end != ':')
            return std::nullopt;
        std::size_t start = static_cast<std::size_t>(end - bytes.data()) + 1;
        // The first test keeps start + len from overflowing. The second requires the closing
        // newline to lie inside the buffer.
        if (len > bytes.size() - start || start + len >= bytes.size() || bytes[start + len] != '\n')
            return std::nullopt;
        f->assign(bytes.substr(start, len));
        bytes.remove_prefix(start + len + 1);
    }
    if (!bytes.empty()) return std::nullopt;
    return r;
}

}  // namespace keo::ras::detail
