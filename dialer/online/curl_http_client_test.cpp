/*
 * Runs CurlHttpClient against local fault servers that record each raw request head. The tests
 * check the exact bytes on the wire, the handling of redirections, the limits, and the ways a
 * waiting request can end. Nearly every case builds its own server and client, so nothing such as
 * the abort flag carries over between cases. The last case also clears the application's quit
 * state for the cases that run after it.
 */
#include "dialer/online/curl_http_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include "fault_server.h"
#include "test_support.h"

namespace keo::dialer {
namespace {

using namespace std::chrono_literals;
using test::Connection;
using test::FaultServer;
using test::response;

// Short limits so the fault cases end quickly; the defaults are minutes.
CurlHttpClient::Limits testLimits() {
    // With these limits, a stalled fault server is dropped after one second below 10 bytes per
    // second.
    CurlHttpClient::Limits l;
    l.connectTimeoutMs = 5'000;
    l.lowSpeedBytes = 10;
    l.lowSpeedSeconds = 1;
    l.totalTimeoutMs = 60'000;
    l.maxBodyBytes = 1u << 20;
    l.maxRedirects = 5;
    return l;
}

// The whole request head, four lines and the closing blank line, byte for byte; any extra header
// would break the comparison.
std::string expectedHead(std::string_view method, std::string_view target, const std::string& host) {
    return std::string(method) + " " + std::string(target) +
           " HTTP/1.0\r\n"
           "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*\r\n"
           "User-Agent: Mozilla/3.0 (compatible)\r\n"
           "Host: " + host + "\r\n\r\n";
}

// The request target of a recorded request head ("GET /x HTTP/1.0" -> "/x").
std::string targetOf(const std::string& head) {
    // Assumes a head with at least two blanks, which every recorded request line has.
    const auto a = head.find(' ');
    const auto b = head.find(' ', a + 1);
    return head.substr(a + 1, b - a - 1);
}

TEST(CurlHttpClient, SendsExactlyTheOldBrowserRequest) {
    FaultServer server(test::answer(response("200 OK", {"Content-Length: 5"}, "hello")));
    CurlHttpClient http(testLimits());

    // HEAD returns the final header block without its blank line, and GET returns only the five
    // body bytes.
    EXPECT_EQ(http.HttpRequest(server.url("/keopops.htm"), false), "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n");
    EXPECT_EQ(http.HttpRequest(server.url("/keopops.htm"), true), "hello");

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0], expectedHead("HEAD", "/keopops.htm", server.hostPort()));
    EXPECT_EQ(requests[1], expectedHead("GET", "/keopops.htm", server.hostPort()));
}

TEST(CurlHttpClient, GoesStraightToTheServerWhateverProxyTheEnvironmentNames) {
    FaultServer proxy(test::answer(response("200 OK", {}, "proxy")));
    FaultServer server(test::answer(response("200 OK", {}, "direto")));
    // Every usual proxy variable points at a second server; the empty CURLOPT_PROXY must leave it
    // with no connection.
    test::ScopedEnv a("http_proxy", proxy.url(""));
    test::ScopedEnv b("HTTP_PROXY", proxy.url(""));
    test::ScopedEnv c("all_proxy", proxy.url(""));
    CurlHttpClient http(testLimits());
    EXPECT_EQ(http.HttpRequest(server.url("/keopops.htm"), true), "direto");
    EXPECT_EQ(proxy.connections(), 0);
}

TEST(CurlHttpClient, HeadReturnsEveryHeaderLineEndedByCrLf) {
    // Bare LF line ends and an interim 100 answer: only the final response counts.
    FaultServer server(test::answer(
        "HTTP/1.1 100 Continue\r\n\r\n"
        "HTTP/1.1 200 OK\nServer: x\nLast-Modified: Wed, 15 Mar 2000 09:30:00 GMT\n\n"));
    CurlHttpClient http(testLimits());
    // The interim 100 block is discarded when the second "HTTP/" line arrives, and each bare LF
    // comes back as CR LF.
    EXPECT_EQ(http.HttpRequest(server.url("/keopops.htm"), false),
              "HTTP/1.1 200 OK\r\nServer: x\r\nLast-Modified: Wed, 15 Mar 2000 09:30:00 GMT\r\n");
}

TEST(CurlHttpClient, HostLineNamesThePortOnlyWhenTheUrlDoes) {
    struct Case {
        std::string url, host;
    };
    // Default port: host only. Explicit port: appended. IPv6 literal: keeps its brackets. Both a
    // non-http scheme and unparseable text give an empty string.
    for (const Case& c : std::vector<Case>{{"http://www.keo.com.br/keopops.htm", "www.keo.com.br"},
                                           {"http://127.0.0.1:8080/x?a&b", "127.0.0.1:8080"},
                                           {"https://[::1]:81/", "[::1]:81"},
                                           {"ftp://www.keo.com.br/x", ""},
                                           {"not a url", ""}}) {
        EXPECT_EQ(HostHeaderOf(c.url), c.host) << c.url;
    }
}

// A server that redirects /hopN to /hopN+1 until /hop<last>, which answers 200.
FaultServer::Script hops(int last, std::string location = "") {
    return [last, location](Connection& c) {
        const std::string target = targetOf(c.readRequest());
        // substr(4) skips "/hop", so "/hop3" gives 3.
        const int n = std::stoi(target.substr(4));
        if (n >= last)
            c.send(response("200 OK", {"Content-Length: 4"}, "fim\n"));
        else
            c.send(response("302 Found",
                            {"Location: " + (location.empty() ? "/hop" + std::to_string(n + 1) : location)}, ""));
    };
}

TEST(CurlHttpClient, FollowsUpToFiveRedirectionsWithTheRequestUnchanged) {
    FaultServer server(hops(5));
    CurlHttpClient http(testLimits());
    EXPECT_EQ(http.HttpRequest(server.url("/hop0"), true), "fim\n");
    const auto requests = server.requests();
    // /hop0 to /hop4 redirect and /hop5 answers, so five redirections take six requests, the last
    // still a plain GET.
    ASSERT_EQ(requests.size(), 6u);
    EXPECT_EQ(requests[5], expectedHead("GET", "/hop5", server.hostPort()));
}

TEST(CurlHttpClient, GivesUpAfterFiveRedirections) {
    FaultServer server(hops(6));
    CurlHttpClient http(testLimits());
    EXPECT_EQ(http.HttpRequest(server.url("/hop0"), false), kHttpError);
    // Reaching /hop6 would need a sixth redirection; that 302 is not followed, so six connections
    // are made.
    EXPECT_EQ(server.connections(), 6);
}

TEST(CurlHttpClient, RedirectToAnotherServerCarriesThatServersHost) {
    FaultServer target(test::answer(response("200 OK", {}, "outro")));
    FaultServer server(hops(99, target.url("/hop99")));
    CurlHttpClient http(testLimits());
    EXPECT_EQ(http.HttpRequest(server.url("/hop0"), true), "outro");
    ASSERT_EQ(target.requests().size(), 1u);
    // perform rebuilds the Host line from each hop's URL, so the second server sees its own host
    // and port.
    EXPECT_EQ(target.requests()[0], expectedHead("GET", "/hop99", target.hostPort()));
}

TEST(CurlHttpClient, RefusesRedirectionsToOtherSchemes) {
    for (const std::string location : {"ftp://127.0.0.1/keopops.htm", "file:///etc/passwd"}) {
        FaultServer server(hops(99, location));
        CurlHttpClient http(testLimits());
        EXPECT_EQ(http.HttpRequest(server.url("/hop0"), true), kHttpError) << location;
        // The Location is rejected by the scheme check before any second connection.
        EXPECT_EQ(server.connections(), 1);
    }
}

TEST(CurlHttpClient, EveryMisbehaviourIsAnError) {
    const std::string page = "[A]\r\nNome=Alfa\r\nTEL1=123\r\n";
    for (const auto& m : test::misbehaviours(page)) {
        for (const bool get : {false, true}) {
            // Faults that need a body are skipped for HEAD, which has none.
            if (m.bodyOnly && !get) continue;
            FaultServer server(test::misbehave(m.act));
            CurlHttpClient http(testLimits());
            EXPECT_EQ(http.HttpRequest(server.url("/keopops.htm"), get), kHttpError)
                << m.name << (get ? " (GET)" : " (HEAD)");
        }
    }
}

TEST(CurlHttpClient, UnreachableServersAreErrors) {
    CurlHttpClient http(testLimits());
    // A refused port, a name that cannot resolve, a non-http scheme and an empty URL all fail; the
    // last two fail at parsing, before any connection.
    EXPECT_EQ(http.HttpRequest("http://127.0.0.1:" + std::to_string(test::refusedPort()) + "/keopops.htm", false),
              kHttpError);
    EXPECT_EQ(http.HttpRequest("http://host.invalid/keopops.htm", true), kHttpError);
    EXPECT_EQ(http.HttpRequest("ftp://127.0.0.1/keopops.htm", true), kHttpError);
    EXPECT_EQ(http.HttpRequest("", true), kHttpError);
}

TEST(CurlHttpClient, BodyUpToTheCapIsWholeAndOneByteMoreIsRefused) {
    const std::size_t cap = testLimits().maxBodyBytes;
    // With no Content-Length, only the onBody check decides: cap bytes pass because size plus n is
    // not above the cap, and cap + 1 fails.
    for (const std::size_t size : {cap, cap + 1}) {
        const std::string body(size, 'k');
        FaultServer server(test::answer(response("200 OK", {}, body)));  // no Content-Length
        CurlHttpClient http(testLimits());
        const std::string got = http.HttpRequest(server.url("/keopops.htm"), true);
        if (size <= cap)
            EXPECT_EQ(got, body);
        else
            EXPECT_EQ(got, kHttpError);
    }
}

TEST(CurlHttpClient, AFailedGetNeverReturnsAnEarlierBody) {
    FaultServer good(test::answer(response("200 OK", {}, "primeiro")));
    FaultServer empty(test::answer(response("200 OK", {"Content-Length: 0"}, "")));
    CurlHttpClient http(testLimits());
    ASSERT_EQ(http.HttpRequest(good.url("/keopops.htm"), true), "primeiro");
    // The empty answer fails on its own; the first body is not returned again.
    EXPECT_EQ(http.HttpRequest(empty.url("/keopops.htm"), true), kHttpError);
}

TEST(CurlHttpClient, TimersRunWhileARequestWaits) {
    FaultServer server([](Connection& c) {
        c.readRequest();
        if (c.pause(700ms)) c.send(response("200 OK", {}, "tarde"));
    });
    CurlHttpClient http(testLimits());
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(20);
    // The 20 ms timer can fire only because the wait runs in a nested event loop, and the server
    // answers after 700 ms.
    EXPECT_EQ(http.HttpRequest(server.url("/x"), true), "tarde");
    EXPECT_GT(ticks, 0);
}

TEST(CurlHttpClient, AbortEndsAWaitingRequest) {
    FaultServer server([](Connection& c) {
        c.readRequest();
        c.pause(60s);
    });
    auto limits = testLimits();
    limits.lowSpeedSeconds = 60;  // only the abort can end it within the test's time
    CurlHttpClient http(limits);
    // The single shot runs inside the nested loop, and onProgress then stops the stalled transfer.
    QTimer::singleShot(200, [&] { http.abort(); });
    EXPECT_EQ(http.HttpRequest(server.url("/x"), true), kHttpError);
    // aborted_ stays set, so this call fails at the top of HttpRequest without connecting, which
    // keeps the count at one.
    EXPECT_EQ(http.HttpRequest(server.url("/x"), true), kHttpError);  // still aborted
    EXPECT_EQ(server.connections(), 1);
}

TEST(CurlHttpClient, QuittingTheApplicationEndsAWaitingRequest) {
    FaultServer server([](Connection& c) {
        c.readRequest();
        c.pause(600s);
    });
    auto limits = testLimits();
    limits.lowSpeedSeconds = 600;  // without the quit this request would outlive the test
    limits.totalTimeoutMs = 6'000'000;
    CurlHttpClient http(limits);
    // Exiting ends the nested loop before any answer, so perform sets cancelled and waits for the
    // worker to give up.
    QTimer::singleShot(200, [] { QCoreApplication::exit(0); });
    EXPECT_EQ(http.HttpRequest(server.url("/x"), true), kHttpError);

    // Let the application run and end once more, which clears its quit state
    // for the tests that follow.
    QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
    bool ran = false;
    QTimer::singleShot(0, [&] { ran = true; });
    // A zero-delay timer that runs shows the event loop is usable again.
    EXPECT_TRUE(test::waitUntil([&] { return ran; }, 10s));
}

}  // namespace
}  // namespace keo::dialer
