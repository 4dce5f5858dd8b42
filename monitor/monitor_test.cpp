/*
 * Tests the monitor at three levels. The text helpers are checked against fixed numbers. A Monitor
 * is run against a SimLine with a 50 ms poll, a notice callback that collects messages and
 * sometimes a test clock. The built rvkmon program is run as a child process. Window contents are
 * read back through the object names of the labels and the button. Each test creates its SimLine
 * before anything that looks for connections.
 */
#include "monitor/monitor.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <sys/stat.h>

#include "monitor/connection_info.h"
#include "monitor/sim_line.h"

using namespace keo::monitor;
using keo::monitor::testing::kLong;
using keo::monitor::testing::SimLine;
using keo::test::waitUntil;

// ---- texts ---------------------------------------------------------------------

TEST(MonitorTexts, DurationsAndByteCounts) {
    // 3725 s is 1 h, 2 min and 5 s, so "01:02:05". Hours are not capped at two digits (360000 s is
    // "100:00:00"), and negative spans show as zero.
    const std::pair<std::int64_t, const char*> durations[] = {
        {0, "00:00:00"}, {59, "00:00:59"}, {3725, "01:02:05"}, {86399, "23:59:59"}, {360000, "100:00:00"}, {-7, "00:00:00"},
    };
    for (auto [s, want] : durations) EXPECT_EQ(formatDuration(s), want) << s;

    // Binary units with a comma decimal: 1536 / 1024 gives "1,5 KB" and 1 gives the singular
    // "byte". 1048575 is one byte short of a MiB yet shows "1,0 MB" rather than "1024,0 KB", so
    // the unit follows the rounded value. -1, an unknown count, shows a dash.
    const std::pair<std::int64_t, const char*> sizes[] = {
        {-1, "\u2014"},         {0, "0 bytes"},           {1, "1 byte"},          {1023, "1023 bytes"},
        {1024, "1,0 KB"},       {1536, "1,5 KB"},         {10188, "9,9 KB"},      {1048575, "1,0 MB"},
        {1048576, "1,0 MB"},    {5368709120LL, "5,0 GB"}, {1099511627776LL, "1,0 TB"},
    };
    for (auto [b, want] : sizes) EXPECT_EQ(formatBytes(b), want) << b;
}

TEST(MonitorTexts, TimeConnectedAndWhatIsShown) {
    keo::ras::Connection c;
    c.entryName = "Conex\xE3o";  // Windows-1252, as the phonebook holds it
    c.phoneNumber = "T5550001";
    c.connectedAt = 1'000'000;
    EXPECT_EQ(secondsConnected(c, 1'003'725), 3725);
    EXPECT_EQ(secondsConnected(c, 999'000), 0);  // clock set back
    c.connectedAt = 0;
    EXPECT_EQ(secondsConnected(c, 1'003'725), 0);  // not connected yet

    c.connectedAt = 1'000'000;
    // 1'003'725 − 1'000'000 = 3725 s, the same "01:02:05" as above.
    ConnectionTexts t = describe(c, 1'003'725);
    EXPECT_EQ(t.entry, QStringLiteral("Conexão"));
    EXPECT_EQ(t.connectedFor, QStringLiteral("Conectado há 01:02:05"));
    EXPECT_EQ(t.number, QStringLiteral("Número: T5550001"));
    // A device that counts nothing shows no counts; one it half knows, a dash.
    EXPECT_TRUE(t.received.isEmpty() && t.sent.isEmpty());
    // Only bytesIn is set, so the received count shows (2048 / 1024 = "2,0 KB") and the
    // still-unset bytesOut shows as a dash.
    c.bytesIn = 2048;
    EXPECT_EQ(describe(c, 0).received, QStringLiteral("Recebidos: 2,0 KB"));
    EXPECT_EQ(describe(c, 0).sent, QStringLiteral("Enviados: —"));
    c.bytesOut = 300;
    EXPECT_EQ(describe(c, 0).sent, QStringLiteral("Enviados: 300 bytes"));
}

// ---- the monitor against the simulated line ------------------------------------

namespace {

// Collects notices instead of showing message boxes; the 50 ms poll keeps each wait short.
struct Harness {
    QStringList notices;
    MonitorOptions options() {
        MonitorOptions o;
        o.pollMs = 50;
        // The lambda captures the Harness, so each test declares the Harness before the Monitor,
        // and it is destroyed after it.
        o.notice = [this](const QString& s) { notices << s; };
        return o;
    }
};

QString label(Monitor& m, const char* name) {
    auto* l = m.window()->findChild<QLabel*>(QString::fromLatin1(name));
    // A missing label yields a telling placeholder string, so the comparison fails readably
    // instead of dereferencing null.
    return l ? l->text() : QStringLiteral("<no label %1>").arg(QString::fromLatin1(name));
}

}  // namespace

TEST(Monitor, ShowsTheConnectionItFindsAndKeepsItUpToDate) {
    SimLine line;
    const auto h = line.connect("Conex\xE3o", "T5550042");
    ASSERT_NE(h, 0u);
    Harness hs;
    auto opt = hs.options();
    std::int64_t now = 0;
    // The clock captures `now` by reference, so later writes to it reach the monitor at its next
    // poll.
    opt.clock = [&] { return now; };
    Monitor m(opt);
    ASSERT_TRUE(m.start());
    EXPECT_EQ(m.connection().handle, h);
    EXPECT_EQ(m.connection().pid, SimLine::live().at(0).pid);
    ASSERT_NE(m.window(), nullptr);
    EXPECT_TRUE(m.window()->isVisible());
    EXPECT_EQ(m.trayIcon(), nullptr);  // offscreen has no tray
    EXPECT_EQ(label(m, "lblEntrada"), QStringLiteral("Conexão"));
    EXPECT_EQ(label(m, "lblNumero"), QStringLiteral("Número: T5550042"));

    // The clock drives "Conectado há"; the next poll shows it.
    now = m.connection().connectedAt + 3725;
    EXPECT_TRUE(waitUntil([&] { return label(m, "lblTempo") == QStringLiteral("Conectado há 01:02:05"); }, kLong))
        << label(m, "lblTempo").toStdString();
    // The simulated line counts traffic; the window follows the record.
    EXPECT_TRUE(waitUntil([&] { return m.connection().bytesIn > 0; }, kLong));
    // The simulated counts keep moving, so the labels are compared with describe() of the
    // monitor's current record rather than with fixed texts. A dash here would mean the received
    // count is unknown.
    EXPECT_TRUE(waitUntil([&] {
        const ConnectionTexts t = describe(m.connection(), now);
        return label(m, "lblRecebidos") == t.received && label(m, "lblEnviados") == t.sent &&
               t.received.startsWith("Recebidos: ") && !t.received.endsWith("—");
    }, kLong)) << label(m, "lblRecebidos").toStdString();
    // The window is expected to stay compact, at most 320 x 160.
    EXPECT_LE(m.window()->width(), 320);
    EXPECT_LE(m.window()->height(), 160);
    EXPECT_TRUE(hs.notices.isEmpty());
    EXPECT_EQ(m.end(), Monitor::End::Running);
}

TEST(Monitor, DesconectarDropsTheLineAndEndsQuietly) {
    SimLine line;
    const auto h = line.connect("KEO");
    ASSERT_NE(h, 0u);
    Harness hs;
    Monitor m(hs.options());
    QSignalSpy finished(&m, &Monitor::finished);
    ASSERT_TRUE(m.start());
    auto* btn = m.window()->findChild<QPushButton*>(QStringLiteral("btnDesconectar"));
    ASSERT_NE(btn, nullptr);
    EXPECT_EQ(btn->text(), QStringLiteral("Desconectar"));
    // The click starts the hang-up. The test then only waits, because the monitor ends by itself
    // once the line is down.
    QTest::mouseClick(btn, Qt::LeftButton);

    ASSERT_TRUE(waitUntil([&] { return finished.count() > 0; }, kLong));
    EXPECT_EQ(m.end(), Monitor::End::HungUp);
    EXPECT_TRUE(SimLine::gone(h));
    EXPECT_TRUE(SimLine::live().empty());
    EXPECT_TRUE(hs.notices.isEmpty()) << hs.notices.join('|').toStdString();
    EXPECT_FALSE(m.window()->isVisible());
    // Exactly one finished(): ending the monitor must not signal twice.
    EXPECT_EQ(finished.count(), 1);
}

TEST(Monitor, EndsAndSaysSoOnceWhenTheLineGoesElsewhere) {
    enum class How { HungUpByAnother, HolderKilled, LineDrops };
    // The line goes away in three ways the monitor did not cause. Each must end as Gone with
    // exactly one "Conexão encerrada.".
    for (How how : {How::HungUpByAnother, How::HolderKilled, How::LineDrops}) {
        SCOPED_TRACE(static_cast<int>(how));
        SimLine line;
        // The LineDrops case takes no action of its own; it relies on the "Cai" entry dropping by
        // itself.
        const auto h = line.connect(how == How::LineDrops ? "Cai" : "KEO");
        ASSERT_NE(h, 0u);
        Harness hs;
        Monitor m(hs.options());
        QSignalSpy finished(&m, &Monitor::finished);
        ASSERT_TRUE(m.start());
        if (how == How::HungUpByAnother) {
            EXPECT_EQ(keo::ras::HangUp(h), 0u);
        } else if (how == How::HolderKilled) {
            SimLine::killHolder(SimLine::live().at(0));
        }

        ASSERT_TRUE(waitUntil([&] { return finished.count() > 0; }, kLong));
        EXPECT_EQ(m.end(), Monitor::End::Gone);
        EXPECT_EQ(hs.notices, QStringList{QStringLiteral("Conexão encerrada.")});
        EXPECT_FALSE(m.window()->isVisible());
        // Polls have stopped: nothing more is said.
        waitUntil([] { return false; }, std::chrono::milliseconds(300));
        EXPECT_EQ(hs.notices.size(), 1);
        EXPECT_EQ(finished.count(), 1);
    }
}

TEST(Monitor, NoConnectionSaysSoAndEnds) {
    enum class Setup { NoRecordsFolder, EmptyFolder, StaleRecord };
    // No records folder, an empty one, and a record whose holder was killed must all read as no
    // connection.
    for (Setup setup : {Setup::NoRecordsFolder, Setup::EmptyFolder, Setup::StaleRecord}) {
        SCOPED_TRACE(static_cast<int>(setup));
        SimLine line;
        if (setup == Setup::EmptyFolder) {
            std::filesystem::create_directory(line.runtime() / "keo-ras");
            ::chmod((line.runtime() / "keo-ras").c_str(), 0700);
        }
        if (setup == Setup::StaleRecord) {
            ASSERT_NE(line.connect("KEO"), 0u);
            SimLine::killHolder(SimLine::live().at(0));
            ASSERT_EQ(line.recordFiles(), 1u);  // the record outlives its holder
        }
        Harness hs;
        Monitor m(hs.options());
        QSignalSpy finished(&m, &Monitor::finished);
        EXPECT_FALSE(m.start());
        ASSERT_TRUE(waitUntil([&] { return finished.count() > 0; }, kLong));
        EXPECT_EQ(m.end(), Monitor::End::NoConnection);
        EXPECT_EQ(hs.notices, QStringList{QStringLiteral("Nenhuma conexão ativa.")});
        // No connection means the window is never created.
        EXPECT_EQ(m.window(), nullptr);
    }
}

// Without a notice callback the default message box must appear at once and close by itself after
// noticeMs (100 ms here), before finished() arrives.
TEST(Monitor, TheDefaultNoticeClosesItself) {
    SimLine line;  // no connection
    MonitorOptions o;
    o.noticeMs = 100;
    Monitor m(o);
    QSignalSpy finished(&m, &Monitor::finished);
    EXPECT_FALSE(m.start());
    // Finds any visible QMessageBox among the top-level widgets.
    auto visibleBox = []() -> QMessageBox* {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible()) return b;
        return nullptr;
    };
    QMessageBox* box = visibleBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QStringLiteral("Nenhuma conexão ativa."));
    ASSERT_TRUE(waitUntil([&] { return finished.count() > 0; }, kLong));
    EXPECT_EQ(visibleBox(), nullptr);
}

// ---- rvkmon as a program -------------------------------------------------------

namespace {

QString rvkmon() { return QString::fromStdString((keo::test::binDir() / "rvkmon").string()); }

// Whether process `pid` holds an flock on `file` (read from /proc/locks, so the
// test never competes for the lock itself).
bool holdsLock(qint64 pid, const std::filesystem::path& file) {
    // A missing file holds no lock. The inode from stat() is matched against /proc/locks.
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return false;
    const std::string locks = keo::test::readFile("/proc/locks");
    // Spaces around the pid keep pid 12 from matching 123. The inode is the last part of the
    // "major:minor:inode" field, hence the colon before it and the space after it.
    const std::string pidField = " " + std::to_string(pid) + " ";
    const std::string inodeField = ":" + std::to_string(st.st_ino) + " ";
    std::size_t start = 0;
    while (start < locks.size()) {
        std::size_t end = locks.find('\n', start);
        // The last line may lack a newline; it then runs to the end of the text.
        if (end == std::string::npos) end = locks.size();
        const std::string line = locks.substr(start, end - start);
        if (line.find("FLOCK") != std::string::npos && line.find(pidField) != std::string::npos &&
            line.find(inodeField) != std::string::npos)
            return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

TEST(RvkmonProgram, WithoutAConnectionSaysSoAndExits) {
    SimLine line;
    QProcess p;
    // With no connection the program is expected to exit normally with code 1; --notice-ms=50
    // keeps its notice short.
    p.start(rvkmon(), {QStringLiteral("--notice-ms=50")});
    ASSERT_TRUE(p.waitForFinished(20000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 1);
}

TEST(RvkmonProgram, ASecondMonitorEndsAtOnceAndTheFirstEndsWithTheLine) {
    SimLine line;
    const auto h = line.connect("KEO");
    ASSERT_NE(h, 0u);
    QProcess first;
    first.start(rvkmon(), {QStringLiteral("--notice-ms=50")});
    ASSERT_TRUE(first.waitForStarted(20000));
    const auto lockFile = line.runtime() / "keo-ras" / "rvkmon.lock";
    // Waiting until the first process holds the lock ensures the second one starts while it is
    // held.
    ASSERT_TRUE(waitUntil([&] { return holdsLock(first.processId(), lockFile); }, kLong));

    QProcess second;
    second.start(rvkmon(), {QStringLiteral("--notice-ms=50")});
    ASSERT_TRUE(second.waitForFinished(20000));
    // The second instance is expected to exit with 3 at once while the first keeps running.
    EXPECT_EQ(second.exitCode(), 3);
    EXPECT_EQ(first.state(), QProcess::Running);

    // Hung up elsewhere: the first monitor notices at its next poll and ends.
    EXPECT_EQ(keo::ras::HangUp(h), 0u);
    ASSERT_TRUE(first.waitForFinished(20000));
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0);
}
