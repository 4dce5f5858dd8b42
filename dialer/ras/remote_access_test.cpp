// The dialer's remote-access layer on the real service (keo-link, simulated line).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <memory>
#include <mutex>

#include "dialer/ras/ras_layer.h"
#include "platform/ras/ras.h"
#include "platform/text/cp1252.h"
#include "test_support.h"

using namespace keo::dialer;
namespace ras = keo::ras;
using keo::test::ScopedEnv;
using keo::test::TempDir;
using keo::test::waitUntil;
using keo::test::writeFile;
using namespace std::chrono_literals;

namespace {

// Expected texts with accented letters are written here in UTF-8 and converted, so they compare
// byte for byte with the CP1252 texts the layer reports.
std::string cp1252(const char* utf8) { return keo::text::utf8ToCp1252(utf8).value(); }

using Line = std::pair<std::int32_t, std::string>;

// Collects every report as a (code, text) line under a mutex, because the sink may be called on a
// thread other than the test's. Tests share it through a shared_ptr, and each StatusSink copy
// keeps it alive.
struct Sink {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<Line> lines;
    std::function<void(std::int32_t)> onReport;  // runs inside the sink, before the line is stored

    static StatusSink into(const std::shared_ptr<Sink>& s) {
        return [s](std::int32_t code, const std::string& text) {
            // The hook runs before the lock is taken, so a hook that asks the layer for its state
            // does not do so while the sink's mutex is held.
            if (s->onReport) s->onReport(code);
            std::lock_guard<std::mutex> lock(s->mutex);
            s->lines.emplace_back(code, text);
            s->cv.notify_all();
        };
    }
    std::vector<Line> snapshot() {
        std::lock_guard<std::mutex> lock(mutex);
        return lines;
    }
    bool waitFor(std::int32_t code, std::chrono::milliseconds timeout = 20s) {
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate scans all stored lines, so a code reported before the wait began still
        // counts. It returns false only when the timeout (20 s by default) runs out.
        return cv.wait_for(lock, timeout, [&] {
            for (auto& l : lines)
                if (l.first == code) return true;
            return false;
        });
    }
};

// Another program's connection, dialled straight through the service.
ras::ConnHandle dialElsewhere(const std::string& number = "T30035678") {
    std::mutex m;
    std::condition_variable cv;
    // Held in a shared_ptr that the callback captures by value, so a notification that arrives
    // after this function returns never touches a dead local.
    auto connected = std::make_shared<std::atomic<bool>>(false);
    ras::ConnHandle h = 0;
    // Dials through the service directly, not through the layer, so the layer sees a connection
    // that is not its own.
    EXPECT_EQ(ras::Dial({"KEO Discagem", number, "demo", "keo2000"},
                        [connected](std::uint32_t state, std::uint32_t) {
                            if (state == ras::RASCS_Connected) *connected = true;
                        },
                        h),
              ras::SUCCESS);
    EXPECT_TRUE(waitUntil([&] { return connected->load(); }, 20s));
    return h;
}

// Counts with room for 1000 connections, far above the 13 the tests open, so the count is never
// cut short.
std::size_t connectionCount() {
    std::vector<ras::Connection> conns;
    EXPECT_EQ(ras::EnumConnections(conns, 1000), ras::SUCCESS);
    return conns.size();
}

}  // namespace

TEST(DialStatusText, StatesGiveTheirTexts) {
    const std::string failure = "falha de conexao";
    // Each state without a text of its own maps to either an empty text or the generic failure
    // text. 8193 is absent because its text depends on the error, which the next test covers.
    const std::pair<std::uint32_t, std::string> table[] = {
        {0, ""},
        {1, ""},
        {2, ""},
        {3, cp1252("Verificando usuário e senha")},
        {4, ""},
        {5, ""},
        {6, ""},
        {7, failure},
        {8, failure},
        {9, failure},
        {10, ""},
        {11, failure},
        {12, failure},
        {13, failure},
        {14, cp1252("Usuário aceito")},
        {15, failure},
        {16, "Esperando modem"},
        {17, failure},
        {18, ""},
        {19, ""},
        {20, failure},
        {21, ""},
        {22, ""},
        {23, ""},
        {24, failure},
        {4095, failure},
        {4096, failure},
        {4097, ""},
        {4098, failure},
        {4099, "Verifique sua senha"},
        {4100, failure},
        {8192, "Conectado"},
        {8194, failure},
        {0xFFFFFFFFu, failure},
    };
    for (const auto& [state, text] : table) {
        EXPECT_EQ(DialStatusText(state, 0), text) << state;
        // Outside the disconnected state the error code is not looked at.
        EXPECT_EQ(DialStatusText(state, 676), text) << state;
    }
}

TEST(DialStatusText, DisconnectionsCarryTheirReason) {
    // Only the listed errors have a reason text. Any other error, including 0 and the largest
    // 32-bit value, gets "discagem falhou" with the number in decimal; 619, for example, gives
    // "(619)".
    const std::pair<std::uint32_t, std::string> table[] = {
        {631, cp1252("Desconectado: usuário desconectou")},
        {676, cp1252("Desconectado: número está ocupado")},
        {678, cp1252("Desconectado: chamada não atendida")},
        {680, cp1252("Desconectado: não reconheceu tom de discar")},
        {691, cp1252("Desconectado: não reconheceu usuário")},
        {0, "Desconectado: discagem falhou (0)"},
        {633, "Desconectado: discagem falhou (633)"},
        {619, "Desconectado: discagem falhou (619)"},
        {4294967295u, "Desconectado: discagem falhou (4294967295)"},
    };
    for (const auto& [error, text] : table) EXPECT_EQ(DialStatusText(8193, error), text) << error;
}

// Members are initialised in declaration order, so the phonebook, runtime folder and simulation
// time-scale variables are set before the layer is built. The entry "KEO Discagem" lists 30031234
// as busy, so dialling "T30031234" ends with the busy reason.
class RemoteAccessTest : public ::testing::Test {
protected:
    TempDir tmp;
    ScopedEnv phonebook{"KEO_PHONEBOOK", (tmp / "phonebook.ini").string()};
    ScopedEnv runtime{"XDG_RUNTIME_DIR", (tmp / "run").string()};
    ScopedEnv scale{"KEO_SIM_TIMESCALE", std::string("0.01")};
    RasRemoteAccess layer;

    void SetUp() override {
        ::mkdir((tmp / "run").c_str(), 0700);
        writeFile(tmp / "phonebook.ini",
                  "[KEO Discagem]\nUser=demo\nPassword=keo2000\nBusy=30031234\n\n[KEO Alternativa]\n");
    }
    // Hangs up every connection left on the service, so one test's connections (up to 13 below)
    // cannot make ConnectionActive true in the next.
    void TearDown() override {
        std::vector<ras::Connection> conns;
        ras::EnumConnections(conns, 1000);
        for (auto& c : conns) ras::HangUp(c.handle);
    }
};

TEST_F(RemoteAccessTest, EveryNotificationReachesTheSinkEmptyTextsIncluded) {
    auto sink = std::make_shared<Sink>();
    ASSERT_TRUE(layer.DialEntry("KEO Discagem", "demo", "keo2000", "T30035678", Sink::into(sink)));
    ASSERT_TRUE(sink->waitFor(8192));
    // States with an empty text are in the expected list too, which shows that every notification
    // is forwarded, not only those with a text.
    const std::vector<Line> expected = {
        {0, ""},  {1, ""},  {2, ""},  {3, cp1252("Verificando usuário e senha")},
        {4, ""},  {5, ""},  {14, cp1252("Usuário aceito")},
        {18, ""}, {8192, "Conectado"},
    };
    EXPECT_EQ(sink->snapshot(), expected);
    EXPECT_TRUE(layer.OwnConnectionUp());
    EXPECT_TRUE(layer.ConnectionActive());

    layer.HangUp();
    EXPECT_FALSE(layer.OwnConnectionUp());
    EXPECT_FALSE(layer.ConnectionActive());
    EXPECT_EQ(sink->snapshot().size(), expected.size());  // hanging up is not reported
}

TEST_F(RemoteAccessTest, DisconnectionIsHungUpBeforeItIsReported) {
    auto sink = std::make_shared<Sink>();
    std::atomic<int> ownUpAtDisconnect{-1};
    // Records OwnConnectionUp at the moment 8193 reaches the sink. The value starts at -1, so a
    // report that never arrives cannot pass for 0.
    sink->onReport = [&](std::int32_t code) {
        if (code == 8193) ownUpAtDisconnect = layer.OwnConnectionUp() ? 1 : 0;
    };
    ASSERT_TRUE(layer.DialEntry("KEO Discagem", "demo", "keo2000", "T30031234", Sink::into(sink)));
    ASSERT_TRUE(sink->waitFor(8193));
    auto lines = sink->snapshot();
    EXPECT_EQ(lines.back(), Line(8193, cp1252("Desconectado: número está ocupado")));
    EXPECT_EQ(ownUpAtDisconnect, 0);
    EXPECT_FALSE(layer.OwnConnectionUp());
    EXPECT_FALSE(layer.ConnectionActive());
    // The notifier has cleared the handle, so HangUp now acts on every
    // connection of the machine.
    ras::ConnHandle other = dialElsewhere();
    layer.HangUp();
    ras::Connection c;
    // The other program's handle is invalid afterwards, which proves the hang-up reached a
    // connection the layer did not dial.
    EXPECT_EQ(ras::GetConnectStatus(other, c), ras::ERROR_INVALID_HANDLE);

    // A refused login, reported the same way.
    auto sink2 = std::make_shared<Sink>();
    // The wrong password "errada" is refused, and the refusal arrives as 8193 with the reason for
    // an unrecognised user.
    ASSERT_TRUE(layer.DialEntry("KEO Discagem", "demo", "errada", "T30035678", Sink::into(sink2)));
    ASSERT_TRUE(sink2->waitFor(8193));
    EXPECT_EQ(sink2->snapshot().back(), Line(8193, cp1252("Desconectado: não reconheceu usuário")));
    EXPECT_FALSE(layer.OwnConnectionUp());
}

TEST_F(RemoteAccessTest, MissingEntryGivesOneReportWithTheNameTwice) {
    // A name containing a slash is treated as missing, like an unknown name. The single report has
    // code 0, the dialer's own, and names the entry twice.
    for (const std::string name : {"KEO Nada", "KEO/Discagem"}) {
        auto sink = std::make_shared<Sink>();
        EXPECT_FALSE(layer.DialEntry(name, "demo", "keo2000", "T30035678", Sink::into(sink)));
        const std::vector<Line> expected = {
            {0, "Nao foi encontrada uma entrada de dial-up denominada " + name +
                    ". Crie uma nova conexao denominada " + name + " ou selecione uma conexao existente."}};
        EXPECT_EQ(sink->snapshot(), expected);
        EXPECT_FALSE(layer.OwnConnectionUp());
        EXPECT_FALSE(layer.ConnectionActive());
    }
}

TEST_F(RemoteAccessTest, AnotherConnectionRefusesTheDialSilently) {
    ras::ConnHandle other = dialElsewhere();
    EXPECT_TRUE(layer.ConnectionActive());
    auto sink = std::make_shared<Sink>();
    // Another program's connection makes DialEntry return false before anything is reported, so
    // the sink stays empty.
    EXPECT_FALSE(layer.DialEntry("KEO Alternativa", "demo", "keo2000", "T1", Sink::into(sink)));
    EXPECT_TRUE(sink->snapshot().empty());
    EXPECT_FALSE(layer.OwnConnectionUp());

    // Without a connection of its own, HangUp hangs up every connection found.
    layer.HangUp();
    EXPECT_FALSE(layer.ConnectionActive());
    ras::Connection c;
    EXPECT_EQ(ras::GetConnectStatus(other, c), ras::ERROR_INVALID_HANDLE);
}

TEST_F(RemoteAccessTest, HangUpOfAllFindsNothingBeyondTwelveConnections) {
    // Each connection dials a different number, T1000 to T1012.
    for (int i = 0; i < 13; ++i) dialElsewhere("T" + std::to_string(1000 + i));
    ASSERT_EQ(connectionCount(), 13u);
    EXPECT_TRUE(layer.ConnectionActive());
    // The layer's enumeration holds at most twelve connections, so with 13 open it finds none and
    // hangs up nothing.
    layer.HangUp();  // the enumeration does not fit: nothing happens
    EXPECT_EQ(connectionCount(), 13u);

    std::vector<ras::Connection> conns;
    ras::EnumConnections(conns, 1000);
    ras::HangUp(conns.front().handle);
    layer.HangUp();  // twelve fit
    EXPECT_EQ(connectionCount(), 0u);
}

TEST_F(RemoteAccessTest, OverlongFieldsAreCutToTheirWidth) {
    auto sink = std::make_shared<Sink>();
    // A 201-byte number: "T" followed by 200 fives. The connection keeps only its first 128 bytes.
    const std::string number = "T" + std::string(200, '5');
    ASSERT_TRUE(layer.DialEntry("KEO Alternativa", "demo", "keo2000", number, Sink::into(sink)));
    ASSERT_TRUE(sink->waitFor(8192));
    std::vector<ras::Connection> conns;
    ASSERT_EQ(ras::EnumConnections(conns, 10), ras::SUCCESS);
    ASSERT_EQ(conns.size(), 1u);
    EXPECT_EQ(conns[0].phoneNumber, number.substr(0, 128));
}

TEST_F(RemoteAccessTest, ListDialUpEntries) {
    // Starts non-empty to show that the call clears the vector. With no phonebook file at all, the
    // result is 0 names.
    std::vector<std::string> names{"stale"};
    ::unlink((tmp / "phonebook.ini").c_str());
    EXPECT_EQ(layer.ListDialUpEntries(names), 0);
    EXPECT_TRUE(names.empty());

    std::string book;
    std::vector<std::string> expected;
    for (int i = 0; i < 30; ++i) {
        std::string name = "Entrada " + std::to_string(i);
        book += "[" + name + "]\n";
        expected.push_back(name);
    }
    const std::string fits(79, 'a'), tooLong(80, 'b');
    // Together with the 30 entries, the 79-byte and the 80-byte names make 32 sections. The
    // 80-byte name is dropped, so 31 are returned, in file order.
    book += "[" + fits + "]\n[" + tooLong + "]\n";
    expected.push_back(fits);
    writeFile(tmp / "phonebook.ini", book);
    EXPECT_EQ(layer.ListDialUpEntries(names), 31);  // 32 entries, the 80-byte name left out
    EXPECT_EQ(names, expected);

    writeFile(tmp / "phonebook.ini", book + "[Entrada 33]\n");
    // A 33rd section exceeds the limit of 32, so nothing is returned at all and the vector is
    // emptied.
    EXPECT_EQ(layer.ListDialUpEntries(names), 0);  // 33 do not fit
    EXPECT_TRUE(names.empty());
}

TEST_F(RemoteAccessTest, StartProgramStartsOrGivesTheError) {
    const auto mark = tmp / "started";
    const auto program = tmp / "mon";
    writeFile(program, "#!/bin/sh\necho yes > '" + mark.string() + "'\n");
    ::chmod(program.c_str(), 0755);
    // The script on disk is named "mon" and is asked for as "mon.exe", so the Windows name is
    // mapped. The program runs on its own, hence the wait for its mark file.
    EXPECT_EQ(layer.StartProgram((tmp / "mon.exe").string()), 0u);  // the Windows name
    EXPECT_TRUE(waitUntil([&] { return std::filesystem::exists(mark); }, 10s));
    // A missing program is reported as the system error number ENOENT rather than 0.
    EXPECT_EQ(layer.StartProgram((tmp / "absent.exe").string()), static_cast<std::uint32_t>(ENOENT));
}
