/*
 * Table-driven tests of the profile reader and writer. The reading cases parse a string and
 * compare value() and both read() overloads with the expected result. They cover line-end styles,
 * blanks, case-insensitive names, first-match-wins for keys and sections, raw bytes and buffer
 * truncation. The writing cases run withKeySet from before bytes to after bytes and, when the
 * bytes changed, parse the result to confirm the key reads back as written. The file tests then
 * check that writeString keeps the mode, leaves no temporary file behind and refuses bad input,
 * missing folders and unreadable targets.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <optional>

#include "platform/profile/profile.h"
#include "tests/support/test_support.h"

using namespace keo::profile;
using keo::test::readFile;
using keo::test::TempDir;
using keo::test::writeFile;
using ::testing::ElementsAre;
namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

// ------------------------------------------------------------------ reading

TEST(ProfileParse, ReadsAsTheWindowsProfileFunctionsDo) {
    // A nullopt expectation means the key must be absent: value() returns nullopt and read()
    // returns the "*" default.
    struct Case {
        const char* what;
        std::string file;
        const char* section;
        const char* key;
        std::optional<std::string> expected;
    };
    // Strings built with the s suffix keep their embedded NUL bytes, which a plain char pointer
    // would cut short.
    const Case cases[] = {
        {"LF", "[a]\nk=v\n", "a", "k", "v"},
        {"CR LF", "[a]\r\nk=v\r\nz=w\r\n", "a", "z", "w"},
        {"CR alone", "[a]\rk=v\rz=w\r", "a", "z", "w"},
        {"mixed line ends", "[a]\r\nx=1\ry=2\nz=3", "a", "y", "2"},
        {"no line end at the end", "[a]\nk=last", "a", "k", "last"},
        {"blanks around names and values", "  [ a b ]  \n \t k k \t= \t S\xE3o Paulo \t\n", "A B", "K K",
         "S\xE3o Paulo"},
        {"names without regard to case", "[Cidade1]\nNome=x\n", "CIDADE1", "nome", "x"},
        {"Windows-1252 letters without regard to case", "[S\xE3o]\nN\xBA=1\n", "S\xC3O", "n\xBA", "1"},
        {"empty value is a value", "[a]\nk=\n", "a", "k", ""},
        {"equals sign inside the value", "[a]\nk=b=c\n", "a", "k", "b=c"},
        {"comment line", "[a]\n;k=hidden\n  ; k=hidden too\n", "a", "k", std::nullopt},
        {"line without equals sign", "[a]\njust text\nk=v\n", "a", "just text", std::nullopt},
        {"key before any section", "k=top\n[a]\nx=1\n", "a", "k", std::nullopt},
        {"first of two keys", "[a]\nk=first\nK=second\n", "a", "k", "first"},
        {"first of two sections", "[a]\nk=first\n[A]\nk=second\nonly=2\n", "a", "k", "first"},
        {"a later section of the same name is not read", "[a]\nk=first\n[A]\nonly=2\n", "a", "only",
         std::nullopt},
        {"NUL and invalid UTF-8 pass as bytes", "[a]\nk=x\0y\xC3\x28\xFF\n"s, "a", "k", "x\0y\xC3\x28\xFF"s},
        {"section name ends at the last bracket", "[a]b]\nk=v\n", "a]b", "k", "v"},
        {"missing section", "[a]\nk=v\n", "b", "k", std::nullopt},
        {"missing key", "[a]\nk=v\n", "a", "x", std::nullopt},
        {"empty file", "", "a", "k", std::nullopt},
        {"section header without closing bracket is not a section", "[a]\nx=1\n[b\nk=v\n", "a", "k", "v"},
    };
    // SCOPED_TRACE labels any failure with the case's description.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProfileFile p = ProfileFile::parse(c.file);
        EXPECT_EQ(p.value(c.section, c.key), c.expected);
        // value_or("*") maps an absent key to the default passed to read(), so both accessors are
        // checked against one expectation.
        EXPECT_EQ(p.read(c.section, c.key, "*"), c.expected.value_or("*"));
    }
}

TEST(ProfileParse, SectionsAndKeysInFileOrder) {
    // "top=ignored" comes before any section and is dropped. "[Sp]" repeats "[SP]", so it is left
    // out of sections() and its TEL3 is never read. The duplicate TEL1 still appears in keys(),
    // but reads return the first one.
    const std::string file =
        "top=ignored\r\n"
        "[***]\r\nnome=Tue, 01 Jun 2004 10:00:00 GMT\r\n"
        "[SP]\r\nNome=S\xE3o Paulo\r\nTEL1=30001000\r\n; TEL9=old\r\nSup=1\r\nTel2=30002000\r\nTEL1=dup\r\n"
        "[rj]\r\nNome=Rio\r\n"
        "[Sp]\r\nTEL3=never read\r\n"
        "[Vazia]\r\n";
    ProfileFile p = ProfileFile::parse(file);
    EXPECT_THAT(p.sections(), ElementsAre("***", "SP", "rj", "Vazia"));
    // The commented TEL9 line is not a key, and both TEL1 lines are listed.
    EXPECT_THAT(p.keys("sp"), ElementsAre("Nome", "TEL1", "Sup", "Tel2", "TEL1"));
    EXPECT_THAT(p.keys("VAZIA"), ElementsAre());
    EXPECT_THAT(p.keys("missing"), ElementsAre());
    EXPECT_TRUE(p.hasSection("Vazia"));
    EXPECT_TRUE(p.hasSection("***"));
    EXPECT_FALSE(p.hasSection("top"));
    EXPECT_EQ(p.read("sp", "tel1", ""), "30001000");
    EXPECT_EQ(p.read("SP", "TEL3", "none"), "none");
    EXPECT_EQ(p.read("***", "Nome", "*"), "Tue, 01 Jun 2004 10:00:00 GMT");
}

TEST(ProfileParse, BufferReadsCutAtSizeMinusOneAndReturnTheCount) {
    // The empty "vazio" value must be returned as empty rather than replaced by the default.
    ProfileFile p = ProfileFile::parse("[Arquivos]\nie3port=setup.exe\nlongo=" + std::string(60, 'x') + "\nvazio=\n");
    struct Case {
        const char* what;
        const char* key;
        const char* def;
        std::size_t size;
        std::size_t count;
        // It includes the terminating zero, so its length is also the offset of the first byte
        // that must stay untouched.
        std::string buffer;  // what the buffer holds afterwards, its zero included
    };
    const Case cases[] = {
        {"fits", "ie3port", "", 50, 9, "setup.exe\0"s},
        {"just fits", "ie3port", "", 10, 9, "setup.exe\0"s},
        {"one short", "ie3port", "", 9, 8, "setup.ex\0"s},
        {"room for the zero only", "ie3port", "", 1, 0, "\0"s},
        {"no room at all", "ie3port", "", 0, 0, ""},
        {"60 characters in 50", "longo", "", 50, 49, std::string(49, 'x') + '\0'},
        {"missing key gives the default", "ie4port", "def", 50, 3, "def\0"s},
        {"default cut too", "ie4port", "default", 4, 3, "def\0"s},
        {"empty default", "ie4port", "", 50, 0, "\0"s},
        {"empty value, not the default", "vazio", "def", 50, 0, "\0"s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        char buf[64];
        // Filling the buffer with '#' exposes any byte written past the terminating zero.
        std::memset(buf, '#', sizeof buf);
        EXPECT_EQ(p.read("ARQUIVOS", c.key, c.def, buf, c.size), c.count);
        EXPECT_EQ(std::string(buf, c.buffer.size()), c.buffer);
        // With size 0 the expected buffer is empty, so buf[0] must still be '#', which confirms
        // nothing was written.
        EXPECT_EQ(buf[c.buffer.size()], '#') << "written past the cut";
    }
    // A null buffer returns 0 even though the key exists.
    EXPECT_EQ(p.read("Arquivos", "ie3port", "", nullptr, 50), 0u);
}

TEST(ProfileParse, MissingFileReadsAsEmpty) {
    TempDir t;
    ProfileFile p = ProfileFile::load(t / "none.ini");
    EXPECT_TRUE(p.sections().empty());
    // Both read overloads fall back to their defaults when the file is missing.
    EXPECT_EQ(p.read("Kitwiz", "nroimg", "1"), "1");
    char buf[50];
    EXPECT_EQ(p.read("Kitwiz", "tempo", "500", buf, sizeof buf), 3u);
    EXPECT_STREQ(buf, "500");
}

TEST(ProfileParse, BigFilesInOnePass) {
    // A 10 MB line, 100,000 sections and a section with many keys, in one file.
    const std::string huge(10 * 1024 * 1024, 'n');
    // A single 10 MiB value on one line must come back at full length.
    std::string file = "[big]\r\nlinha=" + huge + "\r\n";
    for (int i = 0; i < 100000; ++i) file += "[c" + std::to_string(i) + "]\r\nNome=N" + std::to_string(i) + "\r\n";
    file += "[many]\r\n";
    // 1000 keys make "many" far larger than the indexed-section threshold, so its lookups go
    // through the key index. The later "k500=dup" then checks that the index keeps the first of
    // two keys.
    for (int i = 0; i < 1000; ++i) file += "K" + std::to_string(i) + "=" + std::to_string(i) + "\r\n";
    // "[C5]" repeats "[c5]" without regard to case and is dropped, giving 1 + 100,000 + 1 =
    // 100,002 names. The file also ends without a line end.
    file += "k500=dup\r\n[C5]\r\nNome=dup";

    ProfileFile p = ProfileFile::parse(file);
    EXPECT_EQ(p.read("big", "linha", "").size(), huge.size());
    const auto names = p.sections();
    ASSERT_EQ(names.size(), 100002u) << "[C5] repeats [c5]";
    // Index 100000 is the last city because names[0] is "big".
    EXPECT_EQ(names[100000], "c99999");
    EXPECT_EQ(p.read("C99999", "nome", ""), "N99999");
    EXPECT_EQ(p.read("c5", "Nome", ""), "N5");
    // 1001 keys: the 1000 numbered keys plus the duplicate k500.
    EXPECT_EQ(p.keys("many").size(), 1001u);
    EXPECT_EQ(p.read("MANY", "k0", ""), "0");
    EXPECT_EQ(p.read("many", "k999", ""), "999");
    EXPECT_EQ(p.read("many", "K500", ""), "500") << "first of two keys in a big section";
    EXPECT_EQ(p.read("many", "k1000", "none"), "none");
}

// ------------------------------------------------------------------ writing

TEST(ProfileWrite, SetsOneKeyAndLeavesEveryOtherByte) {
    struct Case {
        const char* what;
        std::string before;
        const char* section;
        const char* key;
        const char* value;
        std::string after;
    };
    // In the "blank value" case the trimmed value is empty, so the new value goes right after '='
    // and the blanks follow it. The CR-only file gets an LF line end because its first line end is
    // not CR LF.
    const Case cases[] = {
        {"value replaced in place", "[***]\r\nnome=old\r\nX=1\r\n", "***", "nome", "new",
         "[***]\r\nnome=new\r\nX=1\r\n"},
        {"key keeps its spelling and blanks", "[***]\n  Nome =  old stamp  \n", "***", "nome", "new",
         "[***]\n  Nome =  new  \n"},
        {"empty value filled after the equals sign", "[s]\nk=\n", "s", "K", "v", "[s]\nk=v\n"},
        {"blank value filled after the equals sign", "[s]\nk=   \n", "s", "k", "v", "[s]\nk=v   \n"},
        {"key added after the section's last entry", "[a]\nx=1\n; note\n\n[b]\ny=2\n", "A", "k", "v",
         "[a]\nx=1\nk=v\n; note\n\n[b]\ny=2\n"},
        {"key added to a section without entries", "[a]\r\n[b]\r\n", "a", "k", "v", "[a]\r\nk=v\r\n[b]\r\n"},
        {"key added at the end without a line end", "[a]\nx=1", "a", "k", "v", "[a]\nx=1\nk=v"},
        {"key added below a last header without a line end", "[z]\n[a]", "a", "k", "v", "[z]\n[a]\nk=v"},
        {"section appended", "[a]\nx=1\n", "***", "nome", "stamp", "[a]\nx=1\n[***]\nnome=stamp\n"},
        {"section appended after a last line without a line end", "[a]\r\nx=1", "***", "nome", "stamp",
         "[a]\r\nx=1\r\n[***]\r\nnome=stamp\r\n"},
        {"new file uses CR LF", "", "s", "k", "v", "[s]\r\nk=v\r\n"},
        {"a file without line ends gets LF", "x", "s", "k", "v", "x\n[s]\nk=v\n"},
        {"a CR file gets LF, as its first line end is not CR LF", "[a]\rx=1\r", "a", "k", "v", "[a]\rx=1\rk=v\n"},
        {"the first of two sections gets the key", "[a]\nx=1\n[A]\nk=old\n", "a", "k", "new",
         "[a]\nx=1\nk=new\n[A]\nk=old\n"},
        {"a key before any section is not the section's", "k=top\n[a]\n", "a", "k", "v", "k=top\n[a]\nk=v\n"},
        {"a commented key is not the key", "[a]\n;k=old\n", "a", "k", "v", "[a]\nk=v\n;k=old\n"},
        {"bytes of every kind kept", "\xEF\xBB\xBF; c\xE9\r\n[a]\r\nk=x\0y\xC3\x28\r\n  junk line \r\n[b]\r\nq = 1 \r\n"s,
         "b", "q", "S\xE3o", "\xEF\xBB\xBF; c\xE9\r\n[a]\r\nk=x\0y\xC3\x28\r\n  junk line \r\n[b]\r\nq = S\xE3o \r\n"s},
        {"a line end in the value is refused", "[a]\nk=1\n", "a", "k", "2\n[x]", "[a]\nk=1\n"},
        {"a key holding an equals sign is refused", "[a]\nk=1\n", "a", "k=j", "2", "[a]\nk=1\n"},
        {"a key that would read as a comment is refused", "[a]\n", "a", ";k", "2", "[a]\n"},
        {"an empty key is refused", "[a]\n", "a", " ", "2", "[a]\n"},
        {"a line end in the section is refused", "[a]\n", "a]\r\n[b", "k", "2", "[a]\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string out = withKeySet(c.before, c.section, c.key, c.value);
        EXPECT_EQ(out, c.after);
        // Refused edits return the input unchanged, so the read-back check runs only when the
        // bytes changed.
        if (out != c.before) {
            EXPECT_EQ(ProfileFile::parse(out).read(c.section, c.key, "*"), c.value);
        }
    }
}

mode_t modeOf(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    // Keeps the permission, setuid, setgid and sticky bits and drops the file-type bits.
    return st.st_mode & 07777;
}

TEST(ProfileWrite, WriteStringReplacesTheFileAndKeepsItsMode) {
    TempDir t;
    const fs::path file = t / "keopops.ini";
    // The body ends without a line end, so the first write must add the file's own CR LF before
    // the new section.
    const std::string body = "[SP]\r\nNome=S\xE3o Paulo\r\nTEL1=30001000";  // as the server sent it
    writeFile(file, body);
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);

    ASSERT_TRUE(writeString(file, "***", "nome", "Tue, 01 Jun 2004 10:00:00 GMT"));
    EXPECT_EQ(readFile(file), body + "\r\n[***]\r\nnome=Tue, 01 Jun 2004 10:00:00 GMT\r\n");
    EXPECT_EQ(modeOf(file), 0640u);
    // The same key in a different case replaces the existing value in place instead of adding a
    // second key.
    ASSERT_TRUE(writeString(file, "***", "Nome", "Wed, 02 Jun 2004 10:00:00 GMT"));
    EXPECT_EQ(readFile(file), body + "\r\n[***]\r\nnome=Wed, 02 Jun 2004 10:00:00 GMT\r\n");

    std::vector<std::string> names;
    // A single entry in the folder shows that the atomic replacement left no temporary file.
    for (const auto& e : fs::directory_iterator(t.path())) names.push_back(e.path().filename().string());
    EXPECT_THAT(names, ElementsAre("keopops.ini")) << "no temporary file left behind";

    // A value containing a line end is refused, and the file keeps its previous content.
    EXPECT_FALSE(writeString(file, "***", "nome", "a\r\nTEL9=0800"));
    EXPECT_EQ(readFile(file), body + "\r\n[***]\r\nnome=Wed, 02 Jun 2004 10:00:00 GMT\r\n");
}

TEST(ProfileWrite, ANewFileGetsTheUsualModeAndAMissingFolderFails) {
    TempDir t;
    // With umask 022 set for the write, the new file is expected to get mode 0644; the old umask
    // is restored straight after.
    const mode_t old = ::umask(022);
    const bool ok = writeString(t / "new.ini", "s", "k", "v");
    ::umask(old);
    ASSERT_TRUE(ok);
    EXPECT_EQ(readFile(t / "new.ini"), "[s]\r\nk=v\r\n");
    EXPECT_EQ(modeOf(t / "new.ini"), 0644u);
    // A missing folder makes the write fail, and the folder is not created.
    EXPECT_FALSE(writeString(t / "no" / "such.ini", "s", "k", "v"));
    EXPECT_FALSE(fs::exists(t / "no"));
}

TEST(ProfileWrite, AFileThatCannotBeReadIsNotReplaced) {
    TempDir t;
    // open succeeds on a directory but read fails, so readBytes reports failure and writeString
    // returns false before any replacement.
    fs::create_directory(t / "dir.ini");  // cannot be read as a file, by anyone
    EXPECT_FALSE(writeString(t / "dir.ini", "s", "k", "v"));
    EXPECT_TRUE(fs::is_directory(t / "dir.ini"));
}

}  // namespace
