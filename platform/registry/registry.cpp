/*
 * Stores registry hives as text files in the .reg export format, one file per hive in a folder,
 * and provides Key-based reads and writes on them. Parser turns a file into a tree of Node and
 * Value, and serialize writes that tree back with a marker line first and a closing line last, so
 * the next read notices a truncated file. No tree is kept between calls: every Key operation loads
 * the hive from disk. Every change goes through modifyHive, which takes an exclusive flock on the
 * folder's .lock file, reloads the hive, applies the change and atomically replaces the file.
 */
#include "platform/registry/registry.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>

#include "platform/text/cp1252.h"

namespace keo::registry {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";
// A file we wrote opens with kOurs and closes with kEnd, so a file cut short at
// a line end is told from a smaller hive. Files without kOurs (written by hand)
// need no closing line.
constexpr std::string_view kOurs = "; KEO registry hive, closed by the line \"; end of hive\"";
constexpr std::string_view kEnd = "; end of hive";

// data holds the raw bytes: a string keeps its terminating zero, and a dword is four little-endian
// bytes.
struct Value {
    std::string name;  // Windows-1252; "" is the default value
    std::uint32_t type = REG_NONE;
    std::vector<std::uint8_t> data;
};

// A key with its values and subkeys. Children are owned through unique_ptr, so Node pointers
// handed out stay valid when the children vector grows. Lookups by name ignore case and return the
// first match.
struct Node {
    std::string name;
    std::vector<Value> values;
    std::vector<std::unique_ptr<Node>> children;

    Node* child(std::string_view n) const {
        for (const auto& c : children)
            if (text::equalsNoCase(c->name, n)) return c.get();
        return nullptr;
    }
    // Appends without checking for an existing child of that name. makeNode calls child first so
    // that duplicates are not created.
    Node* addChild(std::string_view n) {
        children.push_back(std::make_unique<Node>());
        children.back()->name = std::string(n);
        return children.back().get();
    }
    Value* value(std::string_view n) {
        for (auto& v : values)
            if (text::equalsNoCase(v.name, n)) return &v;
        return nullptr;
    }
    const Value* value(std::string_view n) const { return const_cast<Node*>(this)->value(n); }
};

// Any hive other than LocalMachine maps to HKEY_CURRENT_USER. The result serves both as the root
// of key headers and as the base name of the hive file.
const char* rootName(Hive h) { return h == Hive::LocalMachine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER"; }

std::string inQuotes(std::string_view name) { return "'" + std::string(name) + "'"; }
std::string invalidType(std::string_view name) { return "Invalid data type for " + inQuotes(name); }
std::string getFailed(std::string_view name) { return "Failed to get data for " + inQuotes(name); }
std::string setFailed(std::string_view name) { return "Failed to set data for " + inQuotes(name); }

// Status texts are Windows-1252 like every text the dialer shows.
std::string pathText(const fs::path& p) {
    // Falls back to the path's raw bytes when the conversion gives no result.
    auto s = text::utf8ToCp1252Lossy(p.string());
    return s ? *s : p.string();
}

std::string errnoText(int err) { return std::strerror(err); }

Status fail(Code c, std::string text) { return Status{c, std::move(text)}; }

// Prepends context as its own line to a failure's text. A success passes through unchanged.
Status withContext(Status s, const std::string& context) {
    if (!s.ok()) s.text = context + "\n" + s.text;
    return s;
}

// NUL, CR and LF are refused because every name must fit on one line of the file.
bool validName(std::string_view n) {
    return n.find_first_of(std::string_view("\0\r\n", 3)) == std::string_view::npos;
}

// "\a\b\" -> {a, b}; one leading and one trailing "\" are ignored; "" is the hive's root.
std::optional<std::vector<std::string>> splitPath(std::string_view path) {
    if (!path.empty() && path.front() == '\\') path.remove_prefix(1);
    if (!path.empty() && path.back() == '\\') path.remove_suffix(1);
    std::vector<std::string> parts;
    if (path.empty()) return parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t p = path.find('\\', start);
        std::string_view comp = path.substr(start, p == std::string_view::npos ? std::string_view::npos : p - start);
        // A doubled separator, as in a\\b, produces an empty part and makes the whole path
        // invalid.
        if (comp.empty() || !validName(comp)) return std::nullopt;
        parts.emplace_back(comp);
        if (p == std::string_view::npos) break;
        start = p + 1;
    }
    return parts;
}

Node* findNode(Node& root, const std::vector<std::string>& parts) {
    Node* n = &root;
    for (const auto& p : parts) {
        n = n->child(p);
        if (!n) return nullptr;
    }
    return n;
}

// Walks like findNode but adds each missing part, so it never fails, and calling it for an
// existing path changes nothing.
Node* makeNode(Node& root, const std::vector<std::string>& parts) {
    Node* n = &root;
    for (const auto& p : parts) {
        Node* c = n->child(p);
        n = c ? c : n->addChild(p);
    }
    return n;
}

// ---------------------------------------------------------------- parsing

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimLeft(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    return s;
}
std::string_view trimRight(std::string_view s) {
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}
std::string_view trim(std::string_view s) { return trimRight(trimLeft(s)); }

// Returns the value of one hex digit in either case, or -1 for any other character.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && text::equalsNoCase(s.substr(0, prefix.size()), prefix);
}

struct Line {
    std::string_view text;
    int number;
};

// Parses one hive file into a Node tree. It keeps only a reference to the path, used in error
// texts, so the path must outlive the Parser.
class Parser {
public:
    Parser(const fs::path& file, Hive hive) : file_(file), hive_(hive) {}

    Status parse(std::string_view bytes, Node& root) {
        // A UTF-8 byte order mark before the header is dropped.
        if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
        splitLines(bytes);
        // Every line is checked before any parsing, so a NUL or invalid UTF-8 anywhere rejects the
        // file before root is touched.
        for (const auto& l : lines_) {
            if (l.text.find('\0') != std::string_view::npos) return damaged(l.number, "NUL byte");
            if (!text::utf8ToCp1252Lossy(l.text)) return damaged(l.number, "not UTF-8 text");
        }
        std::size_t i = 0;
        while (i < lines_.size() && isSkippable(lines_[i].text)) ++i;
        if (i == lines_.size() || trimRight(lines_[i].text) != kHeader)
            return damaged(i < lines_.size() ? lines_[i].number : static_cast<int>(lines_.size()) + 1,
                           "the first line is not \"" + std::string(kHeader) + "\"");
        Node* current = nullptr;
        bool ours = false, ended = false;
        for (++i; i < lines_.size(); ++i) {
            std::string_view t = trim(lines_[i].text);
            // The marker lines are comments themselves, so they are tested before the skip below.
            // The end line counts only after the marker has been seen.
            if (t == kOurs) ours = true;
            if (t == kEnd && ours) ended = true;
            if (isSkippable(t)) continue;
            if (t.front() == '[') {
                Status s = parseHeader(lines_[i], root, current);
                if (!s) return s;
            } else if (t.front() == '"' || t.front() == '@') {
                if (!current) return damaged(lines_[i].number, "value outside any key");
                Status s = parseValue(i, *current);
                if (!s) return s;
            } else {
                return damaged(lines_[i].number, "unrecognised line");
            }
        }
        // A file that began with the marker but never reached the end line was cut short.
        // Hand-written files without the marker need no end line.
        if (ours && !ended)
            return damaged(lines_.back().number,
                           "the file ends here, without its closing line \"" + std::string(kEnd) + "\": it was cut short");
        return {};
    }

private:
    const fs::path& file_;
    Hive hive_;
    std::vector<Line> lines_;

    Status damaged(int line, const std::string& what) const {
        return fail(Code::Damaged, "Registry file " + pathText(file_) + " is damaged at line " + std::to_string(line) +
                                       ": " + what);
    }

    static bool isSkippable(std::string_view t) {
        t = trimLeft(t);
        return t.empty() || t.front() == ';';
    }

    void splitLines(std::string_view b) {
        int number = 1;
        std::size_t start = 0;
        for (std::size_t i = 0; i < b.size(); ++i) {
            if (b[i] != '\n' && b[i] != '\r') continue;
            lines_.push_back({b.substr(start, i - start), number++});
            if (b[i] == '\r' && i + 1 < b.size() && b[i + 1] == '\n') ++i;
            start = i + 1;
        }
        if (start < b.size()) lines_.push_back({b.substr(start), number});
    }

    std::optional<std::string> toAnsi(std::string_view utf8) const { return text::utf8ToCp1252(utf8); }

    // Points current at the key named by a [..] line, creating the key if absent, so a key that
    // appears twice in a file collects the values of both sections. The path must begin with this
    // hive's root name, compared without case.
    Status parseHeader(const Line& line, Node& root, Node*& current) {
        std::string_view t = trim(line.text);
        if (t.size() < 2 || t.back() != ']') return damaged(line.number, "key name without closing \"]\"");
        std::string_view inner = t.substr(1, t.size() - 2);
        if (!inner.empty() && inner.front() == '-')
            return damaged(line.number, "key deletions do not belong in a hive file");
        auto ansi = toAnsi(inner);
        if (!ansi) return damaged(line.number, "key name outside Windows-1252");
        std::string_view path = *ansi;
        std::size_t sep = path.find('\\');
        std::string_view rootPart = path.substr(0, sep);
        if (!text::equalsNoCase(rootPart, rootName(hive_)))
            return damaged(line.number, "key outside " + std::string(rootName(hive_)));
        std::vector<std::string> parts;
        // [HKEY_CURRENT_USER\Software] gives {Software}. [HKEY_CURRENT_USER\] and
        // [HKEY_CURRENT_USER\Software\] are rejected, and [HKEY_CURRENT_USER] alone selects the
        // root.
        if (sep != std::string_view::npos) {
            auto split = splitPath(path.substr(sep));
            // splitPath forgives a trailing "\", a header does not get that leeway
            if (!split || path.back() == '\\' || path.size() == sep + 1)
                return damaged(line.number, "empty key name in path");
            parts = std::move(*split);
        }
        current = makeNode(root, parts);
        return {};
    }

    Status parseQuoted(std::string_view t, std::size_t& pos, int lineNo, std::string& out) const {
        std::string utf8;
        for (++pos; pos < t.size(); ++pos) {
            char c = t[pos];
            if (c == '"') {
                ++pos;
                auto ansi = toAnsi(utf8);
                if (!ansi) return damaged(lineNo, "text outside Windows-1252");
                out = std::move(*ansi);
                return {};
            }
            if (c == '\\') {
                if (++pos == t.size()) break;
                if (t[pos] != '\\' && t[pos] != '"')
                    return damaged(lineNo, std::string("unknown escape \\") + t[pos] + " (write \\\\ for \\)");
                c = t[pos];
            }
            utf8 += c;
        }
        return damaged(lineNo, "string without closing quote");
    }

    // Expects comma-separated pairs of hex digits, with blanks allowed around each pair. Empty
    // input gives no bytes, while a trailing comma leaves an empty token and fails.
    Status parseHexBytes(std::string_view joined, int lineNo, std::vector<std::uint8_t>& out) const {
        joined = trim(joined);
        if (joined.empty()) return {};
        std::size_t start = 0;
        for (;;) {
            std::size_t comma = joined.find(',', start);
            std::string_view tok =
                trim(joined.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
            if (tok.size() != 2 || hexDigit(tok[0]) < 0 || hexDigit(tok[1]) < 0)
                return damaged(lineNo, "hex data needs two hex digits per byte, separated by commas");
            out.push_back(static_cast<std::uint8_t>(hexDigit(tok[0]) * 16 + hexDigit(tok[1])));
            if (comma == std::string_view::npos) break;
            start = comma + 1;
        }
        return {};
    }

    // `i` indexes the value's first line; continuation lines move it on.
    Status parseValue(std::size_t& i, Node& key) {
        // Every error is reported at the value's first line, even after continuation lines have
        // been read.
        const int lineNo = lines_[i].number;
        std::string_view t = trimLeft(lines_[i].text);
        std::size_t pos = 0;
        std::string name;
        // @ names the default value, which is stored under the empty name.
        if (t.front() == '@') {
            pos = 1;
        } else {
            Status s = parseQuoted(t, pos, lineNo, name);
            if (!s) return s;
        }
        while (pos < t.size() && isBlank(t[pos])) ++pos;
        if (pos == t.size() || t[pos] != '=') return damaged(lineNo, "\"=\" expected after the value name");
        ++pos;
        while (pos < t.size() && isBlank(t[pos])) ++pos;
        std::string_view rest = t.substr(pos);

        Value v;
        v.name = name;
        // Quoted data becomes REG_SZ with a zero byte appended.
        if (!rest.empty() && rest.front() == '"') {
            std::size_t p = 0;
            std::string data;
            Status s = parseQuoted(rest, p, lineNo, data);
            if (!s) return s;
            if (!trim(rest.substr(p)).empty()) return damaged(lineNo, "text after the closing quote");
            v.type = REG_SZ;
            v.data.assign(data.begin(), data.end());
            v.data.push_back(0);
        } else if (startsWithNoCase(rest, "dword:")) {
            std::string_view digits = trimRight(rest.substr(6));
            if (digits.size() != 8) return damaged(lineNo, "dword needs exactly 8 hex digits");
            std::uint32_t n = 0;
            for (char c : digits) {
                int d = hexDigit(c);
                if (d < 0) return damaged(lineNo, "dword needs exactly 8 hex digits");
                // The digits are read most significant first and stored little-endian, so
                // dword:0000002a gives n = 42 and bytes 2a 00 00 00.
                n = n * 16 + static_cast<std::uint32_t>(d);
            }
            v.type = REG_DWORD;
            for (int b = 0; b < 4; ++b) v.data.push_back(static_cast<std::uint8_t>(n >> (8 * b)));
        } else if (startsWithNoCase(rest, "hex")) {
            std::size_t p = 3;
            v.type = REG_BINARY;
            // hex(1f): sets type 31, while a plain hex: keeps REG_BINARY. At most eight digits are
            // allowed, so the type fits in 32 bits.
            if (p < rest.size() && rest[p] == '(') {
                std::size_t close = rest.find(')', p);
                if (close == std::string_view::npos || close == p + 1 || close - p - 1 > 8)
                    return damaged(lineNo, "hex(type) needs a hex type number");
                std::uint32_t type = 0;
                for (char c : rest.substr(p + 1, close - p - 1)) {
                    int d = hexDigit(c);
                    if (d < 0) return damaged(lineNo, "hex(type) needs a hex type number");
                    type = type * 16 + static_cast<std::uint32_t>(d);
                }
                v.type = type;
                p = close + 1;
            }
            if (p >= rest.size() || rest[p] != ':') return damaged(lineNo, "\":\" expected after hex");
            std::string joined(rest.substr(p + 1));
            // A trailing backslash continues the data on the next line: "hex:01,02,\" followed by
            // "  03" joins to 01,02,03. i moves past each continuation line, so parse resumes
            // after them.
            for (;;) {
                std::string_view r = trimRight(joined);
                if (r.empty() || r.back() != '\\') break;
                joined.resize(r.size() - 1);
                if (++i == lines_.size()) return damaged(lines_[i - 1].number, "hex data continues past the end");
                joined += trimLeft(lines_[i].text);
            }
            Status s = parseHexBytes(joined, lineNo, v.data);
            if (!s) return s;
        } else if (trim(rest) == "-") {
            return damaged(lineNo, "value deletions do not belong in a hive file");
        } else {
            return damaged(lineNo, "unrecognised value data");
        }
        // A value repeated within one key replaces the earlier type and data, and the first
        // spelling of the name is kept.
        if (Value* old = key.value(v.name)) {
            old->type = v.type;
            old->data = std::move(v.data);
        } else {
            key.values.push_back(std::move(v));
        }
        return {};
    }
};

// ---------------------------------------------------------------- writing

std::string escapeUtf8(std::string_view ansi) {
    // Converts Windows-1252 to UTF-8 and escapes backslash and quote, undoing exactly what
    // parseQuoted reads.
    std::string out;
    for (char c : text::cp1252ToUtf8(ansi)) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out;
}

// A string that fits the quoted form: one terminating zero and nothing that
// would break the line (a line end cannot be written inside quotes).
bool plainString(const Value& v) {
    // Any other string, such as a REG_SZ without its zero or with an embedded zero, goes to the
    // hex(type) form, so its bytes come back unchanged after a save and reload.
    if (v.type != REG_SZ || v.data.empty() || v.data.back() != 0) return false;
    for (std::size_t i = 0; i + 1 < v.data.size(); ++i)
        if (v.data[i] == 0 || v.data[i] == '\r' || v.data[i] == '\n') return false;
    return true;
}

// Writes lowercase digit pairs joined by commas, all on one line: bytes 0x01, 0xab give 01,ab.
void appendHex(std::string& out, const std::vector<std::uint8_t>& data) {
    static const char* digits = "0123456789abcdef";
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (i) out += ',';
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
}

// Writes name=data on one line. A REG_DWORD that is not exactly four bytes also goes out in
// hex(type) form.
void serializeValue(std::string& out, const Value& v) {
    out += v.name.empty() ? std::string("@") : "\"" + escapeUtf8(v.name) + "\"";
    out += '=';
    if (plainString(v)) {
        out += "\"" + escapeUtf8(std::string_view(reinterpret_cast<const char*>(v.data.data()), v.data.size() - 1)) +
               "\"";
    } else if (v.type == REG_DWORD && v.data.size() == 4) {
        char buf[16];
        std::uint32_t n = v.data[0] | (v.data[1] << 8) | (v.data[2] << 16) | (static_cast<std::uint32_t>(v.data[3]) << 24);
        std::snprintf(buf, sizeof buf, "dword:%08x", n);
        out += buf;
    } else if (v.type == REG_BINARY) {
        out += "hex:";
        appendHex(out, v.data);
    } else {
        char buf[24];
        std::snprintf(buf, sizeof buf, "hex(%x):", v.type);
        out += buf;
        appendHex(out, v.data);
    }
    out += '\n';
}

// The root gets a header only when it has values, but every other key gets one even when empty, so
// empty keys survive a rewrite. Children follow their parent, with paths joined by a backslash.
void serializeNode(std::string& out, const Node& n, const std::string& path, bool isRoot) {
    if (!isRoot || !n.values.empty()) {
        out += "[" + text::cp1252ToUtf8(path) + "]\n";
        for (const auto& v : n.values) serializeValue(out, v);
        out += '\n';
    }
    for (const auto& c : n.children) serializeNode(out, *c, path + "\\" + c->name, false);
}

// The marker line right after the header and the end line at the very end let the parser tell a
// complete file from a truncated one.
std::string serialize(const Node& root, Hive hive) {
    std::string out(kHeader);
    out.append("\n").append(kOurs).append("\n\n");
    serializeNode(out, root, rootName(hive), true);
    out.append(kEnd).append("\n");
    return out;
}

// ---------------------------------------------------------------- files

class Fd {
public:
    // Owns a descriptor and closes it on destruction unless release has handed it back.
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() {
        int f = fd_;
        fd_ = -1;
        return f;
    }

private:
    int fd_;
};

// A missing file is success with existed false, so an absent hive reads as empty. Any other open
// or read failure becomes a Code::Io status.
Status readAll(const fs::path& file, std::string& out, bool& existed) {
    out.clear();
    existed = false;
    Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT) return {};
        return fail(Code::Io, "Cannot read registry file " + pathText(file) + ": " + errnoText(errno));
    }
    existed = true;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(Code::Io, "Cannot read registry file " + pathText(file) + ": " + errnoText(errno));
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return {};
}

// root is filled only when the file exists. A missing file leaves root empty and returns success.
Status loadHive(const fs::path& folder, Hive hive, Node& root, bool* existedOut = nullptr) {
    fs::path file = hiveFile(folder, hive);
    std::string bytes;
    bool existed = false;
    Status s = readAll(file, bytes, existed);
    if (existedOut) *existedOut = existed;
    if (!s || !existed) return s;
    return Parser(file, hive).parse(bytes, root);
}

// Creates missing ancestors first, each with mode 0700. EEXIST is accepted because another process
// may create the same folder at the same time, but an existing non-folder fails.
Status ensureFolder(const fs::path& folder) {
    struct stat st;
    if (::stat(folder.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return {};
        return fail(Code::Io, "Registry folder " + pathText(folder) + " is not a folder");
    }
    if (folder.has_parent_path() && folder.parent_path() != folder) {
        Status s = ensureFolder(folder.parent_path());
        if (!s) return s;
    }
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return fail(Code::Io, "Cannot create registry folder " + pathText(folder) + ": " + errnoText(errno));
    return {};
}

bool writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Gives names such as .HKEY_CURRENT_USER.reg.tmp- followed by the six characters mkostemp fills
// in.
std::string tempPrefix(Hive hive) { return std::string(".") + rootName(hive) + ".reg.tmp-"; }

// Temporary files of writers that died mid-save; only called under the lock,
// when no other writer can be using one.
void removeStaleTemps(const fs::path& folder, Hive hive) {
    DIR* d = ::opendir(folder.c_str());
    if (!d) return;
    const std::string prefix = tempPrefix(hive);
    while (dirent* e = ::readdir(d)) {
        if (std::string_view(e->d_name).starts_with(prefix)) ::unlinkat(::dirfd(d), e->d_name, 0);
    }
    ::closedir(d);
}

// Writes a temporary file in the same folder, syncs it and renames it over the hive, so readers
// see either the old file or the new one complete. The folder is synced afterwards so that the
// rename itself is made durable.
Status replaceFile(const fs::path& folder, Hive hive, const std::string& bytes) {
    const fs::path file = hiveFile(folder, hive);
    auto ioError = [&](const std::string& what, int err) {
        return fail(Code::Io, what + " " + pathText(file) + ": " + errnoText(err));
    };
    std::string tmpl = (folder / (tempPrefix(hive) + "XXXXXX")).string();
    Fd fd(::mkostemp(tmpl.data(), O_CLOEXEC));  // mode 0600
    if (fd.get() < 0) return ioError("Cannot write registry file", errno);
    auto abandon = [&](int err) {
        ::unlink(tmpl.c_str());
        return ioError("Cannot write registry file", err);
    };
    struct stat st;
    // Carries the old file's permission bits over, since otherwise the rewritten hive would keep
    // the temporary file's 0600.
    if (::stat(file.c_str(), &st) == 0 && ::fchmod(fd.get(), st.st_mode & 07777) != 0) return abandon(errno);
    // When writeAll fails without setting errno, the error is reported as EIO.
    if (!writeAll(fd.get(), bytes)) return abandon(errno ? errno : EIO);
    if (::fsync(fd.get()) != 0) return abandon(errno);
    // release hands the descriptor over, so close's result can be checked and Fd does not close it
    // a second time.
    if (::close(fd.release()) != 0) return abandon(errno);
    if (::rename(tmpl.c_str(), file.c_str()) != 0) return abandon(errno);
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // By this point the hive has already been replaced, so this failure does not undo the write.
    if (dir.get() < 0 || ::fsync(dir.get()) != 0) return ioError("Cannot sync registry folder of", errno);
    return {};
}

// Applies `change` to the hive as it is on disk now, under the folder's lock.
Status modifyHive(const fs::path& folder, Hive hive, const std::function<Status(Node&)>& change) {
    Status s = ensureFolder(folder);
    if (!s) return s;
    // The lock is held from here until lock's destructor runs on return, after replaceFile, so the
    // load, change and write happen as one step for other writers.
    const fs::path lockPath = folder / ".lock";
    Fd lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (lock.get() < 0)
        return fail(Code::Io, "Cannot open registry lock " + pathText(lockPath) + ": " + errnoText(errno));
    // Waits for the exclusive lock, retrying when a signal interrupts the wait.
    while (::flock(lock.get(), LOCK_EX) != 0) {
        if (errno != EINTR)
            return fail(Code::Io, "Cannot lock registry " + pathText(lockPath) + ": " + errnoText(errno));
    }
    removeStaleTemps(folder, hive);
    Node root;
    // The hive is reloaded under the lock instead of taken from the caller, so changes other
    // processes saved since the caller's own read are kept.
    s = loadHive(folder, hive, root);
    if (!s) return s;
    s = change(root);
    // A change that fails writes nothing.
    if (!s) return s;
    return replaceFile(folder, hive, serialize(root, hive));
}

}  // namespace

// ---------------------------------------------------------------- public

fs::path defaultFolder() {
    // KEO_REGISTRY_DIR wins when set and non-empty, and XDG_CONFIG_HOME is used only when it is
    // absolute. Otherwise HOME, then the password entry, then / supply the base for .config. With
    // HOME=/home/u and no XDG_CONFIG_HOME, the result is /home/u/.config/keo/registry.
    if (const char* d = std::getenv("KEO_REGISTRY_DIR"); d && *d) return fs::path(d);
    fs::path config;
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/') {
        config = x;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || !*home) {
            if (const passwd* pw = ::getpwuid(::getuid())) home = pw->pw_dir;
        }
        config = fs::path(home ? home : "/") / ".config";
    }
    return config / "keo" / "registry";
}

fs::path hiveFile(const fs::path& folder, Hive hive) { return folder / (std::string(rootName(hive)) + ".reg"); }

Status Key::open(Hive hive, std::string_view path, bool create, Key& out) {
    return open(defaultFolder(), hive, path, create, out);
}

// The hive is first read without the lock, and only a missing key with create set goes through
// modifyHive, where makeNode leaves alone a key another process created meanwhile. On success the
// Key keeps the folder, the hive and the path without one leading and one trailing backslash, but
// not the tree, so later calls see the file as it is at that time.
Status Key::open(const fs::path& folder, Hive hive, std::string_view path, bool create, Key& out) {
    // out is reset first, so any failure leaves it closed.
    out = Key();
    const std::string shown(path);
    auto parts = splitPath(path);
    if (!parts) return fail(Code::BadName, "Invalid key name " + inQuotes(shown));
    Node root;
    Status s = loadHive(folder, hive, root);
    if (!s) return withContext(s, (create ? "Failed to create key " : "Failed to open key ") + shown);
    if (!findNode(root, *parts)) {
        if (!create) return fail(Code::KeyNotFound, "Failed to open key " + shown);
        s = modifyHive(folder, hive, [&](Node& r) {
            makeNode(r, *parts);
            return Status{};
        });
        if (!s) return withContext(s, "Failed to create key " + shown);
    }
    out.folder_ = folder;
    out.hive_ = hive;
    std::string p(path);
    if (!p.empty() && p.front() == '\\') p.erase(0, 1);
    if (!p.empty() && p.back() == '\\') p.pop_back();
    out.path_ = std::move(p);
    out.open_ = true;
    return {};
}

bool Key::exists(Hive hive, std::string_view path) { return exists(defaultFolder(), hive, path); }

// Any load failure, including a damaged file, reads as the key not existing.
bool Key::exists(const fs::path& folder, Hive hive, std::string_view path) {
    auto parts = splitPath(path);
    if (!parts) return false;
    Node root;
    if (!loadHive(folder, hive, root)) return false;
    return findNode(root, *parts) != nullptr;
}

namespace {

// Reads the hive and finds the value; `context` heads the text of any failure.
Status lookup(const fs::path& folder, Hive hive, const std::string& path, bool open, std::string_view name,
              const std::string& context, Node& root, const Value*& found) {
    // root belongs to the caller so that found, which points into it, stays valid after return. A
    // missing value is success with found null, and each caller decides whether that counts as an
    // error.
    found = nullptr;
    if (!open) return fail(Code::KeyNotFound, context + "\nThe key is not open");
    Status s = loadHive(folder, hive, root);
    if (!s) return withContext(s, context);
    // path_ was accepted by splitPath when the key was opened and has only lost its outer
    // backslashes, so splitting it again succeeds.
    const Node* key = findNode(root, *splitPath(path));
    if (!key) return fail(Code::KeyNotFound, context + "\nThe key " + path + " no longer exists");
    found = key->value(name);
    return {};
}

}  // namespace

// With a null buffer only size is set. With a buffer smaller than the data, nothing is copied,
// size becomes the needed count and Code::MoreData is returned. For example, 10 bytes of data with
// size 4 leaves size at 10 and returns MoreData.
Status Key::query(std::string_view name, std::uint32_t& type, std::uint8_t* buffer, std::uint32_t& size) const {
    std::vector<std::uint8_t> data;
    Status s = readValue(name, type, data);
    if (!s) return s;
    const auto need = static_cast<std::uint32_t>(data.size());
    if (buffer && size < need) {
        size = need;
        return fail(Code::MoreData, getFailed(name));
    }
    if (buffer && need) std::memcpy(buffer, data.data(), need);
    size = need;
    return {};
}

Status Key::readValue(std::string_view name, std::uint32_t& type, std::vector<std::uint8_t>& data) const {
    Node root;
    const Value* v = nullptr;
    Status s = lookup(folder_, hive_, path_, open_, name, getFailed(name), root, v);
    if (!s) return s;
    if (!v) return fail(Code::ValueNotFound, getFailed(name));
    type = v->type;
    data = v->data;
    return {};
}

bool Key::valueExists(std::string_view name) const {
    Node root;
    const Value* v = nullptr;
    return lookup(folder_, hive_, path_, open_, name, getFailed(name), root, v).ok() && v;
}

// Unlike readValue, a missing value succeeds with out empty. REG_EXPAND_SZ is returned as stored,
// and copying stops at the first zero byte.
Status Key::readString(std::string_view name, std::string& out) const {
    Node root;
    const Value* v = nullptr;
    Status s = lookup(folder_, hive_, path_, open_, name, getFailed(name), root, v);
    if (!s) return s;
    out.clear();
    if (!v) return {};
    if (v->type != REG_SZ && v->type != REG_EXPAND_SZ) return fail(Code::WrongType, invalidType(name));
    for (std::uint8_t b : v->data) {
        if (b == 0) break;
        out += static_cast<char>(b);
    }
    return {};
}

// got stays 0 on every failure and is set to the byte count only after a successful copy.
Status Key::readBinary(std::string_view name, std::uint8_t* buffer, std::size_t size, std::size_t& got) const {
    got = 0;
    Node root;
    const Value* v = nullptr;
    Status s = lookup(folder_, hive_, path_, open_, name, getFailed(name), root, v);
    if (!s) return s;
    if (!v) return fail(Code::ValueNotFound, getFailed(name));
    // The classic registry class reports a too-small buffer as a type mismatch too.
    if (v->type != REG_BINARY) return fail(Code::WrongType, invalidType(name));
    if (v->data.size() > size) return fail(Code::MoreData, invalidType(name));
    if (!v->data.empty()) std::memcpy(buffer, v->data.data(), v->data.size());
    got = v->data.size();
    return {};
}

// Under the folder lock, the value is created if no value of that name exists in any casing, and
// then its type and data are replaced. A value found under other casing keeps its stored name.
Status Key::writeValue(std::string_view name, std::uint32_t type, const std::uint8_t* data, std::size_t size) {
    const std::string context = setFailed(name);
    if (!open_) return fail(Code::KeyNotFound, context + "\nThe key is not open");
    if (!validName(name)) return fail(Code::BadName, context);
    // Sizes must fit the 32-bit count that query reports.
    if (size > 0xFFFFFFFFu) return fail(Code::Io, context);
    // Split once outside the lambda. path_ was accepted by splitPath when the key was opened.
    const auto parts = *splitPath(path_);
    Status s = modifyHive(folder_, hive_, [&](Node& root) {
        Node* key = findNode(root, parts);
        if (!key) return fail(Code::KeyNotFound, "The key " + path_ + " no longer exists");
        Value* v = key->value(name);
        if (!v) {
            key->values.push_back(Value{std::string(name), type, {}});
            v = &key->values.back();
        }
        v->type = type;
        v->data.assign(data, data + size);
        return Status{};
    });
    return withContext(s, context);
}

// Stores the text bytes plus a terminating zero as REG_SZ. Text with an embedded zero or line end
// therefore saves in hex(type) form.
Status Key::writeString(std::string_view name, std::string_view text) {
    std::vector<std::uint8_t> data(text.begin(), text.end());
    data.push_back(0);
    return writeValue(name, REG_SZ, data.data(), data.size());
}

Status Key::writeBinary(std::string_view name, const std::uint8_t* data, std::size_t size) {
    return writeValue(name, REG_BINARY, data, size);
}

// Stored little-endian: 42 becomes 2a 00 00 00, the same bytes the parser builds from
// dword:0000002a.
Status Key::writeDword(std::string_view name, std::uint32_t value) {
    std::uint8_t b[4];
    for (int i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(value >> (8 * i));
    return writeValue(name, REG_DWORD, b, 4);
}

Status Key::deleteValue(std::string_view name) {
    const std::string context = "Failed to delete value " + inQuotes(name);
    if (!open_) return fail(Code::KeyNotFound, context + "\nThe key is not open");
    // Nothing to delete means nothing to write: a read-only hive stays untouched.
    Node probe;
    const Value* v = nullptr;
    Status s = lookup(folder_, hive_, path_, open_, name, context, probe, v);
    if (!s) return s;
    if (!v) return fail(Code::ValueNotFound, context);
    const auto parts = *splitPath(path_);
    bool gone = false;
    // The value is looked up again under the lock because another process may have removed it
    // after the probe. A failing change makes modifyHive skip the write.
    s = modifyHive(folder_, hive_, [&](Node& root) {
        Node* key = findNode(root, parts);
        if (!key) return fail(Code::KeyNotFound, "The key " + path_ + " no longer exists");
        for (auto it = key->values.begin(); it != key->values.end(); ++it) {
            if (text::equalsNoCase(it->name, name)) {
                key->values.erase(it);
                return Status{};
            }
        }
        gone = true;  // another process deleted it meanwhile
        return fail(Code::ValueNotFound, "");
    });
    // gone separates a value removed by another process from other failures, which return
    // modifyHive's status with context added.
    if (gone) return fail(Code::ValueNotFound, context);
    return withContext(s, context);
}

}  // namespace keo::registry
