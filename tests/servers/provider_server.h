#pragma once
// The demo provider (lighttpd with the city page and the mail-check CGI) run by
// provider/serve.sh on a free loopback port, for the life of the object.
#include <filesystem>
#include <string>
#include <vector>

namespace keo::test {

class ProviderServer {
public:
    // `state` is the server's folder; a www/keopops.htm placed there before is served
    // instead of the demo page. Throws when the server does not start.
    explicit ProviderServer(std::filesystem::path state);
    ~ProviderServer();
    ProviderServer(const ProviderServer&) = delete;
    ProviderServer& operator=(const ProviderServer&) = delete;

    int port() const { return port_; }
    std::string hostPort() const { return "127.0.0.1:" + std::to_string(port_); }
    std::filesystem::path page() const { return state_ / "www" / "keopops.htm"; }
    // Stops the server (which writes out its access log) and returns the log's
    // request lines, e.g. "HEAD /keopops.htm HTTP/1.0".
    std::vector<std::string> stopAndReadRequests();

private:
    bool stop();
    std::filesystem::path state_;
    int port_ = 0;
    bool running_ = false;
};

}  // namespace keo::test
