/*
 * Runs the built keo-rasdial as a child process against a SimLine. It checks exit codes, exact
 * output and column alignment for listing, hanging up by entry and all, stale records, phonebook
 * entries and usage errors, and that no credential strings ever appear in the output.
 */
#include "monitor/rasdial.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <sstream>

#include "monitor/sim_line.h"

using keo::monitor::testing::SimLine;

namespace {

struct CliRun {
    int code = -1;
    std::string out, err;
};

// The built program, as a user runs it.
CliRun rasdial(const QStringList& args) {
    QProcess p;
    p.start(QString::fromStdString((keo::test::binDir() / "keo-rasdial").string()), args);
    CliRun r;
    // A timeout or crash leaves code at -1, so every exit-code expectation fails.
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit) return r;
    r.code = p.exitCode();
    r.out = p.readAllStandardOutput().toStdString();
    r.err = p.readAllStandardError().toStdString();
    return r;
}

bool has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> v;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) v.push_back(l);
    return v;
}

void expectNoSecrets(const CliRun& r) {
    // Strings that must never reach either stream, whatever the command prints.
    for (const char* secret : {"segredo123", "modemsenha", "modemuser", "fulano"}) {
        EXPECT_FALSE(has(r.out, secret)) << secret << " in: " << r.out;
        EXPECT_FALSE(has(r.err, secret)) << secret << " in: " << r.err;
    }
}

}  // namespace

TEST(Rasdial, NothingUp) {
    SimLine line;
    CliRun r = rasdial({});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "Nenhuma conexão ativa.\n");
    EXPECT_EQ(rasdial({"list"}).out, r.out);

    // With nothing up, both hangup forms give 1, print nothing to stdout and explain on stderr.
    for (const QStringList& args : {QStringList{"hangup", "KEO"}, QStringList{"hangup", "--all"}}) {
        CliRun h = rasdial(args);
        EXPECT_EQ(h.code, 1) << args.join(' ').toStdString();
        EXPECT_EQ(h.out, "");
        EXPECT_TRUE(has(h.err, "nenhuma conexão ativa")) << h.err;
    }
}

TEST(Rasdial, ListsHangsUpByEntryAndAll) {
    SimLine line;
    const auto keo = line.connect("KEO", "T5550001");
    const auto other = line.connect("Outro", "P0215550002");
    const auto accented = line.connect("Conex\xE3o", "T5550003");
    ASSERT_NE(keo, 0u);
    ASSERT_NE(other, 0u);
    ASSERT_NE(accented, 0u);

    CliRun list = rasdial({"list"});
    EXPECT_EQ(list.code, 0) << list.err;
    auto rows = lines(list.out);
    // A header and the three connections, in dialling order.
    ASSERT_EQ(rows.size(), 4u) << list.out;
    EXPECT_EQ(rows[0].rfind("ENTRADA", 0), 0u);
    EXPECT_TRUE(has(rows[0], "DISPOSITIVO") && has(rows[0], "NÚMERO") && has(rows[0], "RECEBIDOS")) << rows[0];
    // In dialling order, names in UTF-8, every column filled.
    EXPECT_EQ(rows[1].rfind("KEO ", 0), 0u) << rows[1];
    EXPECT_TRUE(has(rows[1], "T5550001") && has(rows[1], "conectado") && has(rows[1], "sim")) << rows[1];
    EXPECT_EQ(rows[2].rfind("Outro ", 0), 0u) << rows[2];
    EXPECT_TRUE(has(rows[2], "P0215550002")) << rows[2];
    EXPECT_EQ(rows[3].rfind("Conexão ", 0), 0u) << rows[3];
    // Columns line up whatever the accents.
    const auto col = [](const std::string& row) { return QString::fromStdString(row).indexOf("conectado"); };
    EXPECT_EQ(col(rows[1]), col(rows[3]));
    CliRun bare = rasdial({});  // the bare command lists too
    EXPECT_EQ(bare.code, 0);
    EXPECT_EQ(lines(bare.out).size(), 4u) << bare.out;
    expectNoSecrets(list);

    // By entry, without regard to case, accents included.
    CliRun h = rasdial({"hangup", QStringLiteral("CONEXÃO")});
    EXPECT_EQ(h.code, 0) << h.err;
    EXPECT_EQ(h.out, "Desconectado: Conexão\n");
    EXPECT_TRUE(SimLine::gone(accented));
    EXPECT_FALSE(SimLine::gone(keo));

    h = rasdial({"hangup", "keo"});
    EXPECT_EQ(h.code, 0) << h.err;
    EXPECT_EQ(h.out, "Desconectado: KEO\n");
    EXPECT_TRUE(SimLine::gone(keo));
    EXPECT_FALSE(SimLine::gone(other));
    // Once that entry is down, the same command has nothing to do and gives 1.
    EXPECT_EQ(rasdial({"hangup", "KEO"}).code, 1);  // already down

    ASSERT_NE(line.connect("KEO"), 0u);
    h = rasdial({"hangup", "--all"});
    EXPECT_EQ(h.code, 0) << h.err;
    // Two lines: "Outro" and the KEO reconnected just above.
    EXPECT_EQ(lines(h.out).size(), 2u) << h.out;
    EXPECT_TRUE(SimLine::live().empty());
    EXPECT_EQ(rasdial({"hangup", "--all"}).code, 1);
}

TEST(Rasdial, AStaleRecordIsNoConnection) {
    SimLine line;
    ASSERT_NE(line.connect("KEO"), 0u);
    // The record file outlives its killed holder, yet list and hangup must treat it as no
    // connection.
    SimLine::killHolder(SimLine::live().at(0));
    ASSERT_EQ(line.recordFiles(), 1u);
    EXPECT_EQ(rasdial({"list"}).out, "Nenhuma conexão ativa.\n");
    EXPECT_EQ(rasdial({"hangup", "KEO"}).code, 1);
}

TEST(Rasdial, EntriesShowNamesAndDevicesOnly) {
    SimLine line;
    CliRun r = rasdial({"entries"});
    EXPECT_EQ(r.code, 0) << r.err;
    // "ENTRADA" is 7 wide, so the second column starts at position 9; "Conexão" is also 7 code
    // points and gets the same two spaces.
    const std::vector<std::string> want = {"ENTRADA  DISPOSITIVO", "KEO      sim", "Outro    sim", "Cai      sim",
                                           "Conexão  sim", "Modem    /dev/ttyS0"};
    EXPECT_EQ(lines(r.out), want) << r.out;  // "a/b" is no valid entry name
    expectNoSecrets(r);
}

TEST(Rasdial, EmptyAndOversizedPhonebooks) {
    SimLine line;
    keo::test::writeFile(line.dir() / "phonebook.ini", "");
    CliRun r = rasdial({"entries"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "Nenhuma entrada na agenda telefônica.\n");

    // More entries than the service will list: a service error, not a cut list.
    std::string big;
    // 1025 entries, one more than the 1024 the program asks for, must give exit 3 and an empty
    // stdout, never a cut list.
    for (int i = 0; i < 1025; ++i) big += "[E" + std::to_string(i) + "]\nDevice=sim\n";
    keo::test::writeFile(line.dir() / "phonebook.ini", big);
    r = rasdial({"entries"});
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(has(r.err, "keo-rasdial: ") && has(r.err, "(erro 603)")) << r.err;
}

TEST(Rasdial, HelpAndUsageErrors) {
    CliRun help = rasdial({"--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_TRUE(has(help.out, "uso: keo-rasdial")) << help.out;
    EXPECT_EQ(help.err, "");

    // Each case breaks an argument rule of runRasdial, "--help" followed by an extra word
    // included; all must give 2, the usage text on stderr and nothing on stdout.
    const QStringList bad[] = {{"hangup"}, {"hangup", "a", "b"}, {"hangup", ""}, {"hangup", "-x"},
                               {"list", "x"}, {"entries", "x"}, {"frobnicate"}, {"--bogus"}, {"--help", "x"}};
    for (const auto& args : bad) {
        CliRun r = rasdial(args);
        EXPECT_EQ(r.code, 2) << args.join(' ').toStdString();
        EXPECT_EQ(r.out, "") << args.join(' ').toStdString();
        EXPECT_TRUE(has(r.err, "uso: keo-rasdial")) << args.join(' ').toStdString();
    }
}
