#pragma once
// Small HTTP servers that misbehave on purpose, for the client's fault tests: a
// listener on 127.0.0.1 that hands every connection to a script on a thread of
// its own. Stopping the server wakes every script that waits or sleeps.
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace keo::test {

class FaultServer;

// One accepted connection, as a script sees it.
class Connection {
public:
    // Reads up to the blank line that ends a request head (or EOF); the head is
    // recorded in the server's requests().
    std::string readRequest();
    // Sends everything; false once the peer is gone or the server stops.
    bool send(std::string_view bytes);
    // Sends a byte at a time with a pause after each; false when cut off.
    bool drip(std::string_view bytes, std::chrono::milliseconds pause);
    // Closes with a TCP reset instead of an orderly close.
    void reset();
    // Waits for the duration or until the server stops; false when it stopped.
    bool pause(std::chrono::milliseconds d);
    bool stopping() const;

private:
    friend class FaultServer;
    Connection(FaultServer& server, int fd) : server_(server), fd_(fd) {}
    FaultServer& server_;
    int fd_;
};

class FaultServer {
public:
    using Script = std::function<void(Connection&)>;
    explicit FaultServer(Script script);
    ~FaultServer();
    FaultServer(const FaultServer&) = delete;
    FaultServer& operator=(const FaultServer&) = delete;

    int port() const { return port_; }
    std::string hostPort() const { return "127.0.0.1:" + std::to_string(port_); }
    std::string url(std::string_view path) const { return "http://" + hostPort() + std::string(path); }
    std::vector<std::string> requests() const;
    int connections() const { return connections_; }

private:
    friend class Connection;
    void acceptLoop();
    void record(std::string head);

    Script script_;
    int listenFd_ = -1;
    int wakePipe_[2] = {-1, -1};
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::thread acceptor_;
    mutable std::mutex mutex_;
    std::vector<std::thread> workers_;
    std::vector<std::string> requests_;
};

// A loopback port with nothing listening on it: connecting is refused.
int refusedPort();

// Scripts for the usual cases.
FaultServer::Script answer(std::string response);  // read the request, send this, close
// A full response: status line, the header lines given (each without CR LF), and the body.
std::string response(std::string_view status, const std::vector<std::string>& headers, std::string_view body);

// The ways a server goes wrong, each acted out after the request was read.
struct Misbehaviour {
    std::string name;
    bool bodyOnly;  // breaks a GET only: the status and headers arrive whole
    std::function<void(Connection&)> act;
};
// `page` is the document the misbehaving answers carry (or part of).
std::vector<Misbehaviour> misbehaviours(const std::string& page);
// A script that reads the request and then misbehaves.
FaultServer::Script misbehave(std::function<void(Connection&)> act);

}  // namespace keo::test
