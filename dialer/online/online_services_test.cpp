/*
 * Tests OnlineServices in two ways. ScriptedHttp answers from a lambda and records each call; the
 * real CurlHttpClient runs against fault servers and a local provider server. Before each test the
 * fixture writes an old directory file with a stored stamp and fixes both hosts through the
 * environment, so every case starts from the same file and URLs. The checks cover the stamp rule,
 * when the GET is made, what gets written, how the busy flag blocks nested calls, and how the mail
 * query and its answer are handled.
 */
#include "dialer/online/online_services.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QTimer>
#include <utime.h>

#include "dialer/online/curl_http_client.h"
#include "dialer/settings/settings.h"
#include "fault_server.h"
#include "keo_build_config.h"
#include "platform/profile/profile.h"
#include "provider_server.h"
#include "test_support.h"

namespace keo::dialer {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using test::Connection;
using test::FaultServer;
using test::response;

// The stamp new-page answers carry; it differs from the one stored in kOldFile.
const std::string kStamp = "Wed, 15 Mar 2000 09:30:00 GMT";
// The stored directory: a [***] section with an older stamp and a single city.
const std::string kOldFile =
    "[***]\r\nnome=Mon, 01 Mar 1999 12:00:00 GMT\r\n[VELHA]\r\nNome=Cidade Velha\r\nTEL1=1111\r\n";

TEST(ExtractStamp, TakesFiftyCharactersAfterTheFieldCutAtCarriageReturn) {
    const std::string v49(49, 'a');
    const std::string v50(50, 'b');
    struct Case {
        std::string header, stamp;
    };
    // In the lowercase case no field is found, and index 14 of "HTTP/1.0 200 OK" is its K,
    // followed by CR. "HTTP/1.0 200\r\n" is only 14 long, so start falls at its end.
    for (const Case& c : std::vector<Case>{
             {"HTTP/1.0 200 OK\r\nLast-Modified: " + kStamp + "\r\nContent-Length: 5\r\n", kStamp},
             {"HTTP/1.1 200 OK\r\nServer: x\r\nLast-Modified: " + kStamp + "\r\n", kStamp},
             // The first field wins.
             {"HTTP/1.0 200 OK\r\nLast-Modified: A\r\nLast-Modified: B\r\n", "A"},
             // 49 characters still end inside the window; 50 do not.
             {"HTTP/1.0 200 OK\r\nLast-Modified: " + v49 + "\r\n", v49},
             {"HTTP/1.0 200 OK\r\nLast-Modified: " + v50 + "\r\n", ""},
             // No line end after the value at all.
             {"HTTP/1.0 200 OK\r\nLast-Modified: " + kStamp, ""},
             // The search is case-sensitive and the blank after the colon is skipped blindly.
             {"HTTP/1.0 200 OK\r\nLast-Modified:" + kStamp + "\r\n", kStamp.substr(1)},
             // No field: the same rule from position 15, inside the status line.
             {"HTTP/1.0 200 OK\r\nlast-modified: " + kStamp + "\r\n", "K"},
             {"HTTP/1.1 404 Not Found\r\nServer: x\r\n", "ot Found"},
             {"HTTP/1.0 200\r\n", ""},
             {"", ""},
         }) {
        EXPECT_EQ(OnlineServices::extractStamp(c.header), c.stamp) << c.header;
    }
}

// An HttpClient whose answers the test scripts, recording every call.
class ScriptedHttp : public HttpClient {
public:
    // Left empty, every call answers kHttpError.
    std::function<std::string(const std::string& url, bool get)> reply;
    std::vector<std::pair<std::string, bool>> calls;
    std::string HttpRequest(const std::string& url, bool get) override {
        calls.emplace_back(url, get);
        return reply ? reply(url, get) : std::string(kHttpError);
    }
};

struct Recorder {
    std::vector<int> sounds;
    int fills = 0;
    std::string user = "demo";
    std::string password = "keo2000";
    std::function<void()> onFill;

    // The lambdas follow OnlineHooks field order: sound, refill, user, password. User and password
    // are read when the hook runs, so changing them changes the next query.
    OnlineHooks hooks() {
        return OnlineHooks{
            [this](int kind) { sounds.push_back(kind); },
            [this] {
                ++fills;
                if (onFill) onFill();
            },
            [this] { return user; },
            [this] { return password; },
        };
    }
};

class OnlineServicesTest : public ::testing::Test {
protected:
    test::TempDir dir;
    // Fixed hosts make every built URL predictable.
    test::ScopedEnv web{"KEO_WEB_HOST", "web.test"};
    test::ScopedEnv mail{"KEO_MAIL_HOST", "mail.test:8080"};
    std::filesystem::path file = dir / "keopops.ini";
    PopDirectory pops{file};
    Recorder rec;

    // Each test starts with kOldFile loaded, so popListStamp holds its older stamp.
    void SetUp() override {
        test::writeFile(file, kOldFile);
        pops.LoadPopDirectory();
    }
};

// A minimal HEAD answer carrying the given Last-Modified.
std::string head(const std::string& stamp) { return "HTTP/1.0 200 OK\r\nLast-Modified: " + stamp + "\r\n"; }

TEST_F(OnlineServicesTest, HostsComeFromTheEnvironmentOrTheBuild) {
    EXPECT_EQ(webHost(), "web.test");
    EXPECT_EQ(mailHost(), "mail.test:8080");
    // An unset variable and an empty one both fall back to the build defaults.
    test::ScopedEnv noWeb("KEO_WEB_HOST", std::nullopt);
    test::ScopedEnv emptyMail("KEO_MAIL_HOST", "");
    EXPECT_EQ(webHost(), KEO_WEB_HOST_DEFAULT);
    EXPECT_EQ(mailHost(), KEO_MAIL_HOST_DEFAULT);
}

TEST_F(OnlineServicesTest, UpdateStopsWhenTheHeadAnswerIsNoHttpHeader) {
    // None of these can be a header: the error marker, nothing, a text too short for the "HTTP"
    // check, and a text holding the field but not starting with "HTTP".
    for (const std::string& answer : {std::string(kHttpError), std::string(), std::string("HTT"),
                                     std::string("<html>Last-Modified: x\r\n")}) {
        ScriptedHttp http;
        http.reply = [&](const std::string&, bool) { return answer; };
        Recorder r;
        OnlineServices online(pops, http, r.hooks());
        EXPECT_TRUE(online.UpdatePopDirectory(true)) << answer;
        EXPECT_THAT(http.calls, ElementsAre(std::pair<std::string, bool>("http://web.test/keopops.htm", false)));
        // The sound plays before the request, so it is heard even when the update stops at once.
        EXPECT_THAT(r.sounds, ElementsAre(1));
        EXPECT_EQ(r.fills, 0);
        EXPECT_FALSE(online.httpBusy());
    }
    EXPECT_EQ(test::readFile(file), kOldFile);
}

TEST_F(OnlineServicesTest, UpdateWithTheStoredStampMakesOnlyTheHeadRequest) {
    ScriptedHttp http;
    http.reply = [](const std::string&, bool get) {
        // The HEAD stamp equals kOldFile's, so the GET answer is never asked for.
        return get ? std::string("[A]\r\nNome=Alfa\r\n") : head("Mon, 01 Mar 1999 12:00:00 GMT");
    };
    OnlineServices online(pops, http, rec.hooks());
    EXPECT_TRUE(online.UpdatePopDirectory(false));
    EXPECT_EQ(http.calls.size(), 1u);
    EXPECT_TRUE(rec.sounds.empty());
    EXPECT_EQ(test::readFile(file), kOldFile);
}

TEST_F(OnlineServicesTest, FailedGetLeavesTheFile) {
    ScriptedHttp http;
    http.reply = [](const std::string&, bool get) { return get ? std::string(kHttpError) : head(kStamp); };
    OnlineServices online(pops, http, rec.hooks());
    EXPECT_TRUE(online.UpdatePopDirectory(true));
    ASSERT_EQ(http.calls.size(), 2u);
    EXPECT_EQ(http.calls[1], (std::pair<std::string, bool>("http://web.test/keopops.htm", true)));
    EXPECT_EQ(test::readFile(file), kOldFile);
    EXPECT_EQ(rec.fills, 0);
    // No stamp is stored when the GET fails, so the next update tries again.
    EXPECT_EQ(pops.popListStamp(), "Mon, 01 Mar 1999 12:00:00 GMT");
}

TEST_F(OnlineServicesTest, NewPageReplacesTheFileStoresTheStampAndRefillsTheList) {
    const std::string page = "[A]\r\nNome=Alfa\r\nTEL1=123\r\n[B]\r\nNome=Beta\r\n";
    ScriptedHttp http;
    http.reply = [&](const std::string&, bool get) { return get ? page : head(kStamp); };
    std::vector<std::string> namesAtFill;
    rec.onFill = [&] { namesAtFill = pops.popNames(); };
    OnlineServices online(pops, http, rec.hooks());

    EXPECT_TRUE(online.UpdatePopDirectory(true));
    const std::string written = test::readFile(file);
    EXPECT_EQ(written.substr(0, page.size()), page);  // the page's bytes unchanged, the stamp after them
    const auto ini = profile::ProfileFile::load(file);
    // The stamp goes into a new [***] section placed after the page's own sections.
    EXPECT_THAT(ini.sections(), ElementsAre("A", "B", "***"));
    EXPECT_EQ(ini.read("***", "nome", ""), kStamp);
    EXPECT_EQ(pops.popListStamp(), kStamp);
    EXPECT_EQ(rec.fills, 1);
    EXPECT_THAT(namesAtFill, ElementsAre("Alfa", "Beta"));  // reloaded before the refill
    EXPECT_THAT(rec.sounds, ElementsAre(1));
    EXPECT_FALSE(online.httpBusy());
}

TEST_F(OnlineServicesTest, StampReplacesThePagesOwnInPlace) {
    const std::string page = "[***]\r\nnome=do servidor\r\n[A]\r\nNome=Alfa\r\n";
    ScriptedHttp http;
    http.reply = [&](const std::string&, bool get) { return get ? page : head(kStamp); };
    OnlineServices online(pops, http, rec.hooks());
    EXPECT_TRUE(online.UpdatePopDirectory(false));
    // An existing nome key in the page's [***] section is overwritten where it stands.
    EXPECT_EQ(test::readFile(file), "[***]\r\nnome=" + kStamp + "\r\n[A]\r\nNome=Alfa\r\n");
}

TEST_F(OnlineServicesTest, UnwritableFolderLeavesEverythingAsItWas) {
    // A file in a folder that does not exist cannot be replaced.
    PopDirectory elsewhere(dir / "missing-folder" / "keopops.ini");
    ScriptedHttp http;
    http.reply = [](const std::string&, bool get) { return get ? std::string("[A]\r\nNome=Alfa\r\n") : head(kStamp); };
    OnlineServices online(elsewhere, http, rec.hooks());
    EXPECT_TRUE(online.UpdatePopDirectory(false));
    EXPECT_FALSE(std::filesystem::exists(elsewhere.file()));
    EXPECT_EQ(rec.fills, 0);
    // No stamp is written when the replacement fails.
    EXPECT_EQ(elsewhere.popListStamp(), "");
    EXPECT_FALSE(online.httpBusy());
    // Nothing of the attempt is left behind in the folder either.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST_F(OnlineServicesTest, ReplacementKeepsTheFilesModeAndLeavesNoTemporaryFile) {
    // The replacement must keep a mode other than the default.
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    ScriptedHttp http;
    http.reply = [](const std::string&, bool get) { return get ? std::string("[A]\r\nNome=Alfa\r\n") : head(kStamp); };
    OnlineServices online(pops, http, rec.hooks());
    EXPECT_TRUE(online.UpdatePopDirectory(false));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename());
    // Only the directory file remains in the folder once the replacement is done.
    EXPECT_THAT(names, ElementsAre("keopops.ini"));
}

TEST_F(OnlineServicesTest, BothOperationsRefuseAtOnceWhileOneIsBusy) {
    ScriptedHttp http;
    OnlineServices online(pops, http, rec.hooks());
    bool nestedUpdate = true, nestedMail = true, busyInside = false;
    // The nested calls run inside the request, as a timer would during the nested event loop; "3"
    // makes the outer check find mail.
    http.reply = [&](const std::string&, bool) {
        busyInside = online.httpBusy();
        nestedUpdate = online.UpdatePopDirectory(true);
        nestedMail = online.CheckNewMail();
        return std::string("3");
    };
    EXPECT_TRUE(online.CheckNewMail());
    EXPECT_TRUE(busyInside);
    EXPECT_FALSE(nestedUpdate);
    EXPECT_FALSE(nestedMail);
    EXPECT_EQ(http.calls.size(), 1u);   // the nested calls requested nothing
    EXPECT_THAT(rec.sounds, ElementsAre(2));  // and played nothing
    EXPECT_FALSE(online.httpBusy());

    http.calls.clear();
    rec.sounds.clear();
    // Second round: the nested call comes from inside the update's HEAD, whose error answer then
    // ends the update.
    http.reply = [&](const std::string&, bool) {
        nestedMail = online.CheckNewMail();
        return std::string(kHttpError);
    };
    // Still true: the update ran and only stopped at the failed HEAD.
    EXPECT_TRUE(online.UpdatePopDirectory(true));
    EXPECT_FALSE(nestedMail);
    EXPECT_EQ(http.calls.size(), 1u);
    EXPECT_THAT(rec.sounds, ElementsAre(1));
    EXPECT_FALSE(online.httpBusy());
}

TEST_F(OnlineServicesTest, MailAnswerCountsByItsLeadingNumber) {
    struct Case {
        std::string answer;
        bool mail;
    };
    // The leading number decides. A leading blank or a plus sign is accepted; a letter first or a
    // negative count means no mail.
    for (const Case& c : std::vector<Case>{{"3", true},
                                           {"0", false},
                                           {"", false},
                                           {"a3", false},
                                           {" 12 mensagens", true},
                                           {"-1", false},
                                           {"+2\r\n", true},
                                           {kHttpError, false}}) {
        ScriptedHttp http;
        http.reply = [&](const std::string&, bool) { return c.answer; };
        Recorder r;
        OnlineServices online(pops, http, r.hooks());
        EXPECT_EQ(online.CheckNewMail(), c.mail) << "'" << c.answer << "'";
        EXPECT_EQ(r.sounds, c.mail ? std::vector<int>{2} : std::vector<int>{}) << c.answer;
        EXPECT_FALSE(online.httpBusy());
    }
}

TEST_F(OnlineServicesTest, MailQueryCarriesTheBoxesAtTheMomentOfTheCheck) {
    struct Case {
        std::string user, password, query;
    };
    // An empty password leaves nothing after the separator. Blanks, & and # are encoded, byte 0xE3
    // becomes %E3, and the unreserved "._~-" stay as they are. CR LF can never start a header
    // line.
    for (const Case& c : std::vector<Case>{
             {"demo", "keo2000", "demo&" + ScramblePassword("keo2000")},
             {"demo", "", "demo&"},
             {"a b&c#d", "x", "a%20b%26c%23d&" + ScramblePassword("x")},
             {"Jo\xE3o.S_~-", "s", "Jo%E3o.S_~-&" + ScramblePassword("s")},
             {"x\r\nHost: y", "s", "x%0D%0AHost%3A%20y&" + ScramblePassword("s")},
         }) {
        ScriptedHttp http;
        rec.user = c.user;
        rec.password = c.password;
        // Each case builds a new service, so the hooks read that case's boxes.
        OnlineServices online(pops, http, rec.hooks());
        online.CheckNewMail();
        ASSERT_EQ(http.calls.size(), 1u);
        EXPECT_EQ(http.calls[0].first, "http://mail.test:8080/rvkchkmail.cgi?" + c.query);
        EXPECT_TRUE(http.calls[0].second);
    }
}

// The limits of the fault tests: the defaults would wait minutes.
CurlHttpClient::Limits quickLimits() {
    // lowSpeedBytes keeps its default of 10, so one second of stall drops the transfer.
    CurlHttpClient::Limits l;
    l.connectTimeoutMs = 5'000;
    l.lowSpeedSeconds = 1;
    l.totalTimeoutMs = 60'000;
    l.maxBodyBytes = 1u << 20;
    return l;
}

TEST_F(OnlineServicesTest, HostileUserNameCannotChangeTheRequestOnTheWire) {
    // The server answers "0", so there is no mail and no sound.
    FaultServer server(test::answer(response("200 OK", {}, "0")));
    test::ScopedEnv host("KEO_MAIL_HOST", server.hostPort());
    CurlHttpClient http(quickLimits());
    rec.user = "a b&c#d\r\nX-Injected: 1";
    rec.password = "k";
    OnlineServices online(pops, http, rec.hooks());
    EXPECT_FALSE(online.CheckNewMail());
    ASSERT_EQ(server.requests().size(), 1u);
    // The whole head on the wire: the injected line arrives only as encoded query text.
    EXPECT_EQ(server.requests()[0],
              "GET /rvkchkmail.cgi?a%20b%26c%23d%0D%0AX-Injected%3A%201&" + ScramblePassword("k") +
                  " HTTP/1.0\r\n"
                  "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*\r\n"
                  "User-Agent: Mozilla/3.0 (compatible)\r\n"
                  "Host: " + server.hostPort() + "\r\n\r\n");
}

TEST_F(OnlineServicesTest, TicksDuringASlowRequestFindTheServicesBusy) {
    FaultServer server([](Connection& c) {
        c.readRequest();
        if (c.pause(600ms)) c.send(response("200 OK", {}, "1"));
    });
    test::ScopedEnv host("KEO_MAIL_HOST", server.hostPort());
    CurlHttpClient http(quickLimits());
    OnlineServices online(pops, http, rec.hooks());
    int ticks = 0, refused = 0;
    QTimer tick;
    // Each tick during the 600 ms wait must find the services busy and both operations refused.
    QObject::connect(&tick, &QTimer::timeout, [&] {
        ++ticks;
        if (online.httpBusy() && !online.UpdatePopDirectory(true) && !online.CheckNewMail()) ++refused;
    });
    tick.start(50);
    EXPECT_TRUE(online.CheckNewMail());
    tick.stop();
    EXPECT_GT(ticks, 0);
    // Every tick counted as refused, so none saw the services idle and no second request went out.
    EXPECT_EQ(refused, ticks);
    EXPECT_EQ(server.connections(), 1);
    EXPECT_THAT(rec.sounds, ElementsAre(2));
    EXPECT_FALSE(online.httpBusy());
}

// A server whose HEAD answers a new Last-Modified and whose GET misbehaves.
FaultServer::Script headOkThen(std::function<void(Connection&)> act) {
    return [act = std::move(act)](Connection& c) {
        // HEAD gets a stamp that differs from the stored one, so the update goes on to the GET,
        // where act misbehaves.
        if (c.readRequest().starts_with("HEAD ")) {
            c.send(response("200 OK", {"Last-Modified: Thu, 01 Jan 2026 00:00:00 GMT"}, ""));
            return;
        }
        act(c);
    };
}

TEST_F(OnlineServicesTest, MisbehavingServersLeaveTheOldFileWhole) {
    const std::string page = "[NOVA]\r\nNome=Cidade Nova\r\nTEL1=2222\r\n";
    for (const auto& m : test::misbehaviours(page)) {
        // Each fault is tried at the HEAD and at the GET, except faults that need a body, which a
        // HEAD cannot show.
        for (const bool atHead : {true, false}) {
            if (atHead && m.bodyOnly) continue;
            FaultServer server(atHead ? test::misbehave(m.act) : headOkThen(m.act));
            test::ScopedEnv host("KEO_WEB_HOST", server.hostPort());
            CurlHttpClient http(quickLimits());
            Recorder r;
            OnlineServices online(pops, http, r.hooks());
            const std::string what = m.name + (atHead ? " at HEAD" : " at GET");
            EXPECT_TRUE(online.UpdatePopDirectory(false)) << what;
            // Whatever failed, the old file, its names and the busy flag are left as they were.
            EXPECT_EQ(test::readFile(file), kOldFile) << what;
            EXPECT_EQ(r.fills, 0) << what;
            EXPECT_FALSE(online.httpBusy()) << what;
            EXPECT_THAT(pops.popNames(), ElementsAre("Cidade Velha")) << what;
        }
    }
}

TEST_F(OnlineServicesTest, PageWithoutUsableLastModifiedIsFetchedOnceThenStaysQuiet) {
    const std::string page = "[NOVA]\r\nNome=Cidade Nova\r\nTEL1=2222\r\n";
    struct Case {
        std::string name;
        std::vector<std::string> headers;
        std::string stamp;
    };
    for (const Case& c : std::vector<Case>{
             {"no Last-Modified", {"Content-Length: " + std::to_string(page.size())}, "K"},
             {"Last-Modified of 60 characters", {"Last-Modified: " + std::string(60, 'x')}, ""},
         }) {
        test::writeFile(file, kOldFile);
        pops.LoadPopDirectory();
        FaultServer server(test::answer(response("200 OK", c.headers, page)));
        test::ScopedEnv host("KEO_WEB_HOST", server.hostPort());
        CurlHttpClient http(quickLimits());
        OnlineServices online(pops, http, rec.hooks());

        EXPECT_TRUE(online.UpdatePopDirectory(false));
        // The derived stamp differs from the stored one, so the first update fetches the page.
        EXPECT_EQ(server.connections(), 2) << c.name;  // HEAD, GET
        EXPECT_THAT(pops.popNames(), ElementsAre("Cidade Nova")) << c.name;
        EXPECT_EQ(pops.popListStamp(), c.stamp) << c.name;
        const std::string after = test::readFile(file);

        EXPECT_TRUE(online.UpdatePopDirectory(false));
        // The second HEAD derives the stamp just stored, so no GET follows.
        EXPECT_EQ(server.connections(), 3) << c.name;  // HEAD only
        EXPECT_EQ(test::readFile(file), after) << c.name;
    }
}

// The demo provider: lighttpd serving the page and running the mail-check CGI.
class ProviderTest : public OnlineServicesTest {
protected:
    // Working folder for the provider server; a test may place the served page inside it.
    test::TempDir state;
};

TEST_F(ProviderTest, ChangedPageIsFetchedOnceAndAnUnchangedOneOnlyAskedAbout) {
    // Starts from the shipped demo directory with its 13 cities.
    test::writeFile(file, test::readFile(test::sourceDir() / "demo" / "keopops.ini"));
    pops.LoadPopDirectory();
    const auto demoNames = pops.popNames();
    ASSERT_EQ(demoNames.size(), 13u);

    test::ProviderServer provider(state.path());
    test::ScopedEnv host("KEO_WEB_HOST", provider.hostPort());
    CurlHttpClient http;
    OnlineServices online(pops, http, rec.hooks());

    EXPECT_TRUE(online.UpdatePopDirectory(true));
    const std::string page = test::readFile(provider.page());
    const std::string written = test::readFile(file);
    EXPECT_EQ(written.substr(0, page.size()), page);
    EXPECT_EQ(pops.popListStamp(), "Wed, 15 Mar 2000 09:30:00 GMT");
    // The served page has two cities more than the demo file.
    EXPECT_EQ(pops.popNames().size(), demoNames.size() + 2);
    EXPECT_NE(pops.PopKeyOfName("Manaus"), "XXX");
    EXPECT_EQ(pops.ReadPopField("SAOPAULO", "Ddd"), "11");
    EXPECT_EQ(rec.fills, 1);

    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    EXPECT_TRUE(online.UpdatePopDirectory(true));
    struct stat after {};
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    EXPECT_EQ(test::readFile(file), written);
    // Same inode and modification time: the second update left the file alone.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(rec.fills, 1);
    // The sound plays on both updates, changed page or not.
    EXPECT_THAT(rec.sounds, ElementsAre(1, 1));

    // The GET appears only after the first HEAD; the second update stops at its HEAD.
    EXPECT_THAT(provider.stopAndReadRequests(),
                ElementsAre("HEAD /keopops.htm HTTP/1.0", "GET /keopops.htm HTTP/1.0", "HEAD /keopops.htm HTTP/1.0"));
}

TEST_F(ProviderTest, PageWithItsOwnStampSectionGetsTheNewStampInPlace) {
    const std::string page = "[***]\r\nnome=antigo\r\n\r\n[UM]\r\nNome=Um\r\nTEL1=1\r\n";
    std::filesystem::create_directories(state.path() / "www");
    test::writeFile(state.path() / "www" / "keopops.htm", page);
    utimbuf times{954'000'000, 954'000'000};  // Sat, 25 Mar 2000 16:00:00 GMT
    // The page's modification time sets the Last-Modified the server sends, so the expected stamp
    // is known in advance.
    ASSERT_EQ(::utime((state.path() / "www" / "keopops.htm").c_str(), &times), 0);

    test::ProviderServer provider(state.path());
    test::ScopedEnv host("KEO_WEB_HOST", provider.hostPort());
    CurlHttpClient http;
    OnlineServices online(pops, http, rec.hooks());
    EXPECT_TRUE(online.UpdatePopDirectory(false));
    // The server's stamp replaces the page's own nome value, and the page's blank line stays where
    // it was.
    EXPECT_EQ(test::readFile(file), "[***]\r\nnome=Sat, 25 Mar 2000 16:00:00 GMT\r\n\r\n[UM]\r\nNome=Um\r\nTEL1=1\r\n");
    EXPECT_THAT(pops.popNames(), ElementsAre("Um"));
}

TEST_F(ProviderTest, MailCheckAsksTheProvidersScript) {
    test::ProviderServer provider(state.path());
    test::ScopedEnv host("KEO_MAIL_HOST", provider.hostPort());
    CurlHttpClient http;
    struct Case {
        std::string user, password;
        bool mail;
    };
    // The test expects mail only for the exact user name, case included, with the right password;
    // a name with extra characters arrives encoded and does not match.
    for (const Case& c : std::vector<Case>{{"demo", "keo2000", true},
                                           {"demo", "keo2001", false},
                                           {"demo", "", false},
                                           {"Demo", "keo2000", false},
                                           {"demo x&y#z", "keo2000", false}}) {
        rec.user = c.user;
        rec.password = c.password;
        rec.sounds.clear();
        OnlineServices online(pops, http, rec.hooks());
        EXPECT_EQ(online.CheckNewMail(), c.mail) << c.user << "/" << c.password;
        EXPECT_EQ(rec.sounds, c.mail ? std::vector<int>{2} : std::vector<int>{});
    }
    // The log names the script but never the query with the password.
    for (const auto& line : provider.stopAndReadRequests()) EXPECT_EQ(line, "GET /rvkchkmail.cgi HTTP/1.0");
}

}  // namespace
}  // namespace keo::dialer
