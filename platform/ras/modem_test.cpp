// The serial-modem device: its pieces, and whole dials through the service,
// keo-link talking to a modem emulator on a pseudo-terminal and handing the
// line to the pppd stand-in script.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "platform/ras/modem.h"
#include "platform/ras/modem_emulator.h"
#include "platform/ras/ras.h"
#include "platform/ras/ras_test_reports.h"
#include "test_support.h"

using namespace keo::ras;
using namespace keo::ras::dialtest;
using keo::test::readFile;
using keo::test::ScopedEnv;
using keo::test::TempDir;
using keo::test::waitUntil;
using keo::test::writeFile;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;
using detail::ModemResult;

namespace {

// The states of a dial that ends before the modem connects: the port opens and the device connect
// starts, then the dial is disconnected. Modem result codes, a dial timeout, a hang-up while
// dialling, failed init strings and a stale lock that is cleared all end this way.
const std::vector<std::uint32_t> kFailsDialling = {RASCS_OpenPort, RASCS_PortOpened, RASCS_ConnectDevice,
                                                   RASCS_Disconnected};
// The modem connected and authentication began, so the failure came from pppd before
// RASCS_Connected was reached.
const std::vector<std::uint32_t> kFailsInPpp = {RASCS_OpenPort,        RASCS_PortOpened,          RASCS_ConnectDevice,
                                                RASCS_DeviceConnected, RASCS_AllDevicesConnected, RASCS_Authenticate,
                                                RASCS_Disconnected};
// The dial ends straight after OpenPort. A bad port, a held lock, a refused number or a missing
// pppd stops it before anything reaches the modem, which is why the tests that use this also
// expect the emulator to have heard no command.
const std::vector<std::uint32_t> kFailsAtOnce = {RASCS_OpenPort, RASCS_Disconnected};

// Copies kConnectSequence and appends one state. connectThen(RASCS_Disconnected) is therefore a
// dial that reached Connected and then ended.
std::vector<std::uint32_t> connectThen(std::uint32_t last) {
    auto s = kConnectSequence;
    s.push_back(last);
    return s;
}

// A linear search, used when polling the emulator's list of heard commands.
bool contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// Splits only on '\n', because the report file the script writes has one record per line. A
// trailing newline makes no empty last line, since the loop stops once start reaches the size. So
// "a\nb\n" gives {"a","b"}, "a\n\nb" gives {"a","","b"}, and empty text gives no lines.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        auto nl = text.find('\n', start);
        // When no newline is left, the rest of the text becomes the last line.
        lines.push_back(text.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    return lines;
}

}  // namespace

// ---- pieces ------------------------------------------------------------------

TEST(ModemPieces, ResultLines) {
    struct Case {
        const char* line;
        ModemResult result;
    };
    // The table pins the rules. Surrounding spaces and letter case don't matter. CONNECT may carry
    // a suffix after a space, but CONNECTED is not a connect. Both NO DIALTONE spellings give one
    // result. The modem echoing our own commands, near-misses such as "0K?" and the empty line all
    // give None.
    const Case cases[] = {
        {"OK", ModemResult::Ok},
        {" ok ", ModemResult::Ok},
        {"CONNECT", ModemResult::Connect},
        {"CONNECT 33600", ModemResult::Connect},
        {"CONNECT 115200/ARQ/V34/LAPM/V42BIS", ModemResult::Connect},
        {"CONNECTED", ModemResult::None},
        {"BUSY", ModemResult::Busy},
        {"NO CARRIER", ModemResult::NoCarrier},
        {"NO ANSWER", ModemResult::NoAnswer},
        {"NO DIALTONE", ModemResult::NoDialTone},
        {"NO DIAL TONE", ModemResult::NoDialTone},
        {"ERROR", ModemResult::Error},
        {"RING", ModemResult::Ring},
        {"ATDT30031234", ModemResult::None},  // our own command, echoed
        {"ATZ", ModemResult::None},
        {"0K?", ModemResult::None},
        {"", ModemResult::None},
    };
    // Streaming the line into the failure message lets a failing row name itself.
    for (const auto& c : cases) EXPECT_EQ(detail::classifyResult(c.line), c.result) << c.line;
}

TEST(ModemPieces, LinesEndAtCrLfOrBothAndSurviveBeingCutUp) {
    // The splitter keeps an unfinished piece between feed calls and appends each finished line to
    // the vector it is given. CR, LF or both end a line, and blank lines are never reported. So
    // "ATZ\r\r\n" yields only "ATZ".
    detail::LineSplitter split;
    std::vector<std::string> got;
    split.feed("ATZ\r\r\nOK\r\n", got);
    // The leading "\n" follows the previous chunk's "\r\n" and makes no line, and "\n\r" ends BUSY
    // once. "NO CAR" has no ending yet, so it is held back and not reported.
    split.feed("\nBUSY\n\rNO CAR", got);
    EXPECT_EQ(got, (std::vector<std::string>{"ATZ", "OK", "BUSY"}));
    // "RIER\r" completes the held "NO CARRIER"; the line of two spaces that follows is not
    // reported.
    split.feed("RIER\r  \r\n", got);
    split.feed(std::string(2000, '~'), got);  // noise without a line end is dropped whole
    // The leading "\r" ends the dropped noise without producing a line, so the next report is
    // "CONNECT 9600" on its own.
    split.feed("\rCONNECT 9600\r", got);
    EXPECT_EQ(got, (std::vector<std::string>{"ATZ", "OK", "BUSY", "NO CARRIER", "CONNECT 9600"}));
}

// dialCommand returns the command only on success; otherwise it leaves it empty and fills why. A
// leading T or P in either case picks tone or pulse, and no letter means tone. Spaces, parentheses
// and dashes are dropped, while digits, ',', '*', '#' and 'W' pass through. Anything else (';', a
// CR, 'A'), or a number with nothing after its letter, is refused.
TEST(ModemPieces, DialCommand) {
    struct Case {
        const char* number;
        const char* command;  // nullptr: refused
    };
    const Case cases[] = {
        {"T30031234", "ATDT30031234"},
        {"P30031234", "ATDP30031234"},
        {"t0,021130031234", "ATDT0,021130031234"},
        {"30031234", "ATDT30031234"},           // no letter: tone
        {"T (11) 3003-1234", "ATDT1130031234"},  // formatting dropped
        {"T*70W123#", "ATDT*70W123#"},
        {"T123;ATS0=1", nullptr},  // would leave the modem answering calls
        {"T123\rATH1", nullptr},
        {"T12A", nullptr},
        {"T", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        std::string why;
        auto cmd = detail::dialCommand(c.number, why);
        if (c.command) {
            ASSERT_TRUE(cmd) << c.number << ": " << why;
            EXPECT_EQ(*cmd, c.command);
        } else {
            EXPECT_FALSE(cmd) << c.number;
            // A refusal must carry a reason, because the whole dial logs it, as in "a modem would
            // not dial: ';'" further down.
            EXPECT_FALSE(why.empty());
        }
    }
}

// Every result is a double-quoted word. A quote or backslash gets a backslash before it, and
// control bytes become three-digit octal escapes, so "\n1" turns into \012 followed by a plain 1.
// Bytes above 0x7F, spaces, '#' and single quotes pass unchanged, and an empty password gives "".
TEST(PppdPieces, PasswordLineIsOneQuotedWordForPppd) {
    struct Case {
        std::string password;
        std::string line;
    };
    const Case cases[] = {
        {"segredo", "password \"segredo\"\n"},
        {"com espa\xE7o", "password \"com espa\xE7o\"\n"},
        {"a\"b\\c", "password \"a\\\"b\\\\c\"\n"},
        {"x # y 'z'", "password \"x # y 'z'\"\n"},
        {std::string("l\n1\x01", 4), "password \"l\\0121\\001\"\n"},  // a digit after an escape stays a digit
        {"", "password \"\"\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(detail::pppdPasswordLine(c.password), c.line);
}

// The order is: device, speed, crtscts or nocrtscts from hardwareFlow, "modem", "nodetach". Then
// "user <name>" and "file <path>" follow only when they are non-empty. Last come the pppdOptions
// words, split on runs of whitespace, with double quotes joining "KEO Provedor" into one argument
// with its quotes removed.
TEST(PppdPieces, ArgumentsCarryUserAndOptionsFileThenTheEntrysOptions) {
    detail::ModemSettings m;
    m.speed = 57600;
    m.hardwareFlow = false;
    m.pppdOptions = "defaultroute  connect-delay 500 remotename \"KEO Provedor\" ";
    EXPECT_EQ(detail::pppdArguments("/dev/ttyS1", m, "ana", "/run/x.pppd"),
              (std::vector<std::string>{"/dev/ttyS1", "57600", "nocrtscts", "modem", "nodetach", "user", "ana", "file",
                                        "/run/x.pppd", "defaultroute", "connect-delay", "500", "remotename",
                                        "KEO Provedor"}));
    // A fresh ModemSettings gives the defaults: speed 115200 and hardware flow on.
    m = detail::ModemSettings();
    m.pppdOptions = "";
    EXPECT_EQ(detail::pppdArguments("/dev/ttyS0", m, "", ""),
              (std::vector<std::string>{"/dev/ttyS0", "115200", "crtscts", "modem", "nodetach"}));
}

// Only the listed pppd messages are recognised. Failures may carry trailing text, as "E=691"
// shows, and the address lines may have extra spaces. Anything else, including "primary DNS
// address" and a bare "Sent", is Other with an empty value.
TEST(PppdPieces, OutputLines) {
    using K = detail::PppdLine::Kind;
    struct Case {
        const char* line;
        K kind;
        std::string value;
    };
    const Case cases[] = {
        {"Using interface ppp0", K::Interface, "ppp0"},
        {"PAP authentication succeeded", K::AuthSucceeded, ""},
        {"CHAP authentication succeeded", K::AuthSucceeded, ""},
        {"PAP authentication failed", K::AuthFailed, ""},
        {"CHAP authentication failed: E=691", K::AuthFailed, ""},
        {"local  IP address 10.0.0.2", K::LocalAddress, "10.0.0.2"},
        {"remote IP address 10.64.64.64", K::RemoteAddress, "10.64.64.64"},
        {"primary   DNS address 10.0.0.53", K::Other, ""},
        {"Connect: ppp0 <--> /dev/ttyS0", K::Other, ""},
        {"Sent", K::Other, ""},
    };
    for (const auto& c : cases) {
        auto l = detail::classifyPppdLine(c.line);
        EXPECT_EQ(l.kind, c.kind) << c.line;
        EXPECT_EQ(l.value, c.value) << c.line;
    }
    // The totals line fills sent and received instead of value.
    auto totals = detail::classifyPppdLine("Sent 64970 bytes, received 6048 bytes.");
    EXPECT_EQ(totals.kind, K::Totals);
    EXPECT_EQ(totals.sent, 64970);
    EXPECT_EQ(totals.received, 6048);
}

TEST(PppdPieces, ExitMeaningsAndInterfaceCounters) {
    // These phrases are what the dial log quotes next to pppd's exit status, as
    // PppdFailuresBeforeTheLinkIsUp shows.
    EXPECT_EQ(detail::pppdExitMeaning(16), "the modem hung up");
    EXPECT_EQ(detail::pppdExitMeaning(19), "the peer refused our login");
    EXPECT_EQ(detail::pppdExitMeaning(4), "the kernel has no PPP support");
    EXPECT_EQ(detail::pppdExitMeaning(99), "an unknown status");

    // Text in the /proc/net/dev layout: two header lines, then "name:" and eight receive columns
    // followed by the transmit columns. The first receive column and the first transmit column are
    // the byte counts.
    const std::string dev =
        "Inter-|   Receive                                                |  Transmit\n"
        " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs drop fifo colls "
        "carrier compressed\n"
        "    lo:  123456     100    0    0    0     0          0         0   123456     100    0    0    0     0 "
        "      0          0\n"
        "  ppp0:    5678      12    0    0    0     0          0         0     1234      10    0    0    0     0 "
        "      0          0\n";
    // The pair is (received bytes, sent bytes): ppp0's row gives 5678 received and 1234 sent, and
    // lo's row is skipped.
    auto c = detail::netDevCounters(dev, "ppp0");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->first, 5678);
    EXPECT_EQ(c->second, 1234);
    EXPECT_FALSE(detail::netDevCounters(dev, "ppp1"));
    // A row with too few columns gives nothing rather than partial counts; an interface with no
    // row gives nothing too.
    EXPECT_FALSE(detail::netDevCounters("  ppp0: 1 2 3\n", "ppp0"));
}

// findEntry reads the INI phonebook named by path. A Device path makes the entry a modem, and keys
// that are absent take defaults. An out-of-range value still returns SUCCESS but fills problem. A
// COM1 device is refused outright.
TEST(ModemEntries, SettingsDefaultsAndProblems) {
    TempDir tmp;
    const auto pb = tmp / "phonebook.ini";
    writeFile(pb,
              "[Padrao]\nDevice=/dev/ttyS0\n"
              "[Completa]\nDevice=/dev/ttyUSB0\nSpeed=57600\nFlowControl=none\nInit2=AT&F E0\nInit=ATZ\n"
              "Init9=ATM0\nDialTimeout=90\nInitTimeout=2.5\nPppd=/opt/ppp/pppd\nPppdOptions=\n"
              "[Ruim]\nDevice=/dev/ttyS0\nSpeed=12345\nFlowControl=talvez\n"
              "[Tempo]\nDevice=/dev/ttyS0\nDialTimeout=0\n"
              "[Windows]\nDevice=COM1\n");
    detail::PhonebookEntry e;
    ASSERT_EQ(detail::findEntry(pb, "Padrao", e), SUCCESS);
    EXPECT_TRUE(e.modem);
    EXPECT_EQ(e.device, "/dev/ttyS0");
    EXPECT_EQ(e.modemSettings.speed, 115200);
    EXPECT_TRUE(e.modemSettings.hardwareFlow);
    EXPECT_EQ(e.modemSettings.init, std::vector<std::string>{"ATZ"});
    EXPECT_EQ(e.modemSettings.dialTimeout, 60);
    EXPECT_EQ(e.modemSettings.pppd, "/usr/sbin/pppd");
    EXPECT_EQ(e.modemSettings.pppdOptions, "noipdefault defaultroute usepeerdns");
    EXPECT_EQ(e.modemSettings.problem, "");

    // Section names match regardless of case: "completa" finds [Completa].
    ASSERT_EQ(detail::findEntry(pb, "completa", e), SUCCESS);
    EXPECT_EQ(e.modemSettings.speed, 57600);
    EXPECT_FALSE(e.modemSettings.hardwareFlow);
    // Init2 comes before Init in the file, yet the list starts with Init, so the order comes from
    // the key numbers and not from file position.
    EXPECT_EQ(e.modemSettings.init, (std::vector<std::string>{"ATZ", "AT&F E0", "ATM0"}));  // Init, Init1..Init9
    EXPECT_EQ(e.modemSettings.dialTimeout, 90);
    EXPECT_EQ(e.modemSettings.initTimeout, 2.5);
    EXPECT_EQ(e.modemSettings.pppd, "/opt/ppp/pppd");
    EXPECT_EQ(e.modemSettings.pppdOptions, "");  // present but empty: no extra options

    ASSERT_EQ(detail::findEntry(pb, "Ruim", e), SUCCESS);
    // The problem text quotes the offending key and value, here "Speed=12345"; FlowControl=talvez
    // is in the same section and is not checked here.
    EXPECT_THAT(e.modemSettings.problem, HasSubstr("Speed=12345"));
    ASSERT_EQ(detail::findEntry(pb, "Tempo", e), SUCCESS);
    EXPECT_THAT(e.modemSettings.problem, HasSubstr("DialTimeout=0"));
    EXPECT_EQ(detail::findEntry(pb, "Windows", e), ERROR_DEVICETYPE_DOES_NOT_EXIST);
}

// ---- UUCP lock -------------------------------------------------------------------

TEST(PortLock, NamesAndContents) {
    // The name is "LCK.." plus the path after /dev/ with '/' turned into '_'. A path outside /dev
    // keeps only its last component, so /srv/modem gives LCK..modem.
    EXPECT_EQ(detail::lockFileName("/dev/ttyS0"), "LCK..ttyS0");
    EXPECT_EQ(detail::lockFileName("/dev/pts/3"), "LCK..pts_3");
    EXPECT_EQ(detail::lockFileName("/dev/serial/by-id/usb-x"), "LCK..serial_by-id_usb-x");
    EXPECT_EQ(detail::lockFileName("/srv/modem"), "LCK..modem");
    // The content is the pid right-aligned in ten characters plus a newline. lockOwner reads that
    // form, bare digits, or four raw bytes of a binary integer. It gives 0 for empty text,
    // non-numbers and two numbers.
    EXPECT_EQ(detail::lockContent(4242), "      4242\n");
    EXPECT_EQ(detail::lockOwner("      4242\n"), 4242);
    EXPECT_EQ(detail::lockOwner("4242"), 4242);
    std::int32_t binary = 777;
    // The four bytes of an int32 in host order, the binary lock layout.
    EXPECT_EQ(detail::lockOwner(std::string(reinterpret_cast<const char*>(&binary), 4)), 777);
    EXPECT_EQ(detail::lockOwner(""), 0);
    EXPECT_EQ(detail::lockOwner("lixo\n"), 0);
    EXPECT_EQ(detail::lockOwner("12 34\n"), 0);
}

TEST(PortLock, TakesFreesAndRespectsOtherProcesses) {
    TempDir tmp;
    const auto lockFile = tmp / "LCK..ttyS0";
    std::string detail;
    {
        // The inner block ends the lock's lifetime before the check that the file has gone.
        detail::PortLock lock;
        ASSERT_EQ(lock.acquire(tmp.path(), "/dev/ttyS0", detail), detail::PortLock::Result::Locked) << detail;
        EXPECT_EQ(readFile(lockFile), detail::lockContent(::getpid()));
        struct stat st {};
        ASSERT_EQ(::stat(lockFile.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0644u);  // others must read whose it is
        // Exactly one entry is left in the folder: the lock itself.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.path()), {}), 1);  // no temporary left
    }
    EXPECT_FALSE(std::filesystem::exists(lockFile));  // freed when the holder goes

    // A live process's lock (pid 1 always runs).
    writeFile(lockFile, detail::lockContent(1));
    // A lock naming a live process gives Busy. The detail names that process, and the file is left
    // as it was.
    detail::PortLock lock;
    EXPECT_EQ(lock.acquire(tmp.path(), "/dev/ttyS0", detail), detail::PortLock::Result::Busy);
    EXPECT_THAT(detail, HasSubstr("process 1"));
    EXPECT_EQ(readFile(lockFile), detail::lockContent(1));

    // A lock of a process that has gone, or naming none, is stale.
    pid_t child = ::fork();
    // The child exits at once and is reaped, so its pid names a process that no longer exists.
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    // Both a dead owner and unreadable content count as stale: the file is overwritten with our
    // pid. release between rounds lets the next acquire start from an unheld lock.
    for (const std::string& stale : {detail::lockContent(child), std::string("lixo\n")}) {
        writeFile(lockFile, stale);
        ASSERT_EQ(lock.acquire(tmp.path(), "/dev/ttyS0", detail), detail::PortLock::Result::Locked) << detail;
        EXPECT_EQ(readFile(lockFile), detail::lockContent(::getpid()));
        lock.release();
    }

    // Released only while it names us: a lock another program has taken stays.
    ASSERT_EQ(lock.acquire(tmp.path(), "/dev/ttyS0", detail), detail::PortLock::Result::Locked);
    // Another pid is written over our lock after acquiring; release reads the owner first and
    // removes the file only if it still names this process.
    writeFile(lockFile, detail::lockContent(1));
    lock.release();
    EXPECT_EQ(readFile(lockFile), detail::lockContent(1));
    ::unlink(lockFile.c_str());

    // A lock folder that does not exist gives NoFolder, and nothing is held afterwards.
    EXPECT_EQ(lock.acquire(tmp / "nada", "/dev/ttyS0", detail), detail::PortLock::Result::NoFolder);
    EXPECT_FALSE(lock.held());
}

// The lock passes to a child: handOverInChild rewrites the file with the child's pid, and handedTo
// tells the parent's lock which pid to expect. reclaim takes the file back if it names that child
// or is gone, and refuses if another live process now owns it.
TEST(PortLock, HandedToAChildAndTakenBack) {
    TempDir tmp;
    const auto lockFile = tmp / "LCK..pts_7";
    std::string detail;
    detail::PortLock lock;
    ASSERT_EQ(lock.acquire(tmp.path(), "/dev/pts/7", detail), detail::PortLock::Result::Locked);

    // The child names itself, as pppd needs to take the lock as its own.
    const std::string path = lock.path();
    pid_t child = ::fork();
    if (child == 0) {
        detail::PortLock::handOverInChild(path.c_str());
        ::_exit(0);
    }
    ::waitpid(child, nullptr, 0);
    // This must come after the child has rewritten the file, so that the parent's lock knows the
    // child's pid is a legitimate owner.
    lock.handedTo(child);
    EXPECT_EQ(readFile(lockFile), detail::lockContent(child));
    ASSERT_TRUE(lock.reclaim(detail)) << detail;
    EXPECT_EQ(readFile(lockFile), detail::lockContent(::getpid()));

    // pppd removes its lock on the way out: it is made anew.
    lock.handedTo(child);
    ::unlink(lockFile.c_str());
    ASSERT_TRUE(lock.reclaim(detail)) << detail;
    EXPECT_EQ(readFile(lockFile), detail::lockContent(::getpid()));

    // Another program took the port meanwhile: it is theirs.
    lock.handedTo(child);
    // Process 1 now owns the file. reclaim fails and names it, and the release that follows leaves
    // the file alone because it does not name us.
    writeFile(lockFile, detail::lockContent(1));
    EXPECT_FALSE(lock.reclaim(detail));
    EXPECT_THAT(detail, HasSubstr("process 1"));
    lock.release();
    EXPECT_EQ(readFile(lockFile), detail::lockContent(1));
}

// ---- whole dials ----------------------------------------------------------------

class ModemDialTest : public ::testing::Test {
protected:
    // Members are built in declaration order, so tmp exists before the ScopedEnv members below use
    // its path. They point the phonebook, runtime folder, lock folder and the script's report file
    // into it.
    TempDir tmp;
    ScopedEnv phonebook{"KEO_PHONEBOOK", (tmp / "phonebook.ini").string()};
    ScopedEnv runtime{"XDG_RUNTIME_DIR", (tmp / "run").string()};
    ScopedEnv lockDir{"KEO_LOCK_DIR", (tmp / "lock").string()};
    // The script run as pppd writes its "arg:", "secret...", "signal:" and "stalling:" lines to
    // this file, and the tests read them back.
    ScopedEnv report{"PPPD_STANDIN_REPORT", (tmp / "report").string()};
    std::unique_ptr<ModemEmulator> modem;
    const std::string password = "Senha-Secreta-77";

    // The runtime folder is private (0700) and the lock folder readable by others (0755). The
    // "keo-ras" subfolder inside run is left for the dial to create.
    void SetUp() override {
        ::mkdir((tmp / "run").c_str(), 0700);
        ::mkdir((tmp / "lock").c_str(), 0755);
    }
    // Any connection a failed test left up is hung up here, so it cannot hold the port or show in
    // a later EnumConnections.
    void TearDown() override {
        std::vector<Connection> conns;
        EnumConnections(conns, 1000);
        for (auto& c : conns) HangUp(c.handle);
    }

    void startModem(ModemEmulatorConfig cfg = {}) {
        modem = std::make_unique<ModemEmulator>(cfg);
        std::string error;
        ASSERT_TRUE(modem->start(error)) << error;
    }
    // The script in the source tree goes into Pppd=, so pppd is never really run.
    static std::string standin() { return (keo::test::sourceDir() / "platform" / "ras" / "pppd_standin.sh").string(); }
    // [Modem] on the emulator with the pppd stand-in; `extra` lines follow.
    void writeEntry(const std::string& extra = "", const std::string& device = "") {
        // An empty device selects the emulator's pseudo-terminal. InitTimeout=1 keeps the init
        // waits short unless a test sets its own value.
        writeFile(tmp / "phonebook.ini", "[Modem]\nDevice=" + (device.empty() ? modem->devicePath() : device) +
                                             "\nPppd=" + standin() + "\nInitTimeout=1\n" + extra);
    }
    ConnHandle dial(const std::string& number, const std::shared_ptr<Reports>& reports) {
        ConnHandle h = 0;
        // Dial returns at once with a handle. The states arrive later in reports, which is why
        // callers wait on them.
        EXPECT_EQ(Dial({"Modem", number, "ana", password}, Reports::into(reports), h), SUCCESS);
        EXPECT_NE(h, 0u);
        return h;
    }
    // Dials and waits for the end of the dial; the reports it made.
    std::vector<Report> dialToEnd(const std::string& number, ConnHandle* handle = nullptr) {
        auto reports = std::make_shared<Reports>();
        ConnHandle h = dial(number, reports);
        if (handle) *handle = h;
        // Waits up to 30 s for the final state; on timeout the message shows how many states had
        // arrived.
        EXPECT_TRUE(reports->waitFor(RASCS_Disconnected, 30s)) << statesOf(reports->snapshot()).size();
        return reports->snapshot();
    }
    std::filesystem::path folder() const { return tmp / "run" / "keo-ras"; }
    // Each handle has its own log file in the runtime folder; logFileName maps the handle to its
    // name.
    std::string logOf(ConnHandle h) const { return readFile(folder() / detail::logFileName(h)); }
    std::vector<std::string> filesIn(const std::filesystem::path& dir) const {
        std::vector<std::string> names;
        std::error_code ec;
        for (auto& e : std::filesystem::directory_iterator(dir, ec)) names.push_back(e.path().filename());
        return names;
    }
    std::string lockFile() const {
        // The name comes from the resolved path, because pppd is given the resolved device
        // (args[0] is compared with realpath below), so the lock belongs to that name too.
        char* real = ::realpath(modem->devicePath().c_str(), nullptr);
        std::string name = detail::lockFileName(real ? real : "");
        std::free(real);
        return (tmp / "lock" / name).string();
    }
    // Nothing of the dial is left: no record, no password file, no lock.
    void expectAllFreed() {
        for (const auto& f : filesIn(folder())) EXPECT_THAT(f, HasSubstr(".log")) << "left behind";
        EXPECT_TRUE(filesIn(tmp / "lock").empty());
        std::vector<Connection> conns;
        EXPECT_EQ(EnumConnections(conns, 10), SUCCESS);
        EXPECT_TRUE(conns.empty());
    }
};

// Each configured number makes the emulator give one result. The "silent" number never answers, so
// DialTimeout=1 expires. NO CARRIER maps to the same code as NO ANSWER.
TEST_F(ModemDialTest, ModemResultsGiveTheirDisconnectionCodes) {
    ModemEmulatorConfig cfg;
    cfg.dialSeconds = 0.05;
    cfg.busy = "2222";
    cfg.noAnswer = "3333";
    cfg.noCarrier = "4444";
    cfg.noDialTone = "5555";
    cfg.noDialTone2 = "6666";
    cfg.error = "7777";
    cfg.silent = "8888";
    startModem(cfg);
    writeEntry("Init=ATZ\nInit2=AT&F E0 V1\nDialTimeout=1\n");
    struct Case {
        const char* number;
        std::uint32_t error;
        const char* logged;
    };
    const Case cases[] = {
        {"T2222", ERROR_LINE_BUSY, "modem: BUSY"},
        {"T3333", ERROR_NO_ANSWER, "modem: NO ANSWER"},
        {"P4444", ERROR_NO_ANSWER, "modem: NO CARRIER"},
        {"T0,0215555", ERROR_NO_DIALTONE, "modem: NO DIALTONE"},
        {"T6666", ERROR_NO_DIALTONE, "modem: NO DIAL TONE"},
        {"T7777", ERROR_FROM_DEVICE, "modem: ERROR"},
        {"T8888", ERROR_NO_ANSWER, "no result within 1 s of dialling"},
    };
    // The emulator keeps every command across dials, so heard marks where the current dial's
    // commands begin.
    std::size_t heard = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        ConnHandle h = 0;
        auto got = dialToEnd(c.number, &h);
        EXPECT_EQ(statesOf(got), kFailsDialling);
        EXPECT_EQ(got.back(), Report(RASCS_Disconnected, c.error));
        EXPECT_THAT(logOf(h), HasSubstr(c.logged));
        // Reset, the init string, then the dial as the number's letter asks.
        auto cmds = modem->commands();
        // At least ATZ, Init2 and the dial. Commands after them, such as ATH0, may follow and are
        // skipped by moving heard to the end.
        ASSERT_GE(cmds.size(), heard + 3);
        EXPECT_EQ(cmds[heard], "ATZ");
        EXPECT_EQ(cmds[heard + 1], "AT&F E0 V1");
        std::string number = c.number;
        // The number's own letter follows "ATD": "T0,0215555" is sent as ATDT0,0215555 and "P4444"
        // as ATDP4444.
        EXPECT_EQ(cmds[heard + 2], "ATD" + number);
        heard = cmds.size();
        expectAllFreed();
    }
    // The dial that timed out was stopped and the modem put on hook.
    EXPECT_EQ(modem->commands().back(), "ATH0");
}

TEST_F(ModemDialTest, BusyThenConnectedEndToEndAndHungUpFromAnotherProgram) {
    ModemEmulatorConfig cfg;
    cfg.dialSeconds = 0.05;
    cfg.busy = "30031234";
    startModem(cfg);
    writeEntry("Init=ATZ\nInit2=AT&F E0\nPppdOptions=noipdefault defaultroute\n");

    // The first number is the emulator's busy one; the second is not, so it connects.
    auto busy = dialToEnd("T30031234");
    EXPECT_EQ(busy.back(), Report(RASCS_Disconnected, ERROR_LINE_BUSY));

    auto reports = std::make_shared<Reports>();
    ConnHandle h = dial("T30035678", reports);
    ASSERT_TRUE(reports->waitFor(RASCS_Connected, 30s));
    EXPECT_EQ(statesOf(reports->snapshot()), kConnectSequence);

    Connection c;
    ASSERT_EQ(GetConnectStatus(h, c), SUCCESS);
    EXPECT_EQ(c.state, RASCS_Connected);
    EXPECT_EQ(c.deviceType, "modem");
    EXPECT_EQ(c.deviceName, modem->devicePath());
    EXPECT_EQ(c.phoneNumber, "T30035678");
    EXPECT_TRUE(modem->online());

    // pppd got the line by its name, the user and the options file; never the password.
    const std::string rep = readFile(tmp / "report");
    std::vector<std::string> args;
    for (const auto& l : linesOf(rep))
        if (l.rfind("arg: ", 0) == 0) args.push_back(l.substr(5));
    // Nine is the device, the six fixed arguments, "file" and its path.
    ASSERT_GE(args.size(), 9u);
    char* real = ::realpath(modem->devicePath().c_str(), nullptr);
    EXPECT_EQ(args[0], real);
    std::free(real);
    EXPECT_EQ(std::vector<std::string>(args.begin() + 1, args.begin() + 7),
              (std::vector<std::string>{"115200", "crtscts", "modem", "nodetach", "user", "ana"}));
    EXPECT_EQ(args[7], "file");
    // Everything after the options file path is the entry's PppdOptions, in order.
    EXPECT_EQ(std::vector<std::string>(args.begin() + 9, args.end()),
              (std::vector<std::string>{"noipdefault", "defaultroute"}));
    for (const auto& a : args) EXPECT_THAT(a, Not(HasSubstr(password)));
    // It could read the password from its private file while the login lasted.
    EXPECT_THAT(rep, HasSubstr("secret-mode: 600\n"));
    EXPECT_THAT(rep, HasSubstr("secret: password \"" + password + "\"\n"));
    EXPECT_THAT(rep, HasSubstr("secret-removed: yes\n"));
    // args[8] is the options file's path; it must no longer exist.
    EXPECT_FALSE(std::filesystem::exists(args[8]));

    // pppd holds the port lock as its own while it runs.
    const pid_t owner = detail::lockOwner(readFile(lockFile()));
    ASSERT_GT(owner, 0);
    EXPECT_NE(owner, c.pid);
    EXPECT_THAT(readFile("/proc/" + std::to_string(owner) + "/cmdline"), HasSubstr("pppd_standin.sh"));
    // The password must not appear in the command line or environment of either the holder or
    // pppd.
    for (pid_t p : {static_cast<pid_t>(c.pid), owner}) {
        const std::string proc = "/proc/" + std::to_string(p);
        EXPECT_EQ(readFile(proc + "/cmdline").find(password), std::string::npos);
        EXPECT_EQ(readFile(proc + "/environ").find(password), std::string::npos);
    }

    // Another program hangs up: the dialer hears 631.
    const auto dialer = keo::test::binDir() / "keo-dial";
    // keo-dial runs as a separate process and hangs up the entry by name, so the disconnect comes
    // from outside this test's handle.
    ASSERT_EQ(std::system(("'" + dialer.string() + "' Modem /disconnect > /dev/null").c_str()), 0);
    ASSERT_TRUE(reports->waitFor(RASCS_Disconnected, 20s));
    EXPECT_EQ(reports->snapshot().back(), Report(RASCS_Disconnected, ERROR_USER_DISCONNECTION));
    EXPECT_FALSE(holderRunning(h));
    EXPECT_EQ(GetConnectStatus(h, c), ERROR_INVALID_HANDLE);
    // The hang-up ended pppd with SIGTERM, as the script's report records.
    EXPECT_THAT(readFile(tmp / "report"), HasSubstr("signal: TERM"));
    // The modem took no notice of DTR (as with AT&D0): the escape and ATH0 did it.
    auto cmds = modem->commands();
    ASSERT_GE(cmds.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(cmds.end() - 2, cmds.end()), (std::vector<std::string>{"+++", "ATH0"}));
    EXPECT_FALSE(modem->online());
    expectAllFreed();

    // The log: private, one line per event, no password.
    const auto logFile = folder() / detail::logFileName(h);
    struct stat st {};
    ASSERT_EQ(::stat(logFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string log = readFile(logFile);
    EXPECT_EQ(log.find(password), std::string::npos);
    // Only the presence of each event is checked, not their order. The totals come from the "Sent
    // ... received ..." line the script prints.
    for (const char* event : {"port locked", "sent: ATDT30035678", "modem: CONNECT 33600", "starting ",
                              "pppd: PAP authentication succeeded", "hung up by the user", "dropping DTR",
                              "sent: +++", "modem on hook", "Sent 1234 bytes, received 5678 bytes",
                              "disconnected: error 631"})
        EXPECT_THAT(log, HasSubstr(event));
}

// Each case varies the modem's echo, its line endings and its answer delay, and sets the exit
// status the script gives once the link is up. Every case must end as ERROR_DISCONNECTION, with
// that status named in the log.
TEST_F(ModemDialTest, EchoLineEndsAndSlowAnswersThenTheLineDrops) {
    struct Case {
        bool echo;
        const char* lineEnd;
        double delay;
        const char* pppdExit;
    };
    const Case cases[] = {
        {true, "\r\n", 0, "16"},   // the modem hung up
        {false, "\r", 0, "15"},    // the peer stopped answering
        {true, "\n", 0.3, "0"},    // the peer ended the link
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("echo ") + (c.echo ? "on" : "off") + ", exit " + c.pppdExit);
        ModemEmulatorConfig cfg;
        cfg.dialSeconds = 0.05;
        cfg.echo = c.echo;
        cfg.lineEnd = c.lineEnd;
        cfg.answerDelay = c.delay;
        startModem(cfg);
        writeEntry(std::string("InitTimeout=2\nPppdOptions=standin-up=0 standin-exit=") + c.pppdExit + "\n");
        ConnHandle h = 0;
        auto got = dialToEnd("T1234", &h);
        EXPECT_EQ(statesOf(got), connectThen(RASCS_Disconnected));
        EXPECT_EQ(got.back().second, ERROR_DISCONNECTION);
        EXPECT_THAT(logOf(h), HasSubstr(std::string("the line dropped: pppd ended with status ") + c.pppdExit));
        Connection conn;
        EXPECT_EQ(GetConnectStatus(h, conn), ERROR_INVALID_HANDLE);
        expectAllFreed();
        // Destroying the emulator lets the next case start a fresh one with its own settings.
        modem.reset();
    }
}

// An authentication failure, or pppd exiting with 19, gives ERROR_AUTHENTICATION_FAILURE. Other
// early exits give ERROR_DISCONNECTION. The log names the status and its meaning but never the
// password.
TEST_F(ModemDialTest, PppdFailuresBeforeTheLinkIsUp) {
    ModemEmulatorConfig cfg;
    cfg.dialSeconds = 0.05;
    startModem(cfg);
    struct Case {
        const char* options;
        std::uint32_t error;
        const char* logged;
    };
    const Case cases[] = {
        {"standin-auth=fail", ERROR_AUTHENTICATION_FAILURE, "pppd: PAP authentication failed"},
        {"standin-early=19", ERROR_AUTHENTICATION_FAILURE, "status 19 (the peer refused our login)"},
        {"standin-early=10", ERROR_DISCONNECTION, "status 10 (the PPP negotiation failed) before the connection"},
        {"standin-early=4", ERROR_DISCONNECTION, "status 4 (the kernel has no PPP support)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        writeEntry(std::string("PppdOptions=") + c.options + "\n");
        ConnHandle h = 0;
        auto got = dialToEnd("T1234", &h);
        EXPECT_EQ(statesOf(got), kFailsInPpp);
        EXPECT_EQ(got.back().second, c.error);
        EXPECT_THAT(logOf(h), HasSubstr(c.logged));
        EXPECT_EQ(logOf(h).find(password), std::string::npos);
        expectAllFreed();
    }
}

TEST_F(ModemDialTest, MissingPppdIsNamedAndNoCallIsMade) {
    startModem();
    // Pppd points at a file that does not exist in tmp. This is checked before the port is used,
    // so the emulator hears no command.
    writeFile(tmp / "phonebook.ini", "[Modem]\nDevice=" + modem->devicePath() + "\nPppd=" + (tmp / "sem-pppd").string() + "\n");
    ConnHandle h = 0;
    auto got = dialToEnd("T1234", &h);
    EXPECT_EQ(statesOf(got), kFailsAtOnce);
    EXPECT_EQ(got.back().second, ERROR_DISCONNECTION);
    EXPECT_THAT(logOf(h), HasSubstr("pppd not found or not runnable at " + (tmp / "sem-pppd").string()));
    EXPECT_TRUE(modem->commands().empty());
    expectAllFreed();
}

TEST_F(ModemDialTest, ByteCountersFollowTheInterfaceWhileUp) {
    ModemEmulatorConfig cfg;
    cfg.dialSeconds = 0.05;
    startModem(cfg);
    // The stand-in names the loopback interface, which does count bytes here.
    writeEntry("PppdOptions=standin-iface=lo standin-up=30\n");
    auto reports = std::make_shared<Reports>();
    ConnHandle h = dial("T1234", reports);
    ASSERT_TRUE(reports->waitFor(RASCS_Connected, 30s));
    // Twenty UDP datagrams of 512 bytes go to loopback port 9. That is 10240 payload bytes, plus
    // headers, and lo counts every one both as sent and as received, so both totals pass 10000.
    int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(9);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const char payload[512] = {};
    for (int i = 0; i < 20; ++i) ::sendto(s, payload, sizeof payload, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    ::close(s);
    Connection c;
    // Polls the connection status until both counters pass 10000; on timeout the message shows the
    // last counts seen.
    EXPECT_TRUE(waitUntil([&] { return GetConnectStatus(h, c) == SUCCESS && c.bytesIn > 10000 && c.bytesOut > 10000; },
                          10s))
        << c.bytesIn << " " << c.bytesOut;
    EXPECT_EQ(HangUp(h), SUCCESS);
    EXPECT_FALSE(holderRunning(h));
    expectAllFreed();
}

// ATZ is sent at most twice. If the modem answers neither, the dial fails with
// ERROR_PORT_OR_DEVICE and never reaches the init strings. busy="*" makes every number busy, so a
// modem that does answer ends as ERROR_LINE_BUSY. The 0.4 s delay stays within InitTimeout=1, so
// one ATZ is enough.
TEST_F(ModemDialTest, InitStringsRetriedOnceThenTheModemIsGivenUp) {
    using Mode = ModemEmulatorConfig::Mode;
    struct Case {
        const char* name;
        int ignoreFirst;
        Mode mode;
        double delay;
        std::uint32_t error;
        std::vector<std::string> heard;
    };
    const Case cases[] = {
        {"first ATZ lost", 1, Mode::Normal, 0, ERROR_LINE_BUSY, {"ATZ", "ATZ", "AT&K3", "ATDT2222"}},
        {"slow but answering", 0, Mode::Normal, 0.4, ERROR_LINE_BUSY, {"ATZ", "AT&K3", "ATDT2222"}},
        {"deaf", 2, Mode::Normal, 0, ERROR_PORT_OR_DEVICE, {"ATZ", "ATZ"}},
        {"garbage", 0, Mode::Garbage, 0, ERROR_PORT_OR_DEVICE, {"ATZ", "ATZ"}},
        {"dead", 0, Mode::Silent, 0, ERROR_PORT_OR_DEVICE, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModemEmulatorConfig cfg;
        cfg.dialSeconds = 0.05;
        cfg.busy = "*";
        cfg.ignoreFirst = c.ignoreFirst;
        cfg.mode = c.mode;
        cfg.answerDelay = c.delay;
        startModem(cfg);
        writeEntry("Init=ATZ\nInit1=AT&K3\n");
        ConnHandle h = 0;
        auto got = dialToEnd("T2222", &h);
        EXPECT_EQ(statesOf(got), kFailsDialling);
        EXPECT_EQ(got.back().second, c.error);
        EXPECT_EQ(modem->commands(), c.heard);
        // Only the give-up cases log that the modem did not answer ATZ.
        if (c.error == ERROR_PORT_OR_DEVICE) {
            EXPECT_THAT(logOf(h), HasSubstr("the modem does not answer ATZ"));
        }
        expectAllFreed();
        modem.reset();
    }

    // An init string the modem refuses ends the dial at once.
    ModemEmulatorConfig cfg;
    // The emulator answers ERROR to AT&K3, so the dial stops before ATDT is sent.
    cfg.errorOn = "&K3";
    startModem(cfg);
    writeEntry("Init=ATZ\nInit1=AT&K3\n");
    ConnHandle h = 0;
    auto got = dialToEnd("T2222", &h);
    EXPECT_EQ(got.back(), Report(RASCS_Disconnected, ERROR_FROM_DEVICE));
    EXPECT_EQ(modem->commands(), (std::vector<std::string>{"ATZ", "AT&K3"}));
    EXPECT_THAT(logOf(h), HasSubstr("the modem answered ERROR to AT&K3"));
}

// A path that does not exist, a non-serial device, and a number with a ';' on the emulator's own
// device all end at once. Nothing reaches the modem.
TEST_F(ModemDialTest, PortsThatCannotBeUsed) {
    ModemEmulatorConfig cfg;
    cfg.dialSeconds = 0.05;
    cfg.busy = "*";
    startModem(cfg);
    struct Case {
        std::string device;
        std::string number;
        std::uint32_t error;
        std::string logged;
    };
    const Case cases[] = {
        {(tmp / "ttyS9").string(), "T1", ERROR_PORT_NOT_AVAILABLE, "cannot open the port " + (tmp / "ttyS9").string()},
        {"/dev/null", "T1", ERROR_PORT_NOT_AVAILABLE, "/dev/null is not a serial port"},
        {"", "T1;ATS0=1", ERROR_INVALID_PARAMETER, "a modem would not dial: ';'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device + " " + c.number);
        writeEntry("", c.device);
        ConnHandle h = 0;
        auto got = dialToEnd(c.number, &h);
        EXPECT_EQ(statesOf(got), kFailsAtOnce);
        EXPECT_EQ(got.back().second, c.error);
        EXPECT_THAT(logOf(h), HasSubstr(c.logged));
        expectAllFreed();
    }
    EXPECT_TRUE(modem->commands().empty());

    // Locked by a live program: busy port, its lock untouched.
    writeEntry();
    writeFile(lockFile(), detail::lockContent(1));
    ConnHandle h = 0;
    auto got = dialToEnd("T1", &h);
    EXPECT_EQ(statesOf(got), kFailsAtOnce);
    // A live owner gives ERROR_PORT_ALREADY_OPEN, and its lock is left untouched.
    EXPECT_EQ(got.back().second, ERROR_PORT_ALREADY_OPEN);
    EXPECT_THAT(logOf(h), HasSubstr("the port is locked by process 1"));
    EXPECT_EQ(readFile(lockFile()), detail::lockContent(1));
    EXPECT_TRUE(modem->commands().empty());

    // The lock of a program that has gone is removed and the dial goes on.
    pid_t child = ::fork();
    // A reaped child's pid names no process, so its lock is stale and the dial continues until the
    // modem reports busy.
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    writeFile(lockFile(), detail::lockContent(child));
    got = dialToEnd("T1", &h);
    EXPECT_EQ(statesOf(got), kFailsDialling);
    EXPECT_EQ(got.back().second, ERROR_LINE_BUSY);
    expectAllFreed();
}

TEST_F(ModemDialTest, HangUpWhileDiallingStopsTheCall) {
    ModemEmulatorConfig cfg;
    // With DialTimeout=120, only the hang-up can end this dial. The wait for ATDT1234 ensures the
    // hang-up comes while dialling.
    cfg.silent = "*";  // rings for ever
    startModem(cfg);
    writeEntry("DialTimeout=120\n");
    auto reports = std::make_shared<Reports>();
    ConnHandle h = dial("T1234", reports);
    ASSERT_TRUE(waitUntil([&] { return contains(modem->commands(), "ATDT1234"); }, 20s));
    const auto dialer = keo::test::binDir() / "keo-dial";
    ASSERT_EQ(std::system(("'" + dialer.string() + "' Modem /disconnect > /dev/null").c_str()), 0);
    ASSERT_TRUE(reports->waitFor(RASCS_Disconnected, 20s));
    EXPECT_EQ(statesOf(reports->snapshot()), kFailsDialling);
    EXPECT_EQ(reports->snapshot().back().second, ERROR_USER_DISCONNECTION);
    // Stopping a dial that is in progress ends with the modem put on hook.
    EXPECT_EQ(modem->commands().back(), "ATH0");
    EXPECT_FALSE(holderRunning(h));
    expectAllFreed();
}

// The script stalls before the login and reports its pid on a "stalling: " line, so the password
// file still exists when the holder is killed.
TEST_F(ModemDialTest, KilledHolderLeavesNeitherPppdNorThePasswordFile) {
    ModemEmulatorConfig cfg;
    cfg.dialSeconds = 0.05;
    startModem(cfg);
    writeEntry("PppdOptions=standin-stall=30\n");
    auto reports = std::make_shared<Reports>();
    ConnHandle h = dial("T1234", reports);
    std::string stalled;
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const auto& l : linesOf(readFile(tmp / "report")))
                if (l.rfind("stalling: ", 0) == 0) stalled = l.substr(10);
            return !stalled.empty();
        },
        20s));
    // The pid follows the ten characters of "stalling: ".
    const pid_t pppd = std::stoi(stalled);
    const auto secret = folder() / detail::secretFileName(h);
    EXPECT_TRUE(std::filesystem::exists(secret));  // the login has not happened yet

    Connection c;
    ASSERT_EQ(GetConnectStatus(h, c), SUCCESS);
    // c.pid is the holder. SIGKILL gives it no chance to run its own cleanup, so ending pppd and
    // removing the secret file must happen some other way.
    ASSERT_EQ(::kill(static_cast<pid_t>(c.pid), SIGKILL), 0);
    ASSERT_TRUE(reports->waitFor(RASCS_Disconnected, 20s));
    EXPECT_EQ(reports->snapshot().back(), Report(RASCS_Disconnected, ERROR_PORT_DISCONNECTED));
    EXPECT_TRUE(waitUntil(
        [&] {
            // A process that has exited but is not yet reaped shows state Z, and that counts as
            // ended.
            auto p = detail::readProc(pppd);
            return !p || p->state == 'Z';
        },
        10s));
    EXPECT_THAT(readFile(tmp / "report"), HasSubstr("signal: TERM"));
    // Whoever finds the connection gone clears what the holder left.
    EXPECT_EQ(GetConnectStatus(h, c), ERROR_INVALID_HANDLE);
    // The failed status lookup is what the secret file's absence is checked against.
    EXPECT_FALSE(std::filesystem::exists(secret));
}
