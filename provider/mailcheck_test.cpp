/*
 * Tests the mail-check pieces one at a time, then runs the built CGI program as a separate
 * process. Passwords are made with the dialer's ScramblePassword and read back with the build's
 * scramble key, so both sides must agree on key and encoding. The mailbox cases use the shipped
 * mailboxes.conf, in which user demo with password keo2000 has 3 messages waiting.
 */
#include "provider/mailcheck.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>

#include "dialer/settings/settings.h"
#include "keo_build_config.h"
#include "test_support.h"

namespace keo::provider {
namespace {

// This is the same build constant that the CGI program passes to waitingMessages.
const std::string kKey = KEO_SCRAMBLE_KEY;

std::vector<Mailbox> shippedMailboxes() {
    return parseMailboxes(test::readFile(test::sourceDir() / "provider" / "mailboxes.conf"));
}

TEST(MailCheck, PercentDecoding) {
    struct Case {
        std::string in;
        std::optional<std::string> out;
    };
    // '+' stays a plus sign: only %XX escapes are decoded, with hex digits in either case.
    for (const Case& c : std::vector<Case>{{"demo", "demo"},
                                           {"a%20b%26c%23d", "a b&c#d"},
                                           {"Jo%E3o%0d%0A", "Jo\xE3o\r\n"},
                                           {"a+b", "a+b"},
                                           {"", ""},
                                           {"%", std::nullopt},
                                           {"ab%4", std::nullopt},
                                           {"%zz", std::nullopt}}) {
        EXPECT_EQ(percentDecode(c.in), c.out) << c.in;
    }
}

TEST(MailCheck, UnscramblesWhatTheDialerScrambles) {
    // Covers an empty password, non-ASCII bytes and long passwords, up to 45 bytes of 0xFF.
    for (const std::string& password : std::vector<std::string>{"keo2000", "", "S\xE9nha \xE7om acentos", "uma senha de mais de vinte caracteres!",
                                       std::string(45, '\xFF')}) {
        const std::string hex = dialer::ScramblePassword(password);
        EXPECT_EQ(unscramble(hex, kKey), password) << hex;
    }
    std::string upper = dialer::ScramblePassword("keo2000");
    // Upper-case hex digits must decode the same as lower-case ones.
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(unscramble(upper, kKey), "keo2000");
    // An odd digit count and a non-hex digit both give nullopt, not a partial result.
    EXPECT_EQ(unscramble("2", kKey), std::nullopt);
    EXPECT_EQ(unscramble("2g", kKey), std::nullopt);
}

TEST(MailCheck, ReadsTheMailboxFileAndSkipsWhatIsNotAMailbox) {
    // Only ana and eva survive. The CRLF ending on the last line must not spoil its count.
    const auto boxes = parseMailboxes(
        "# comment\n"
        "\n"
        "ana s1 abcd 2\n"
        "bia s2 abcd\n"          // too few fields
        "caio s3 abcd 4 extra\n"  // too many
        "davi s4 abcd x\n"        // not a number
        "eva s5 ef01 7\r\n");
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].user, "ana");
    EXPECT_EQ(boxes[0].waiting, 2);
    EXPECT_EQ(boxes[1].user, "eva");
    EXPECT_EQ(boxes[1].hash, "ef01");
    EXPECT_EQ(boxes[1].waiting, 7);
}

TEST(MailCheck, AnswersOnlyTheRightPasswordWithTheMessagesWaiting) {
    const auto boxes = shippedMailboxes();
    const std::string good = dialer::ScramblePassword("keo2000");
    struct Case {
        std::string query;
        long waiting;
    };
    // A percent-encoded user name still matches. Every other case answers 0: a different or
    // shortened password, a missing '&' or password, the wrong case in the user name, an unknown
    // user, an extra hex digit, and a stray '%'.
    for (const Case& c : std::vector<Case>{{"demo&" + good, 3},
                                           {"d%65mo&" + good, 3},
                                           {"demo&" + dialer::ScramblePassword("keo2001"), 0},
                                           {"demo&" + dialer::ScramblePassword("keo200"), 0},
                                           {"demo&", 0},
                                           {"demo", 0},
                                           {"Demo&" + good, 0},
                                           {"ninguem&" + good, 0},
                                           {"demo&" + good + "0", 0},
                                           {"demo&%" + good, 0},
                                           {"", 0}}) {
        EXPECT_EQ(waitingMessages(c.query, boxes, kKey), c.waiting) << c.query;
    }
}

// Runs the built CGI program with the environment a web server would set, pointed at the shipped
// mailbox file, and returns its standard output. The program must finish within 30 seconds with
// exit status 0.
std::string runCgi(const std::string& method, const std::string& query) {
    QProcess p;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("REQUEST_METHOD", QString::fromStdString(method));
    env.insert("QUERY_STRING", QString::fromStdString(query));
    env.insert("KEO_MAILBOXES", QString::fromStdString((test::sourceDir() / "provider" / "mailboxes.conf").string()));
    p.setProcessEnvironment(env);
    p.start(QString::fromStdString((test::binDir() / "rvkchkmail.cgi").string()), {});
    EXPECT_TRUE(p.waitForFinished(30'000));
    EXPECT_EQ(p.exitCode(), 0);
    return p.readAllStandardOutput().toStdString();
}

TEST(MailCheck, CgiProgramAnswersAsTheWebServerCallsIt) {
    const std::string good = dialer::ScramblePassword("keo2000");
    EXPECT_EQ(runCgi("GET", "demo&" + good), "Content-Type: text/plain\r\n\r\n3\r\n");
    EXPECT_EQ(runCgi("GET", "demo&00"), "Content-Type: text/plain\r\n\r\n0\r\n");
    // A POST is refused with a 405 status line at the very start of the output, and the program
    // still exits 0.
    EXPECT_EQ(runCgi("POST", "demo&" + good).rfind("Status: 405", 0), 0u);
}

}  // namespace
}  // namespace keo::provider
