#pragma once
// HttpClient on libcurl. Each request runs on a worker thread while the calling
// thread waits in a nested event loop, so timers and clicks keep being handled.
// The request on the wire is the old browser-like HTTP/1.0 form:
//   <METHOD> <path> HTTP/1.0
//   Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*
//   User-Agent: Mozilla/3.0 (compatible)
//   Host: <host>
// and nothing else.
#include <atomic>
#include <cstddef>
#include <string>

#include "dialer/online/online_services.h"

namespace keo::dialer {

class CurlHttpClient : public HttpClient {
public:
    // Bounds that keep a broken or hostile server from holding the dialer.
    struct Limits {
        long connectTimeoutMs = 30'000;
        // A transfer slower than lowSpeedBytes per second for lowSpeedSeconds is dropped.
        long lowSpeedBytes = 10;
        long lowSpeedSeconds = 30;
        long totalTimeoutMs = 600'000;
        std::size_t maxBodyBytes = 4u << 20;  // far above any real city list
        int maxRedirects = 5;
    };

    CurlHttpClient();
    explicit CurlHttpClient(Limits limits);

    // HEAD (get = false): the status line and header lines of the final response,
    // each ended by CR LF. GET: the body. Any failure: "@ERRO@" — transport errors,
    // status >= 400, more than maxRedirects redirections or one to a scheme other
    // than http/https, a body that is empty, cut short, holds a NUL byte or is larger
    // than maxBodyBytes.
    std::string HttpRequest(const std::string& url, bool get) override;

    // Makes a request in progress (and none later) fail; safe from any thread.
    void abort() { aborted_ = true; }
    void reset() { aborted_ = false; }

    const Limits& limits() const { return limits_; }

private:
    struct Response;
    void perform(const std::string& url, bool get, Response& r);

    Limits limits_;
    std::atomic<bool> aborted_{false};
};

// The Host line's value for a URL: host, with ":port" when the URL names one.
// Empty when the URL cannot be parsed.
std::string HostHeaderOf(const std::string& url);

}  // namespace keo::dialer
