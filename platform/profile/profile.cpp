/*
 * Reads and edits INI-style profile files as raw bytes. parse walks the lines once with
 * forEachLine and classifies each one. It builds sections_ in file order, with index_ mapping an
 * upper-cased name to the first section of that name; a repeated section is kept only as a marker
 * and never receives entries. find and findEntry use a per-section key index in sections with more
 * than kIndexedSection entries and a case-insensitive scan otherwise. withKeySet splices the new
 * value into the original bytes instead of re-serialising them, and writeString reads, edits and
 * atomically replaces the file.
 */
#include "platform/profile/profile.h"

#include "platform/system/system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/text/cp1252.h"

namespace keo::profile {
namespace fs = std::filesystem;

namespace {

// Sections bigger than this get a key index; smaller ones are searched in order.
constexpr std::size_t kIndexedSection = 16;

// CR and LF are not blanks: forEachLine has already split lines on them before any trimming
// happens.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

std::string_view trimLeft(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    return s;
}
std::string_view trimRight(std::string_view s) {
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}
std::string_view trim(std::string_view s) { return trimRight(trimLeft(s)); }

// One physical line: its text runs [begin, end), the next line starts at `next`
// (end == next for a last line without a line end).
struct RawLine {
    // For "a\r\nb" the first line has begin 0, end 1 and next 3.
    std::size_t begin, end, next;
};

// Stops early when f returns false. A CR LF pair is one line end, and a lone CR or LF each end a
// line. Empty input calls f zero times, and "\n\n" yields two empty lines.
template <class F>
void forEachLine(std::string_view b, F&& f) {
    std::size_t start = 0;
    while (start < b.size()) {
        std::size_t i = start;
        while (i < b.size() && b[i] != '\n' && b[i] != '\r') ++i;
        std::size_t next = i;
        // The bounds check keeps the CR LF lookahead inside the buffer when a CR is the last byte.
        if (next < b.size()) next += (b[next] == '\r' && next + 1 < b.size() && b[next + 1] == '\n') ? 2 : 1;
        if (!f(RawLine{start, i, next})) return;
        start = next;
    }
}

// Other covers blank lines, comments, '[' lines without ']' and lines without '='.
enum class Kind { Other, Header, Entry };

struct Classified {
    Kind kind = Kind::Other;
    std::string_view name;   // section or key name, blanks trimmed
    std::string_view value;  // entry value, blanks trimmed
    // Measured from the start of the untrimmed line, so withKeySet can add the line's begin offset
    // to reach the value in the whole file.
    std::size_t valueAt = 0; // offset in the line where the value's text begins
};

// Leading blanks may precede ';', '[' or a key. A header name runs to the last ']' on the line, so
// "[a]b]" names "a]b", and any text after that bracket is ignored.
Classified classify(std::string_view line) {
    Classified c;
    std::string_view t = trimLeft(line);
    if (t.empty() || t.front() == ';') return c;
    if (t.front() == '[') {
        std::size_t close = t.rfind(']');
        if (close == std::string_view::npos) return c;
        c.kind = Kind::Header;
        // close is at least 1 because position 0 holds '['; for "[]" the name is empty.
        c.name = trim(t.substr(1, close - 1));
        return c;
    }
    std::size_t eq = t.find('=');
    if (eq == std::string_view::npos) return c;
    c.kind = Kind::Entry;
    c.name = trim(t.substr(0, eq));
    std::string_view rest = t.substr(eq + 1);
    c.value = trim(rest);
    // For the line "k = v ", rest starts at offset 2 and the trimmed value "v" at offset 4, so
    // valueAt is 4. For "k=   " the value is empty and valueAt is 2, so a new value goes before
    // the blanks.
    std::size_t afterEq = static_cast<std::size_t>(rest.data() - line.data());
    // An empty value is filled in right after "=".
    c.valueAt = c.value.empty() ? afterEq : static_cast<std::size_t>(c.value.data() - line.data());
    return c;
}

// Refuses any input that would change the line structure once written: a CR or LF anywhere, or a
// key that trims to empty, starts with '[' or ';', or contains '='. Such a key would read back as
// a header, a comment or a different key.
bool writable(std::string_view section, std::string_view key, std::string_view value) {
    auto hasLineEnd = [](std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; };
    if (hasLineEnd(section) || hasLineEnd(key) || hasLineEnd(value)) return false;
    std::string_view k = trim(key);
    if (k.empty() || k.front() == '[' || k.front() == ';' || key.find('=') != std::string_view::npos) return false;
    return true;
}

// A missing file gives true with existed false and an empty buffer, so it reads as empty and
// writeString can create it. Any other open failure or a read error gives false. EINTR is retried.
bool readBytes(const fs::path& file, std::string& out, bool& existed) {
    out.clear();
    existed = false;
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT;
    existed = true;
    char buf[65536];
    bool ok = true;
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return ok;
}

}  // namespace

// A read failure yields an empty ProfileFile, the same as a missing file.
ProfileFile ProfileFile::load(const fs::path& file) {
    std::string bytes;
    bool existed = false;
    if (!readBytes(file, bytes, existed)) return ProfileFile();
    return parse(bytes);
}

ProfileFile ProfileFile::parse(std::string_view bytes) {
    ProfileFile p;
    constexpr std::size_t none = static_cast<std::size_t>(-1);
    // Uses the maximum size_t as a sentinel that no real section index can equal.
    std::size_t current = none;  // none before any section and inside a repeated one
    forEachLine(bytes, [&](const RawLine& l) {
        Classified c = classify(bytes.substr(l.begin, l.end - l.begin));
        if (c.kind == Kind::Header) {
            // emplace keeps the first position for a name, so a later header with the same name
            // gets fresh == false and its entries are dropped until the next header. For example,
            // "[a]\nk=1\n[A]\nk=2" keeps only k=1.
            auto [it, fresh] = p.index_.emplace(text::upperCp1252(c.name), p.sections_.size());
            // The repeated section is still pushed so that sections_ stays in file order;
            // sections() filters it out.
            p.sections_.push_back(Section{std::string(c.name), !fresh, {}, {}});
            current = fresh ? p.sections_.size() - 1 : none;
        } else if (c.kind == Kind::Entry && current != none) {
            p.sections_[current].entries.push_back(Entry{std::string(c.name), std::string(c.value)});
        }
        return true;
    });
    // The index is built after parsing. emplace keeps the first of duplicate keys, so the index
    // and the linear scan agree that the first match wins. A section with 17 entries is indexed;
    // one with 16 is not.
    for (Section& s : p.sections_) {
        if (s.entries.size() <= kIndexedSection) continue;
        for (std::size_t i = 0; i < s.entries.size(); ++i) s.keyIndex.emplace(text::upperCp1252(s.entries[i].key), i);
    }
    return p;
}

const ProfileFile::Section* ProfileFile::find(std::string_view section) const {
    auto it = index_.find(text::upperCp1252(section));
    // The stored positions stay valid because sections_ is never changed after parse.
    return it == index_.end() ? nullptr : &sections_[it->second];
}

const ProfileFile::Entry* ProfileFile::findEntry(std::string_view section, std::string_view key) const {
    const Section* s = find(section);
    if (!s) return nullptr;
    if (!s->keyIndex.empty()) {
        auto it = s->keyIndex.find(text::upperCp1252(key));
        return it == s->keyIndex.end() ? nullptr : &s->entries[it->second];
    }
    for (const Entry& e : s->entries)
        if (text::equalsNoCase(e.key, key)) return &e;
    return nullptr;
}

std::vector<std::string> ProfileFile::sections() const {
    std::vector<std::string> out;
    // index_ holds exactly one entry per non-repeated section, which is the count this loop
    // pushes.
    out.reserve(index_.size());
    for (const Section& s : sections_)
        if (!s.repeated) out.push_back(s.name);
    return out;
}

bool ProfileFile::hasSection(std::string_view section) const { return find(section) != nullptr; }

std::vector<std::string> ProfileFile::keys(std::string_view section) const {
    std::vector<std::string> out;
    if (const Section* s = find(section)) {
        out.reserve(s->entries.size());
        for (const Entry& e : s->entries) out.push_back(e.key);
    }
    return out;
}

std::optional<std::string> ProfileFile::value(std::string_view section, std::string_view key) const {
    if (const Entry* e = findEntry(section, key)) return e->value;
    return std::nullopt;
}

// An empty stored value is returned as it is, not replaced by def.
std::string ProfileFile::read(std::string_view section, std::string_view key, std::string_view def) const {
    const Entry* e = findEntry(section, key);
    return e ? e->value : std::string(def);
}

std::size_t ProfileFile::read(std::string_view section, std::string_view key, std::string_view def, char* buffer,
                              std::size_t size) const {
    // A null buffer or size 0 writes nothing, not even the terminating zero.
    if (!buffer || size == 0) return 0;
    const Entry* e = findEntry(section, key);
    std::string_view v = e ? std::string_view(e->value) : def;
    // Copies at most size - 1 bytes. For example, "setup.exe" into size 9 copies 8 bytes and puts
    // the zero at buffer[8].
    std::size_t n = std::min(v.size(), size - 1);
    if (n) std::memcpy(buffer, v.data(), n);
    buffer[n] = '\0';
    return n;
}

std::string withKeySet(std::string_view bytes, std::string_view section, std::string_view key,
                       std::string_view value) {
    if (!writable(section, key, value)) return std::string(bytes);

    // The file's first line end decides the style: CR LF only if that first end is CR LF,
    // otherwise LF, which includes a file of lone CRs. An empty file gets CR LF, and a non-empty
    // file with no line end gets LF.
    std::string_view eol = "\r\n";
    if (std::size_t i = bytes.find_first_of("\r\n"); i != std::string_view::npos)
        eol = (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ? "\r\n" : "\n";
    else if (!bytes.empty())
        eol = "\n";

    bool inSection = false;
    bool sectionFound = false;
    // Tracking the last entry, not the last line, puts a new key before any trailing comments or
    // blank lines of the section.
    RawLine last{};  // the section's header or its last entry line
    std::optional<std::string> result;
    forEachLine(bytes, [&](const RawLine& l) {
        std::string_view line = bytes.substr(l.begin, l.end - l.begin);
        Classified c = classify(line);
        if (c.kind == Kind::Header) {
            // Stopping at the next header after the match means a later section with the same
            // name, which parse never reads, is never edited.
            if (inSection) return false;  // only the first section of the name is ever read
            if (text::equalsNoCase(c.name, section)) {
                inSection = sectionFound = true;
                last = l;
            }
        } else if (c.kind == Kind::Entry && inSection) {
            if (text::equalsNoCase(c.name, key)) {
                // Only the trimmed value's bytes are replaced, so the key's spelling and the
                // blanks around it stay: "  Nome =  old stamp  " becomes "  Nome =  new  ".
                std::size_t from = l.begin + c.valueAt;
                std::size_t to = from + c.value.size();
                std::string out;
                out.reserve(bytes.size() + value.size());
                out.append(bytes.substr(0, from)).append(value).append(bytes.substr(to));
                result = std::move(out);
                return false;
            }
            last = l;
        }
        return true;
    });
    if (result) return std::move(*result);

    std::string out;
    out.reserve(bytes.size() + section.size() + key.size() + value.size() + 8);
    if (sectionFound) {
        out.append(bytes.substr(0, last.next));
        // last.next equals last.end only for the file's final line when it has no line end. The
        // line end then goes before the new key and none after it, so "[a]\nx=1" becomes
        // "[a]\nx=1\nk=v" and still ends without a line end.
        if (last.next == last.end) out.append(eol);  // the section ends the file without a line end
        out.append(key).append("=").append(value);
        if (last.next != last.end) out.append(eol);
        out.append(bytes.substr(last.next));
        return out;
    }
    out.append(bytes);
    // The previous last line is ended first so the new header does not join it.
    if (!bytes.empty() && bytes.back() != '\n' && bytes.back() != '\r') out.append(eol);
    out.append("[").append(section).append("]").append(eol);
    out.append(key).append("=").append(value).append(eol);
    return out;
}

bool writeString(const fs::path& file, std::string_view section, std::string_view key, std::string_view value) {
    // Checked here as well so that a refused edit returns false instead of rewriting the file with
    // unchanged bytes.
    if (!writable(section, key, value)) return false;
    std::string bytes;
    bool existed = false;
    // A file that exists but cannot be read is left in place rather than replaced with an edit of
    // empty bytes.
    if (!readBytes(file, bytes, existed)) return false;
    return keo::sys::replaceFileAtomically(file, withKeySet(bytes, section, key, value));
}

}  // namespace keo::profile
