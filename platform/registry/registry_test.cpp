/*
 * Exercises the registry store, which keeps each hive as one `.reg` text file in a folder and
 * hands out `Key` objects through `Key::open(folder, hive, path, create, key)`. The tests cover
 * how names match, how each value type is written and read back, how hand-written files are read,
 * the buffer rules of `query`, and the typed readers. They also cover damaged or unreadable hives,
 * the folder and file modes, cleanup of temporary files, and several processes writing or being
 * killed at once. Most tests use the fixture's fresh temporary folder and compare whole files
 * built as `kHead`, then key sections, then `kEnd`.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iostream>
#include <random>
#include <thread>

#include "platform/registry/registry.h"
#include "tests/support/test_support.h"

using namespace keo::registry;
using keo::test::readFile;
using keo::test::ScopedEnv;
using keo::test::TempDir;
using keo::test::writeFile;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies every char of the view as one byte, so data built from `s` literals keeps its embedded
// zeros: `"a\0b\0"s` gives 4 bytes, not 1.
Bytes bytesOf(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Returns only the permission bits; masking with 07777 drops the file-type bits, so a directory
// made with 0700 compares equal to 0700u. A failed stat records a test failure but still returns
// the zeroed mode.
mode_t modeOf(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

// Exact text that every saved hive starts with: the header line, a comment line and a blank line.
// Expected files are built as this, then the key sections, then `kEnd`.
const std::string kHead =
    "Windows Registry Editor Version 5.00\n; KEO registry hive, closed by the line \"; end of hive\"\n\n";
// Last line of every saved hive. The cut-short test expects a file that lacks anything before its
// final line end to be reported as damaged.
const std::string kEnd = "; end of hive\n";

// Each test gets a new temporary directory; `folder` is a subfolder that does not exist yet, so a
// test can check that a failed open created nothing.
class RegistryTest : public ::testing::Test {
protected:
    TempDir tmp;
    // A test may reassign `folder` before its first open; `lmFile` reads it on every call, so it
    // follows the change.
    fs::path folder = tmp.path() / "reg";
    fs::path lmFile() const { return hiveFile(folder, Hive::LocalMachine); }

    // Defaults to creating the key in the LocalMachine hive. A failure is reported with the status
    // text but does not stop the test; the returned key is then not open.
    Key openKey(std::string_view path, bool create = true, Hive hive = Hive::LocalMachine) {
        Key k;
        Status s = Key::open(folder, hive, path, create, k);
        EXPECT_TRUE(s.ok()) << s.text;
        return k;
    }
};

// ------------------------------------------------------------------ names

TEST_F(RegistryTest, KeyAndValueNamesMatchWithoutRegardToCaseAndKeepTheirSpelling) {
    // The key is created with this spelling, and later opens under other spellings reuse it.
    Key k = openKey("\\software\\KEO\\Discador");
    ASSERT_TRUE(k.writeString("DialUp", "Provedor KEO"));
    ASSERT_TRUE(k.writeString("Usu\xE1rio", "joao"));  // Windows-1252 a-acute

    struct Case {
        const char* path;
        const char* value;
        const char* expected;
    };
    // Paths vary leading and trailing backslashes and letter case. The last two rows show that the
    // Windows-1252 accented letter also matches its upper-case form.
    const Case cases[] = {
        {"software\\KEO\\Discador", "Dialup", "Provedor KEO"},
        {"\\SOFTWARE\\keo\\DISCADOR\\", "DIALUP", "Provedor KEO"},
        {"Software\\Keo\\Discador\\", "dialup", "Provedor KEO"},
        {"software\\keo\\discador", "USU\xC1RIO", "joao"},  // upper-case A-acute
        {"software\\keo\\discador", "usu\xE1rio", "joao"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " / " + c.value);
        Key again;
        // `create` is false, so the key is found only if the lookup ignores case; it cannot have
        // been made anew.
        ASSERT_TRUE(Key::open(folder, Hive::LocalMachine, c.path, false, again).ok());
        std::string out;
        ASSERT_TRUE(again.readString(c.value, out).ok());
        EXPECT_EQ(out, c.expected);
        EXPECT_TRUE(again.valueExists(c.value));
    }

    // A write under another spelling updates the value and keeps the first spelling.
    Key other = openKey("SOFTWARE\\KEO\\DISCADOR", false);
    // Writes through the upper-case spelling; the file checks below show that neither the key nor
    // the value gained a second entry.
    ASSERT_TRUE(other.writeString("DIALUP", "Outro"));
    const std::string file = readFile(lmFile());
    EXPECT_THAT(file, HasSubstr("[HKEY_LOCAL_MACHINE\\software\\KEO\\Discador]\n"));
    EXPECT_THAT(file, HasSubstr("\"DialUp\"=\"Outro\"\n"));
    // No section header in the upper-case spelling, so no duplicate key was written.
    EXPECT_THAT(file, Not(HasSubstr("DISCADOR")));
    EXPECT_THAT(file, Not(HasSubstr("DIALUP")));
    EXPECT_THAT(file, HasSubstr("\"Usu\u00E1rio\"=\"joao\"\n"));  // stored as UTF-8

    // Distinct names stay distinct.
    std::string out;
    // "Dial" is a prefix of "DialUp". A missing value reads as Ok with an empty string (see also
    // the typed-reader test), so the empty result shows there is no prefix match.
    ASSERT_TRUE(k.readString("Dial", out).ok());
    EXPECT_EQ(out, "");
    EXPECT_FALSE(k.valueExists("DialUp2"));
}

TEST_F(RegistryTest, MalformedNamesAreRefused) {
    // Each path has an empty segment, from a doubled backslash, or a line end. A single leading or
    // trailing backslash is accepted elsewhere, but these are refused.
    for (const char* path : {"a\\\\b", "\\\\a", "a\\\\", "\\\\\\", "a\nb"}) {
        SCOPED_TRACE(path);
        Key k;
        Status s = Key::open(folder, Hive::LocalMachine, path, true, k);
        EXPECT_EQ(s.code, Code::BadName);
        EXPECT_FALSE(k.isOpen());
        EXPECT_FALSE(Key::exists(folder, Hive::LocalMachine, path));
    }
    // Even with `create` true, no refused open made the folder or the hive file.
    EXPECT_FALSE(fs::exists(lmFile())) << "a refused name must not write anything";

    Key k = openKey("a");
    // The length argument keeps the embedded zero; without it the name would stop at "x".
    for (std::string name : {std::string("x\ny"), std::string("x\ry"), std::string("x\0y", 3)}) {
        Status s = k.writeString(name, "v");
        EXPECT_EQ(s.code, Code::BadName);
        // Write errors begin with this fixed text followed by the value name.
        EXPECT_THAT(s.text, StartsWith("Failed to set data for '"));
    }
}

TEST_F(RegistryTest, OpenWithoutCreateOfAMissingKeyNamesItAndWritesNothing) {
    Key k;
    Status s = Key::open(folder, Hive::LocalMachine, "\\software\\KEO\\Discador", false, k);
    EXPECT_EQ(s.code, Code::KeyNotFound);
    // The error text names the path without its leading backslash.
    EXPECT_THAT(s.text, HasSubstr("software\\KEO\\Discador"));
    EXPECT_FALSE(k.isOpen());
    // A failed open without create leaves even the folder absent.
    EXPECT_FALSE(fs::exists(folder));

    openKey("software");
    s = Key::open(folder, Hive::LocalMachine, "software\\KEO", false, k);
    EXPECT_EQ(s.code, Code::KeyNotFound);
    EXPECT_TRUE(Key::exists(folder, Hive::LocalMachine, "SOFTWARE"));
    // The two hives live in separate files, so a key in one is not seen in the other.
    EXPECT_FALSE(Key::exists(folder, Hive::CurrentUser, "software")) << "hives are separate";
}

TEST_F(RegistryTest, TheRootOfAHiveIsAKeyToo) {
    // An empty path opens the hive root, and an empty value name is the default value, saved as
    // `@=`.
    Key root = openKey("");
    ASSERT_TRUE(root.writeString("", "default"));
    Key sub = openKey("\\a\\");
    EXPECT_EQ(sub.path(), "a");
    // The root section header has no backslash. Every section is followed by a blank line, and a
    // key with no values is still written.
    EXPECT_EQ(readFile(lmFile()), kHead + "[HKEY_LOCAL_MACHINE]\n@=\"default\"\n\n[HKEY_LOCAL_MACHINE\\a]\n\n" + kEnd);
    std::string out;
    // A lone backslash also names the root.
    ASSERT_TRUE(openKey("\\", false).readString("", out).ok());
    EXPECT_EQ(out, "default");
}

// ------------------------------------------------------------------ values and their .reg form

TEST_F(RegistryTest, ValueTypesRoundTripThroughTheirRegForm) {
    // `data` holds the raw bytes handed to `writeValue`, and `line` is the exact `.reg` line
    // expected for them.
    struct Case {
        const char* what;
        std::string name;
        std::uint32_t type;
        std::string data;
        std::string line;
    };
    using namespace std::string_literals;
    // 300 bytes of 0x7f and the matching `7f,7f,...` text. The expected line shows long hex is
    // saved on one line, although wrapped hex is accepted when reading.
    const std::string big(300, '\x7f');
    std::string bigHex;
    for (int i = 0; i < 300; ++i) bigHex += i ? ",7f" : "7f";
    // Quoted text is used for REG_SZ only when the data ends in one zero and has no inner zero or
    // line end; otherwise it is saved as `hex(1)`. `dword:` needs exactly 4 bytes and prints them
    // as a little-endian number, so 78 56 34 f2 becomes f2345678. Other types use `hex(n)`, with n
    // in lower-case hex.
    const Case cases[] = {
        {"plain string", "V", REG_SZ, "abc\0"s, R"("V"="abc")"},
        {"empty string", "V", REG_SZ, "\0"s, R"("V"="")"},
        {"quote and backslash escaped", "V", REG_SZ, "C:\\dir\\\"q\"\0"s, R"("V"="C:\\dir\\\"q\"")"},
        {"Windows-1252 as UTF-8", "V", REG_SZ, "S\xE3o \x80\0"s, "\"V\"=\"S\u00E3o \u20AC\""},
        {"string without its zero", "V", REG_SZ, "abc"s, R"("V"=hex(1):61,62,63)"},
        {"string with an inner zero", "V", REG_SZ, "a\0b\0"s, R"("V"=hex(1):61,00,62,00)"},
        {"string with a line end", "V", REG_SZ, "a\nb\0"s, R"("V"=hex(1):61,0a,62,00)"},
        {"string with no bytes", "V", REG_SZ, ""s, R"("V"=hex(1):)"},
        {"dword", "V", REG_DWORD, "\x0a\0\0\0"s, R"("V"=dword:0000000a)"},
        {"dword high bytes", "V", REG_DWORD, "\x78\x56\x34\xf2"s, R"("V"=dword:f2345678)"},
        {"dword of 3 bytes", "V", REG_DWORD, "\1\2\3"s, R"("V"=hex(4):01,02,03)"},
        {"binary", "EnableAutoDial", REG_BINARY, "\1\0\0\0"s, R"("EnableAutoDial"=hex:01,00,00,00)"},
        {"empty binary", "V", REG_BINARY, ""s, R"("V"=hex:)"},
        {"long binary on one line", "V", REG_BINARY, big, "\"V\"=hex:" + bigHex},
        {"expand string", "V", REG_EXPAND_SZ, "%P%\0"s, R"("V"=hex(2):25,50,25,00)"},
        {"multi string", "V", REG_MULTI_SZ, "a\0b\0\0"s, R"("V"=hex(7):61,00,62,00,00)"},
        {"type 0x0b", "V", 0x0b, "\1\2\3\4\5\6\7\x08"s, R"("V"=hex(b):01,02,03,04,05,06,07,08)"},
        {"type none", "V", REG_NONE, "\xff"s, R"("V"=hex(0):ff)"},
        {"default value", "", REG_SZ, "d\0"s, R"(@="d")"},
        {"name with quote and backslash", "a\"b\\c", REG_SZ, "x\0"s, R"("a\"b\\c"="x")"},
        {"name with Windows-1252", "Usu\xE1rio", REG_SZ, "x\0"s, "\"Usu\u00E1rio\"=\"x\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir t;
        Key k;
        // A separate temporary folder per case, so each file comparison starts from an empty hive.
        ASSERT_TRUE(Key::open(t.path(), Hive::CurrentUser, "RemoteAccess", true, k).ok());
        Bytes data = bytesOf(c.data);
        ASSERT_TRUE(k.writeValue(c.name, c.type, data.data(), data.size()).ok());
        ASSERT_TRUE(k.writeString("After", "z").ok());  // a later save must keep the value's form

        const std::string file = readFile(hiveFile(t.path(), Hive::CurrentUser));
        // The tested line comes before "After" because it was written first.
        EXPECT_EQ(file, kHead + "[HKEY_CURRENT_USER\\RemoteAccess]\n" + c.line + "\n\"After\"=\"z\"\n\n" + kEnd);

        // The sentinel type shows that `readValue` really sets the type.
        std::uint32_t type = 12345;
        Bytes back;
        ASSERT_TRUE(k.readValue(c.name, type, back).ok());
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(back, data);
    }
}

// The folder is made by hand so that the hand-written file is in place before any open.
TEST_F(RegistryTest, WhatAPersonWritesIsRead) {
    fs::create_directories(folder);
    // BOM, CR LF, comments, blank lines, a lower-case root, blanks around "=",
    // wrapped hex, upper-case digits, a repeated key header and a repeated value.
    writeFile(lmFile(),
              "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n"
              "; seeded by the provider\r\n"
              "\r\n"
              "[hkey_local_machine\\software\\KEO\\Discador]\r\n"
              "\"Usuario\" = \"maria\"\r\n"
              "   ; indented comment\r\n"
              "\"Tentativas\"=\"3\"   \r\n"
              "\"Bin\"=hex:01,02,\\\r\n"
              "  03,0A,\\\r\n"
              "  FF\r\n"
              "\"Num\"=DWORD:0000001F\r\n"
              "@=\"padr\u00E3o\"\r\n"
              "\r\n"
              "[HKEY_LOCAL_MACHINE\\Software\\keo\\discador]\r\n"
              "\"Tentativas\"=\"7\"\r\n"
              "[HKEY_LOCAL_MACHINE\\Vazio]");  // last line without a line end
    // `create` is false, so the key must come from the hand-written file.
    Key k = openKey("software\\KEO\\Discador", false);
    std::string s;
    ASSERT_TRUE(k.readString("usuario", s).ok());
    EXPECT_EQ(s, "maria");
    ASSERT_TRUE(k.readString("Tentativas", s).ok());
    EXPECT_EQ(s, "7") << "the later line of a repeated value wins, as on import";
    ASSERT_TRUE(k.readString("", s).ok());
    // The file holds UTF-8; the string read back is the Windows-1252 byte.
    EXPECT_EQ(s, "padr\xE3o");
    std::uint32_t type = 0;
    Bytes data;
    ASSERT_TRUE(k.readValue("Bin", type, data).ok());
    EXPECT_EQ(type, REG_BINARY);
    // The wrapped hex with upper-case digits joins into five bytes: 0A is 10 and FF is 255.
    EXPECT_EQ(data, (Bytes{1, 2, 3, 10, 255}));
    ASSERT_TRUE(k.readValue("Num", type, data).ok());
    EXPECT_EQ(type, REG_DWORD);
    // `DWORD:0000001F` is stored little-endian as 1f 00 00 00.
    EXPECT_EQ(data, (Bytes{0x1f, 0, 0, 0}));
    // The last header, which has no line end, still makes a key.
    EXPECT_TRUE(Key::exists(folder, Hive::LocalMachine, "vazio"));

    // The next save writes it back in the store's own form, nothing lost.
    ASSERT_TRUE(k.writeString("Senha", "").ok());
    // On save, the parents `software` and `software\KEO` get their own sections, and the two
    // Discador headers merge under the first spelling. The repeated value keeps its first place
    // but takes the later data. The BOM, CR characters and comments are dropped, and the root is
    // written in upper case.
    EXPECT_EQ(readFile(lmFile()), kHead +
                                      "[HKEY_LOCAL_MACHINE\\software]\n\n"
                                      "[HKEY_LOCAL_MACHINE\\software\\KEO]\n\n"
                                      "[HKEY_LOCAL_MACHINE\\software\\KEO\\Discador]\n"
                                      "\"Usuario\"=\"maria\"\n"
                                      "\"Tentativas\"=\"7\"\n"
                                      "\"Bin\"=hex:01,02,03,0a,ff\n"
                                      "\"Num\"=dword:0000001f\n"
                                      "@=\"padr\u00E3o\"\n"
                                      "\"Senha\"=\"\"\n\n"
                                      "[HKEY_LOCAL_MACHINE\\Vazio]\n\n" + kEnd);
}

// A null buffer reports the size needed whatever size was passed in. A buffer that is too small
// gets MoreData with the needed size, and its bytes are left untouched.
TEST_F(RegistryTest, QueryFollowsRegQueryValueExBufferRules) {
    Key k = openKey("software\\microsoft\\Internet Explorer");
    ASSERT_TRUE(k.writeString("Version", "abcd"));  // 5 bytes with the zero

    struct Case {
        const char* what;
        bool nullBuffer;
        std::uint32_t size;
        Code code;
        std::uint32_t sizeAfter;
        std::string bufferAfter;
    };
    using namespace std::string_literals;
    const Case cases[] = {
        {"null buffer asks for the size", true, 0, Code::Ok, 5, "########"},
        {"null buffer ignores the size given", true, 2, Code::Ok, 5, "########"},
        {"exact size", false, 5, Code::Ok, 5, "abcd\0###"s},
        {"larger buffer", false, 8, Code::Ok, 5, "abcd\0###"s},
        {"one byte short", false, 4, Code::MoreData, 5, "########"},
        {"no room at all", false, 0, Code::MoreData, 5, "########"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string buf(8, '#');
        std::uint32_t type = 0, size = c.size;
        // The value name is spelled differently from the one written, to show that `query` also
        // matches names without regard to case.
        Status s = k.query("VERSION", type, c.nullBuffer ? nullptr : reinterpret_cast<std::uint8_t*>(buf.data()), size);
        EXPECT_EQ(s.code, c.code) << s.text;
        EXPECT_EQ(type, REG_SZ);
        EXPECT_EQ(size, c.sizeAfter);
        EXPECT_EQ(buf, c.bufferAfter);
        if (c.code == Code::MoreData) {
            // The error text quotes the name as the caller spelled it.
            EXPECT_EQ(s.text, "Failed to get data for 'VERSION'");
        }
    }

    std::uint32_t type = 0, size = 8;
    std::uint8_t buf[8];
    // `query` reports a missing value as ValueNotFound, unlike `readString`, which returns Ok with
    // an empty string.
    Status s = k.query("Build", type, buf, size);
    EXPECT_EQ(s.code, Code::ValueNotFound);
    EXPECT_EQ(s.text, "Failed to get data for 'Build'");
}

TEST_F(RegistryTest, TypedReadersReportWrongTypesAndSizesWithTheClassicTexts) {
    Key k = openKey("Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings");
    ASSERT_TRUE(k.writeDword("EnableAutoDial", 1));
    ASSERT_TRUE(k.writeBinary("Five", reinterpret_cast<const std::uint8_t*>("\1\2\3\4\5"), 5));
    ASSERT_TRUE(k.writeBinary("Four", reinterpret_cast<const std::uint8_t*>("\1\0\0\0"), 4));
    std::vector<std::uint8_t> exp{'%', 'P', '%', 0, 'x', 0};
    ASSERT_TRUE(k.writeValue("Exp", REG_EXPAND_SZ, exp.data(), exp.size()));

    std::uint8_t buf[4] = {9, 9, 9, 9};
    std::size_t got = 77;
    // The sentinel 77 shows what `got` becomes. Reading a DWORD through `readBinary` is WrongType.
    Status s = k.readBinary("EnableAutoDial", buf, 4, got);
    EXPECT_EQ(s.code, Code::WrongType);
    EXPECT_EQ(s.text, "Invalid data type for 'EnableAutoDial'");
    // Five bytes into a four-byte buffer is MoreData, yet the text is the same "Invalid data type"
    // message.
    s = k.readBinary("Five", buf, 4, got);
    EXPECT_EQ(s.code, Code::MoreData);
    EXPECT_EQ(s.text, "Invalid data type for 'Five'");
    s = k.readBinary("Missing", buf, 4, got);
    EXPECT_EQ(s.code, Code::ValueNotFound);
    // A missing value sets `got` to zero.
    EXPECT_EQ(got, 0u);
    ASSERT_TRUE(k.readBinary("FOUR", buf, 4, got).ok());
    EXPECT_EQ(got, 4u);
    EXPECT_EQ(buf[0], 1);
    EXPECT_EQ(buf[1], 0);

    std::string str = "old";
    s = k.readString("EnableAutoDial", str);
    EXPECT_EQ(s.code, Code::WrongType);
    EXPECT_EQ(s.text, "Invalid data type for 'EnableAutoDial'");
    // `readString` also accepts REG_EXPAND_SZ. The bytes `%P%\0x\0` are read only up to the first
    // zero.
    ASSERT_TRUE(k.readString("Exp", str).ok());
    EXPECT_EQ(str, "%P%") << "text ends at the first zero";
    str = "old";
    // A missing value is not an error here; the old content is replaced with an empty string.
    ASSERT_TRUE(k.readString("Missing", str).ok());
    EXPECT_EQ(str, "");
}

TEST_F(RegistryTest, DeleteValue) {
    Key k = openKey("RemoteAccess\\Profile\\KEO");
    ASSERT_TRUE(k.writeString("AutoDialDllName", "/opt/keo/rvkdial"));
    ASSERT_TRUE(k.writeString("AutoDialFcnName", "RvkAutoDialA"));
    // Deletion matches the name without regard to case.
    ASSERT_TRUE(k.deleteValue("autodialdllname").ok());
    EXPECT_FALSE(k.valueExists("AutoDialDllName"));
    EXPECT_TRUE(k.valueExists("AutoDialFcnName"));
    const std::string before = readFile(lmFile());
    // A second delete reports ValueNotFound and leaves the file byte for byte the same.
    EXPECT_EQ(k.deleteValue("AutoDialDllName").code, Code::ValueNotFound);
    EXPECT_EQ(readFile(lmFile()), before);
    // Removing a value leaves its key in place.
    EXPECT_TRUE(Key::exists(folder, Hive::LocalMachine, "RemoteAccess\\Profile\\KEO"));
}

TEST_F(RegistryTest, AClosedKeyDoesNothing) {
    Key k = openKey("a");
    // After `close`, both reads and writes fail, and the file keeps only what `openKey` wrote.
    k.close();
    EXPECT_FALSE(k.isOpen());
    EXPECT_FALSE(k.writeString("x", "y").ok());
    std::string s;
    EXPECT_FALSE(k.readString("x", s).ok());
    EXPECT_EQ(readFile(lmFile()), kHead + "[HKEY_LOCAL_MACHINE\\a]\n\n" + kEnd);
}

// ------------------------------------------------------------------ damaged hives

TEST_F(RegistryTest, DamagedHivesAreReportedAndNeverOverwritten) {
    // `line` is the one-based line at which the damage must be reported.
    struct Case {
        const char* what;
        std::string content;
        int line;
    };
    using namespace std::string_literals;
    const std::string h = "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\a]\n";
    const Case cases[] = {
        {"empty file", "", 1},
        {"other header", "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\a]\n", 1},
        {"header cut", "Windows Registry Edi", 1},
        {"string cut", h + "\"Senha\"=\"ab", 4},
        {"key name cut", "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MA", 3},
        {"hex byte cut", h + "\"b\"=hex:01,0", 4},
        {"hex ends with a comma", h + "\"b\"=hex:01,", 4},
        {"hex continuation at the end", h + "\"b\"=hex:01,02,\\\n", 4},
        {"hex garbage", h + "\"b\"=hex:01,zz\n", 4},
        {"dword cut", h + "\"n\"=dword:0000", 4},
        {"dword garbage", h + "\"n\"=dword:0000000g\n", 4},
        {"not UTF-8", h + "\"x\"=\"ok\"\n\"y\"=\"S\xE3o\"\n", 5},
        {"NUL byte", h + "\"x\"=\"a\0b\"\n"s, 4},
        {"text outside Windows-1252", h + "\"x\"=\"\u4E2D\"\n", 4},
        {"value before any key", "Windows Registry Editor Version 5.00\n\n\"x\"=\"1\"\n", 3},
        {"key of the other hive", "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\a]\n", 3},
        {"empty key name", "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\a\\\\b]\n", 3},
        {"unknown escape", h + "\"p\"=\"C:\\Windows\"\n", 4},
        {"text after the value", h + "\"p\"=\"x\" y\n", 4},
        {"no equals sign", h + "\"p\" \"x\"\n", 4},
        {"stray line", h + "hello\n", 4},
        {"key deletion", h + "[-HKEY_LOCAL_MACHINE\\a]\n", 4},
        {"value deletion", h + "\"p\"=-\n", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir t;
        const fs::path file = hiveFile(t.path(), Hive::LocalMachine);
        Key k;
        // The key is opened before the file is replaced, so the later calls on `k` show that a
        // held key reads the file again on each call.
        ASSERT_TRUE(Key::open(t.path(), Hive::LocalMachine, "a", true, k).ok());
        writeFile(file, c.content);

        // The exact location text that every call on a damaged hive must include.
        const std::string where = file.string() + " is damaged at line " + std::to_string(c.line) + ":";
        Key again;
        Status s = Key::open(t.path(), Hive::LocalMachine, "a", false, again);
        EXPECT_EQ(s.code, Code::Damaged);
        EXPECT_THAT(s.text, HasSubstr(where));
        // `exists` answers false on a damaged hive rather than failing.
        EXPECT_FALSE(Key::exists(t.path(), Hive::LocalMachine, "a"));

        std::string str = "untouched";
        s = k.readString("x", str);
        EXPECT_EQ(s.code, Code::Damaged) << "a damaged hive must not read as an empty one";
        EXPECT_THAT(s.text, HasSubstr(where));

        s = k.writeString("Senha", "1234");
        EXPECT_EQ(s.code, Code::Damaged);
        // Write errors on a damaged hive give the usual prefix, a line end, and then the damage
        // report.
        EXPECT_THAT(s.text, StartsWith("Failed to set data for 'Senha'\n"));
        EXPECT_THAT(s.text, HasSubstr(where));
        s = Key::open(t.path(), Hive::LocalMachine, "b", true, again);
        EXPECT_EQ(s.code, Code::Damaged);
        EXPECT_THAT(s.text, StartsWith("Failed to create key b\n"));
        EXPECT_EQ(readFile(file), c.content) << "the damaged file must stay as it was";
    }
}

TEST_F(RegistryTest, ASavedHiveCutShortAnywhereIsDamaged) {
    // Builds a hive with several sections and values, so that cuts land inside headers, quoted
    // text, hex and blank lines.
    Key k = openKey("software\\KEO\\Discador");
    ASSERT_TRUE(k.writeString("Usuario", "maria"));
    ASSERT_TRUE(k.writeString("Senha", "0a0b0c"));
    const std::uint8_t on[] = {1, 0, 0, 0};
    Key ie = openKey("Internet Settings");
    ASSERT_TRUE(ie.writeBinary("EnableAutoDial", on, 4));
    const std::string whole = readFile(lmFile());
    const std::size_t firstLines = kHead.size() - 1;  // a cut within the first two lines may look like an empty hive

    // Tries every length from `firstLines` up to one byte short of the whole file. `ASSERT` stops
    // at the first cut that is not reported as damaged.
    for (std::size_t cut = firstLines; cut + 1 < whole.size(); ++cut) {
        SCOPED_TRACE("cut at byte " + std::to_string(cut));
        writeFile(lmFile(), whole.substr(0, cut));
        Key again;
        Status s = Key::open(folder, Hive::LocalMachine, "software\\KEO\\Discador", false, again);
        ASSERT_EQ(s.code, Code::Damaged) << s.text;
        ASSERT_THAT(s.text, HasSubstr(lmFile().string() + " is damaged at line "));
    }
    // Only the very last line end may go missing.
    writeFile(lmFile(), whole.substr(0, whole.size() - 1));
    std::string v;
    // With only the final line end missing, the file still reads normally.
    ASSERT_TRUE(openKey("software\\KEO\\Discador", false).readString("Usuario", v).ok());
    EXPECT_EQ(v, "maria");
}

TEST_F(RegistryTest, AnEmptyHiveIsNotDamaged) {
    fs::create_directories(folder);
    // A header line alone counts as a valid hive with no keys.
    writeFile(lmFile(), "Windows Registry Editor Version 5.00\n");
    EXPECT_TRUE(openKey("x").isOpen());
    // The next save writes the full head with its comment, and the end line.
    EXPECT_EQ(readFile(lmFile()), kHead + "[HKEY_LOCAL_MACHINE\\x]\n\n" + kEnd);
}

TEST_F(RegistryTest, AnUnreadableHiveIsAnIoError) {
    // A directory at the hive's path makes reading fail whatever the permissions, so this is an Io
    // error, not damage.
    fs::create_directories(lmFile());  // unreadable even for root
    Key k;
    Status s = Key::open(folder, Hive::LocalMachine, "a", false, k);
    EXPECT_EQ(s.code, Code::Io);
    EXPECT_THAT(s.text, HasSubstr(lmFile().string()));
    s = Key::open(folder, Hive::LocalMachine, "a", true, k);
    EXPECT_EQ(s.code, Code::Io);
    // The create form adds "Failed to create key a" and a line end before the Io report.
    EXPECT_THAT(s.text, StartsWith("Failed to create key a\n"));
    // The failed opens left the directory where it was.
    EXPECT_TRUE(fs::is_directory(lmFile()));
}

TEST_F(RegistryTest, AWriteRefusedFailsWithTheClassicTextAndChangesNothing) {
    Key k = openKey("software\\KEO\\Discador");
    ASSERT_TRUE(k.writeString("Senha", "00"));
    const std::string before = readFile(lmFile());
    // A lock that cannot be taken refuses every write, whoever runs the test.
    fs::remove(folder / ".lock");
    // With a directory where the lock file should be, the lock cannot be taken, so every write
    // fails.
    fs::create_directory(folder / ".lock");
    Status s = k.writeString("Senha", "0102");
    EXPECT_EQ(s.code, Code::Io);
    EXPECT_THAT(s.text, StartsWith("Failed to set data for 'Senha'\n"));
    // The refused write left the hive file unchanged.
    EXPECT_EQ(readFile(lmFile()), before);
    std::string v;
    ASSERT_TRUE(k.readString("Senha", v).ok()) << "reads need no lock";
    EXPECT_EQ(v, "00");
}

// ------------------------------------------------------------------ files, folder, modes

TEST(RegistryFolder, ComesFromTheEnvironment) {
    {
        // KEO_REGISTRY_DIR takes precedence over XDG_CONFIG_HOME.
        ScopedEnv a("KEO_REGISTRY_DIR", "/srv/keo/reg");
        ScopedEnv b("XDG_CONFIG_HOME", "/x");
        EXPECT_EQ(defaultFolder(), fs::path("/srv/keo/reg"));
    }
    {
        // With KEO_REGISTRY_DIR unset, the folder is `keo/registry` under XDG_CONFIG_HOME.
        ScopedEnv a("KEO_REGISTRY_DIR", std::nullopt);
        ScopedEnv b("XDG_CONFIG_HOME", "/cfg");
        EXPECT_EQ(defaultFolder(), fs::path("/cfg/keo/registry"));
    }
    {
        // An empty KEO_REGISTRY_DIR counts as unset, and with no XDG_CONFIG_HOME the folder falls
        // back to `.config/keo/registry` under HOME.
        ScopedEnv a("KEO_REGISTRY_DIR", "");
        ScopedEnv b("XDG_CONFIG_HOME", std::nullopt);
        ScopedEnv c("HOME", "/home/ana");
        EXPECT_EQ(defaultFolder(), fs::path("/home/ana/.config/keo/registry"));
    }
    // Each hive file is named after its root key with a `.reg` suffix.
    EXPECT_EQ(hiveFile("/r", Hive::LocalMachine), fs::path("/r/HKEY_LOCAL_MACHINE.reg"));
    EXPECT_EQ(hiveFile("/r", Hive::CurrentUser), fs::path("/r/HKEY_CURRENT_USER.reg"));
}

TEST(RegistryFolder, TheDefaultFolderIsUsedByTheShortForms) {
    TempDir t;
    // The overloads without a folder use `defaultFolder()`, so pointing the variable at a
    // temporary folder keeps this test away from real settings.
    ScopedEnv e("KEO_REGISTRY_DIR", (t.path() / "r").string());
    Key k;
    ASSERT_TRUE(Key::open(Hive::CurrentUser, "RemoteAccess", true, k).ok());
    ASSERT_TRUE(k.writeString("InternetProfile", "KEO").ok());
    EXPECT_TRUE(Key::exists(Hive::CurrentUser, "remoteaccess"));
    EXPECT_THAT(readFile(t.path() / "r" / "HKEY_CURRENT_USER.reg"), HasSubstr("\"InternetProfile\"=\"KEO\""));
}

TEST_F(RegistryTest, FolderAndFilesArePrivateAndExistingModesAreKept) {
    // A nested path whose folders do not exist yet, so the store must create them; the parent
    // `keo` is checked as well.
    folder = tmp.path() / "config" / "keo" / "registry";
    Key k = openKey("software\\KEO\\Discador");
    ASSERT_TRUE(k.writeString("Senha", "0a0b"));
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(folder.parent_path()), 0700u);
    EXPECT_EQ(modeOf(lmFile()), 0600u);
    // The lock file is created private too.
    EXPECT_EQ(modeOf(folder / ".lock"), 0600u);

    // A provider's machine-wide hive readable by all stays so; the folder keeps its mode.
    ASSERT_EQ(::chmod(lmFile().c_str(), 0644), 0);
    // The hive and folder are opened up by hand, to check that the next save keeps their modes.
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    ASSERT_TRUE(k.writeString("Senha", "0c0d"));
    EXPECT_EQ(modeOf(lmFile()), 0644u);
    EXPECT_EQ(modeOf(folder), 0755u);
}

TEST_F(RegistryTest, TemporaryFilesOfADeadWriterAreCleanedAndNoneAreLeft) {
    Key k = openKey("a");
    // A leftover whose name has the temporary-file pattern: "." plus the hive file name plus
    // ".tmp-" and a suffix.
    writeFile(folder / ".HKEY_LOCAL_MACHINE.reg.tmp-dead01", "half a hive");
    ASSERT_TRUE(k.writeString("x", "1"));
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    // After one write, only the lock and the hive remain.
    EXPECT_EQ(names, (std::vector<std::string>{".lock", "HKEY_LOCAL_MACHINE.reg"}));
}

// ------------------------------------------------------------------ several processes

// Runs `body` in a child process and returns its pid; the child's exit status
// is 0 when body returned true.
template <class F>
pid_t spawn(F body) {
    // `_exit` ends the child without running exit handlers or flushing the state it copied from
    // the parent.
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(body() ? 0 : 1);
    return pid;
}

TEST_F(RegistryTest, ConcurrentWritersFromSeveralProcessesAllSurvive) {
    // Eight processes each write 25 times, each to its own value name.
    constexpr int kProcs = 8;
    constexpr int kWrites = 25;
    // Start barrier: each child blocks in `read` until every write end is closed and `read`
    // returns 0. Each child must first close its own copy of the write end, or it would keep the
    // pipe open and wait forever.
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    std::vector<pid_t> kids;
    for (int p = 0; p < kProcs; ++p) {
        kids.push_back(spawn([&, p] {
            ::close(go[1]);
            char c;
            // A non-zero result means bytes arrived or the read failed, not the expected end of
            // file.
            if (::read(go[0], &c, 1) != 0) return false;  // wait for the start
            for (int i = 0; i < kWrites; ++i) {
                Key k;
                // The key is opened again for every write, so the opens race with the other
                // processes' saves.
                if (!Key::open(folder, Hive::LocalMachine, "\\software\\KEO\\Discador", true, k)) return false;
                if (!k.writeString("P" + std::to_string(p), std::to_string(p) + "-" + std::to_string(i))) return false;
            }
            return true;
        }));
        // `fork` returns -1 on failure.
        ASSERT_GT(kids.back(), 0);
    }
    ::close(go[0]);
    ::close(go[1]);  // all start together

    // Meanwhile every read sees a whole hive.
    int reads = 0, badReads = 0;
    std::vector<int> status(kProcs, -1);
    std::vector<bool> reaped(kProcs, false);
    // Loops until all children are reaped, doing one read-only open per pass.
    for (int running = kProcs; running > 0;) {
        for (int p = 0; p < kProcs; ++p) {
            int st = 0;
            if (!reaped[p] && ::waitpid(kids[p], &st, WNOHANG) == kids[p]) {
                reaped[p] = true;
                status[p] = st;
                --running;
            }
        }
        Key k;
        Status s = Key::open(folder, Hive::LocalMachine, "software\\KEO\\Discador", false, k);
        // KeyNotFound is accepted because no writer may have saved yet. Every bad read is counted,
        // but only the first three are printed.
        if (s.code != Code::Ok && s.code != Code::KeyNotFound && badReads++ < 3) ADD_FAILURE() << s.text;
        ++reads;
    }
    EXPECT_EQ(badReads, 0) << "of " << reads << " reads";
    Key k = openKey("software\\KEO\\Discador", false);
    for (int p = 0; p < kProcs; ++p) {
        // Each writer must have exited normally with status 0.
        EXPECT_TRUE(WIFEXITED(status[p]) && WEXITSTATUS(status[p]) == 0) << "writer " << p << " failed: " << status[p];
        std::string v;
        // The lower-case name also checks case-blind lookup of values written by other processes.
        ASSERT_TRUE(k.readString("p" + std::to_string(p), v).ok());
        // The last write of each process must be the one that survives; for process 3 that is
        // "3-24".
        EXPECT_EQ(v, std::to_string(p) + "-" + std::to_string(kWrites - 1)) << "writes of process " << p << " lost";
    }
}

TEST_F(RegistryTest, AWriterKilledAtAnyMomentLeavesTheOldOrTheNewHive) {
    // Another key with bulky data makes each save long enough to be cut in all its stages.
    Key keep = openKey("keep");
    // 64 KiB of bytes i*7, truncated to 8 bits, so the data has a fixed pattern that can be
    // compared later.
    Bytes bulk(64 * 1024);
    for (std::size_t i = 0; i < bulk.size(); ++i) bulk[i] = static_cast<std::uint8_t>(i * 7);
    ASSERT_TRUE(keep.writeBinary("Bulk", bulk.data(), bulk.size()));
    Key k = openKey("software\\KEO\\Discador");
    ASSERT_TRUE(k.writeString("Senha", "start"));

    // Kill moments spread over about three saves, however fast this machine saves.
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(k.writeString("Senha", "start"));
    // Times five saves. The span is 3 times the average save in microseconds, at least 1: if five
    // saves take 1000 us, the average is 200 and the span is 600.
    const auto span = std::max<long>(
        1, 3 * std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count() / 5);
    // A fixed seed, so the sleep lengths repeat from run to run.
    std::mt19937 rng(20240601);
    std::string previous = "start";
    int changed = 0, leftTemps = 0;
    constexpr int kRounds = 200;
    for (int round = 0; round < kRounds; ++round) {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const std::string prefix = "r" + std::to_string(round) + "-";
        // The child opens the key without create, signals that it is ready, then writes forever
        // with a prefix for this round; it returns only if something fails.
        pid_t pid = spawn([&] {
            ::close(ready[0]);
            Key w;
            if (!Key::open(folder, Hive::LocalMachine, "software\\KEO\\Discador", false, w)) return false;
            if (::write(ready[1], "x", 1) != 1) return false;
            for (int i = 0;; ++i)
                if (!w.writeString("Senha", prefix + std::to_string(i))) return false;
        });
        ASSERT_GT(pid, 0);
        ::close(ready[1]);
        char c;
        // Waiting for the ready byte makes sure the kill comes after the child has opened the key.
        ASSERT_EQ(::read(ready[0], &c, 1), 1);
        ::close(ready[0]);
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % span));  // a random moment, not a wait
        ::kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // If the writer was not killed by the signal, one of its calls failed and it returned on
        // its own.
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself: " << status;

        // Counts the temporary files the killed writer left. Leftovers are allowed here; the final
        // check shows that the next save removes them.
        for (const auto& e : fs::directory_iterator(folder))
            if (e.path().filename().string().starts_with(".HKEY_LOCAL_MACHINE.reg.tmp-")) ++leftTemps;

        Key r;
        Status s = Key::open(folder, Hive::LocalMachine, "software\\KEO\\Discador", false, r);
        // After every kill, the hive must still read as whole.
        ASSERT_TRUE(s.ok()) << "round " << round << ": " << s.text;
        std::string v;
        ASSERT_TRUE(r.readString("Senha", v).ok());
        // The value is either the previous one or one written by this round's writer, never a mix.
        if (v != previous) {
            ASSERT_THAT(v, StartsWith(prefix)) << "round " << round;
            ++changed;
            previous = v;
        }
        std::uint32_t type = 0;
        Bytes back;
        // The bulky value in another key must survive every rewrite unchanged.
        ASSERT_TRUE(keep.readValue("Bulk", type, back).ok());
        ASSERT_EQ(back, bulk) << "round " << round;
    }
    // Prints measurements only; nothing here is asserted.
    std::cout << "[ figures  ] one save takes about " << span / 3 << " us; " << kRounds << " writers killed; the value moved on in " << changed
              << " rounds; a half-written temporary file was left " << leftTemps << " times\n";
    ASSERT_TRUE(k.writeString("Senha", "end"));
    // After one save by a live writer, no temporary file remains.
    for (const auto& e : fs::directory_iterator(folder))
        EXPECT_FALSE(e.path().filename().string().starts_with(".HKEY_LOCAL_MACHINE.reg.tmp-")) << e.path();
}

}  // namespace
