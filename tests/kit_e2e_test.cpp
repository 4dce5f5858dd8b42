// The demo dial run, as a subscriber meets it: the dialer dials the busy first
// number, redials, connects, refreshes its city list from the provider, hears of
// new mail, starts the monitor and ends; the monitor shows the connection until
// it is hung up elsewhere.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <QProcess>
#include <fstream>

#include "dialer/settings/settings.h"
#include "platform/ras/ras.h"
#include "platform/registry/registry.h"
#include "platform/system/system.h"
#include "provider_server.h"
#include "test_support.h"

namespace fs = std::filesystem;
using namespace keo;

namespace {

// Pids of the processes whose program is `exe`.
std::vector<int> processesOf(const fs::path& exe) {
    std::vector<int> pids;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code ec;
        const fs::path target = fs::read_symlink(entry.path() / "exe", ec);
        if (ec || target != exe) continue;
        const std::string stat = test::readFile(entry.path() / "stat");
        const auto close = stat.rfind(')');
        if (close != std::string::npos && stat.size() > close + 2 && stat[close + 2] == 'Z') continue;
        pids.push_back(std::stoi(name));
    }
    return pids;
}

class KitRun : public ::testing::Test {
protected:
    void SetUp() override {
        kit_ = root_ / "kit";
        fs::create_directories(kit_);
        for (const char* f : {"rvk", "rvkmon", "keo-link", "KEO.wav", "EMail.wav"})
            fs::copy_file(test::binDir() / f, kit_ / f);
        fs::copy_file(test::sourceDir() / "demo" / "keopops.ini", kit_ / "keopops.ini");
        fs::copy_file(test::sourceDir() / "demo" / "phonebook.ini", root_ / "phonebook.ini");
        for (const char* d : {"registry", "run"}) {
            fs::create_directories(root_ / d);
            ::chmod((root_ / d).c_str(), 0700);
        }
        seedSettings();
    }

    void TearDown() override {
        std::vector<ras::Connection> conns;
        ras::EnumConnections(conns, 128);
        for (const auto& c : conns) ras::HangUp(c.handle);
        for (const char* p : {"rvk", "rvkmon"})
            for (int pid : processesOf(fs::canonical(kit_ / p))) ::kill(pid, SIGKILL);
    }

    // The subscriber's stored settings: password saved, São Paulo, the demo
    // entry, dialling at start so no click is needed.
    void seedSettings() {
        registry::Key key;
        ASSERT_TRUE(registry::Key::open(root_ / "registry", registry::Hive::LocalMachine, "\\software\\KEO\\Discador",
                                        true, key));
        const std::pair<const char*, std::string> values[] = {
            {"Usuario", "demo"},      {"TemSenha", "1"},
            {"Senha", dialer::ScramblePassword("keo2000")},
            {"Provedor", "SAOPAULO"}, {"DiscarAuto", "S"},
            {"Tentativas", "2"},      {"DialUp", "KEO Discagem"},
            {"PulsoTom", "T"},        {"ConexaoPadrao", "N"},
        };
        for (const auto& [name, value] : values) ASSERT_TRUE(key.writeString(name, value)) << name;
    }

    test::TempDir root_;
    fs::path kit_;
    test::ScopedEnv registry_{"KEO_REGISTRY_DIR", (root_ / "registry").string()};
    test::ScopedEnv phonebook_{"KEO_PHONEBOOK", (root_ / "phonebook.ini").string()};
    test::ScopedEnv runtime_{"XDG_RUNTIME_DIR", (root_ / "run").string()};
    test::ScopedEnv timescale_{"KEO_SIM_TIMESCALE", "0.1"};
};

TEST_F(KitRun, DialsPastTheBusyNumberConnectsAndHandsTheLineToTheMonitor) {
    test::ProviderServer provider(root_ / "provider");
    test::ScopedEnv web("KEO_WEB_HOST", provider.hostPort());
    test::ScopedEnv mail("KEO_MAIL_HOST", provider.hostPort());

    QProcess rvk;
    rvk.setProgram(QString::fromStdString((kit_ / "rvk").string()));
    rvk.start();
    ASSERT_TRUE(rvk.waitForStarted(10000));
    // The dialer ends by itself once connected; a failed run would leave it idle.
    ASSERT_TRUE(rvk.waitForFinished(120000)) << "the dialer did not end after connecting";
    EXPECT_EQ(rvk.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(rvk.exitCode(), 0);

    // The line stays up after the dialer: the second number, as the first was busy.
    std::vector<ras::Connection> conns;
    ASSERT_EQ(ras::EnumConnections(conns, 128), 0u);
    ASSERT_EQ(conns.size(), 1u);
    EXPECT_EQ(conns[0].entryName, "KEO Discagem");
    EXPECT_EQ(conns[0].phoneNumber, "T30035678");
    EXPECT_EQ(conns[0].state, ras::RASCS_Connected);

    // The city list was replaced by the provider's newer page, with its stamp.
    const std::string pops = test::readFile(kit_ / "keopops.ini");
    EXPECT_NE(pops.find("Manaus"), std::string::npos);
    EXPECT_NE(pops.find("nome=Wed, 15 Mar 2000 09:30:00 GMT"), std::string::npos);
    const auto requests = provider.stopAndReadRequests();
    ASSERT_GE(requests.size(), 3u);
    EXPECT_EQ(requests[0], "HEAD /keopops.htm HTTP/1.0");
    EXPECT_EQ(requests[1], "GET /keopops.htm HTTP/1.0");
    // The provider logs the script's path only, never the query with the password.
    EXPECT_EQ(requests[2], "GET /rvkchkmail.cgi HTTP/1.0");

    // The monitor took over, and the lock the dialer held is free again.
    const fs::path monitor = fs::canonical(kit_ / "rvkmon");
    ASSERT_TRUE(test::waitUntil([&] { return !processesOf(monitor).empty(); }, std::chrono::seconds(10)));
    sys::FileLock lock;
    EXPECT_TRUE(lock.take(kit_ / "RVK.LCK"));

    // Hung up elsewhere, the monitor says so and ends.
    EXPECT_EQ(ras::HangUp(conns[0].handle), 0u);
    EXPECT_TRUE(test::waitUntil([&] { return processesOf(monitor).empty(); }, std::chrono::seconds(30)))
        << "the monitor kept running after the line was gone";
}

TEST_F(KitRun, ASecondDialerIsRefusedWhileTheFirstHoldsTheLock) {
    // Without the provider the first dialer simply stays open (no auto-dial).
    registry::Key key;
    ASSERT_TRUE(registry::Key::open(root_ / "registry", registry::Hive::LocalMachine, "\\software\\KEO\\Discador",
                                    false, key));
    ASSERT_TRUE(key.writeString("DiscarAuto", "N"));

    QProcess first;
    first.setProgram(QString::fromStdString((kit_ / "rvk").string()));
    first.start();
    ASSERT_TRUE(first.waitForStarted(10000));
    ASSERT_TRUE(test::waitUntil(
        [&] {
            sys::FileLock probe;
            return !probe.take(kit_ / "RVK.LCK");
        },
        std::chrono::seconds(20)));

    QProcess second;
    second.setProgram(QString::fromStdString((kit_ / "rvk").string()));
    second.start();
    ASSERT_TRUE(second.waitForFinished(20000)) << "a second dialer stayed up";
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(first.state(), QProcess::Running);

    first.kill();
    first.waitForFinished(10000);
}

}  // namespace
