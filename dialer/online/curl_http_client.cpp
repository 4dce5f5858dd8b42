/*
 * Sends one HEAD or GET request through libcurl and follows redirections by hand. HttpRequest
 * loops over hops and gives each hop a fresh Response to perform. perform vets the URL, builds the
 * fixed header list, sets the limits and callbacks, then runs the transfer. It runs it either
 * directly or on a worker thread while a nested Qt event loop keeps turning. The callbacks fill
 * the Response and can stop the transfer: onBody when the body cap would be passed, onProgress
 * when aborted_ (shared with abort and reset) or the Response's cancelled flag is set. HttpRequest
 * turns the resulting code, status and redirect target into a body, a header block or kHttpError.
 */
#include "dialer/online/curl_http_client.h"

#include <curl/curl.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <memory>
#include <mutex>
#include <thread>

namespace keo::dialer {

namespace {

constexpr const char* kAccept = "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*";
constexpr const char* kAgent = "User-Agent: Mozilla/3.0 (compatible)";

// curl_global_init must run before any other libcurl use and is not thread-safe, so every
// constructor funnels through this one call_once.
void globalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct EasyDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct ListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using UrlPtr = std::unique_ptr<CURLU, UrlDeleter>;

// Returns an empty string both for a part the URL lacks and for any libcurl failure, so callers
// cannot tell the two apart; the text is copied before curl_free releases libcurl's buffer.
std::string urlPart(CURLU* u, CURLUPart part) {
    char* value = nullptr;
    if (curl_url_get(u, part, &value, 0) != CURLUE_OK || !value) return "";
    std::string out(value);
    curl_free(value);
    return out;
}

// A blank is let through so the request line shows the URL as given; the
// callers encode their query fields, so none of ours carries one.
UrlPtr parseUrl(const std::string& url) {
    UrlPtr u(curl_url());
    if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), CURLU_ALLOW_SPACE) != CURLUE_OK) return nullptr;
    const std::string scheme = urlPart(u.get(), CURLUPART_SCHEME);
    // Only http and https pass; HttpRequest runs this same check on every redirect target, which
    // is what refuses a redirection to ftp or file.
    if (scheme != "http" && scheme != "https") return nullptr;
    return u;
}

std::string hostHeaderOf(CURLU* u) {
    std::string host = urlPart(u, CURLUPART_HOST);
    if (host.empty()) return "";
    const std::string port = urlPart(u, CURLUPART_PORT);
    if (!port.empty()) host += ":" + port;
    return host;
}

}  // namespace

struct CurlHttpClient::Response {
    // Starts as a failure code, so every early return in perform counts as a failed request in
    // HttpRequest.
    CURLcode code = CURLE_FAILED_INIT;
    // Stays 0 when no response arrived, which HttpRequest rejects as being below 100.
    long status = 0;
    std::string headers;  // of the last response seen
    std::string body;
    std::string redirect;
    std::size_t maxBody = 0;
    const std::atomic<bool>* aborted = nullptr;
    std::atomic<bool> cancelled{false};

    // Strips CR and LF ends, so bare-LF servers come out as CR LF like the rest, and drops the
    // blank line that ends the block; returning n tells libcurl every byte was taken.
    static size_t onHeader(char* data, size_t size, size_t count, void* self) {
        auto* r = static_cast<Response*>(self);
        const size_t n = size * count;
        std::string_view line(data, n);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
        if (line.starts_with("HTTP/")) r->headers.clear();  // a new response (after 1xx)
        if (!line.empty()) {
            r->headers.append(line);
            r->headers.append("\r\n");
        }
        return n;
    }

    // With a 1 MiB cap, a body of exactly that size is kept, while one more byte makes size + n
    // exceed it and returning 0 ends the transfer with a write error; this catches bodies sent
    // without Content-Length.
    static size_t onBody(char* data, size_t size, size_t count, void* self) {
        auto* r = static_cast<Response*>(self);
        const size_t n = size * count;
        if (r->body.size() + n > r->maxBody) return 0;  // stops the transfer with an error
        r->body.append(data, n);
        return n;
    }

    // libcurl polls this during the transfer even while no data moves, and a nonzero return aborts
    // it; aborted must already point at the client's flag, as perform ensures.
    static int onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        const auto* r = static_cast<Response*>(self);
        return (r->aborted->load() || r->cancelled.load()) ? 1 : 0;
    }
};

CurlHttpClient::CurlHttpClient() : CurlHttpClient(Limits{}) {}

// Each client makes sure libcurl is initialised for the process before its first request.
CurlHttpClient::CurlHttpClient(Limits limits) : limits_(limits) { globalInit(); }

std::string HostHeaderOf(const std::string& url) {
    UrlPtr u = parseUrl(url);
    return u ? hostHeaderOf(u.get()) : "";
}

void CurlHttpClient::perform(const std::string& url, bool get, Response& r) {
    // The callbacks reach the cap and the abort flag through r, so both must be set before the
    // transfer starts.
    r.maxBody = limits_.maxBodyBytes;
    r.aborted = &aborted_;

    UrlPtr u = parseUrl(url);
    if (!u) return;
    const std::string host = hostHeaderOf(u.get());
    std::unique_ptr<CURL, EasyDeleter> h(curl_easy_init());
    if (!h || host.empty()) return;

    // The empty "Host:" first stops libcurl's own Host line, so ours goes out
    // last, in list order; a custom Accept replaces libcurl's.
    std::unique_ptr<curl_slist, ListDeleter> headers;
    const std::string hostLine = "Host: " + host;
    // Each append returns the list head or null; on null the list built so far is freed by its
    // owner and r.code keeps its failure value.
    for (const char* line : {"Host:", kAccept, kAgent, hostLine.c_str()}) {
        curl_slist* next = curl_slist_append(headers.get(), line);
        if (!next) return;
        (void)headers.release();
        headers.reset(next);
    }

    CURL* c = h.get();
    // libcurl uses the already vetted URL handle, which u keeps alive until perform returns.
    curl_easy_setopt(c, CURLOPT_CURLU, u.get());
    curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
    curl_easy_setopt(c, CURLOPT_NOBODY, get ? 0L : 1L);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_PROXY, "");  // never a proxy from the environment
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);  // redirections are followed by HttpRequest
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // The transfer may run off the main thread, where libcurl's signal-based timeouts must not be
    // used.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, limits_.connectTimeoutMs);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, limits_.lowSpeedBytes);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, limits_.lowSpeedSeconds);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, limits_.totalTimeoutMs);
    // Rejects an announced Content-Length above the cap before the body arrives; onBody covers the
    // rest.
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits_.maxBodyBytes));
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &Response::onHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &r);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Response::onBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &r);
    // Without this the progress callback, and so every abort and cancel, would never run.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &Response::onProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &r);

    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        r.code = curl_easy_perform(c);
    } else {
        // Wait in a nested loop so the window's timers and input keep running.
        QEventLoop loop;
        bool finished = false;
        std::thread worker([&] {
            r.code = curl_easy_perform(c);
            // The completion step is queued to the loop's thread, so finished and loop.quit() are
            // touched only there.
            QMetaObject::invokeMethod(
                &loop,
                [&] {
                    finished = true;
                    loop.quit();
                },
                Qt::QueuedConnection);
        });
        loop.exec();
        // The loop only ends early when the application quits: nobody waits for
        // the answer any more, so stop the transfer instead of holding the exit.
        if (!finished) r.cancelled = true;
        // The worker uses r, c and loop, so it must be joined before they are read again or go out
        // of scope.
        worker.join();
    }

    // With redirections not followed, libcurl still reports where a 3xx points, resolving a
    // relative Location such as "/hop1" against the request URL.
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
    char* location = nullptr;
    if (curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) r.redirect = location;
}

// Each hop gets a fresh Response, so nothing from an earlier hop or call can leak into the result.
std::string CurlHttpClient::HttpRequest(const std::string& url, bool get) {
    std::string current = url;
    for (int hop = 0;; ++hop) {
        // Checked before every hop, so abort() stops a redirection chain before its next
        // connection and fails every later call until reset().
        if (aborted_) return kHttpError;
        Response r;
        perform(current, get, r);
        if (r.code != CURLE_OK) return kHttpError;
        // A 3xx without a target is no redirection; it falls through to the status check below and
        // passes there.
        if (r.status >= 300 && r.status < 400 && !r.redirect.empty()) {
            // With maxRedirects 5, hops 0 to 4 may redirect, and a sixth response that redirects
            // again fails, so at most six requests go out.
            if (hop >= limits_.maxRedirects || !parseUrl(r.redirect)) return kHttpError;
            current = r.redirect;
            continue;
        }
        if (r.status < 100 || r.status >= 400) return kHttpError;
        // A HEAD answer is returned without any check on the body.
        if (!get) return r.headers;
        // An empty answer or one with NUL bytes is no document: never hand it on.
        if (r.body.empty() || r.body.find('\0') != std::string::npos) return kHttpError;
        return r.body;
    }
}

}  // namespace keo::dialer
