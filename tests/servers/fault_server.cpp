/*
 * Runs a loopback HTTP server that hands each accepted connection to a script on its own worker
 * thread, so tests can act out faulty replies. All waits share one pipe. The destructor writes a
 * single byte to it and never reads it back, so from then on every poll in waitFor,
 * Connection::pause and the accept loop sees it readable and returns at once. Scripts use
 * Connection to read the request head, send, drip, pause or reset. Afterwards the worker closes
 * the socket, unless reset already did.
 */
#include "fault_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace keo::test {

namespace {

// Waits until fd is ready for `events`, the wake pipe fires, or the time passes.
// Returns 1 ready, 0 timeout, -1 stopped.
int waitFor(int fd, short events, int wakeFd, int timeoutMs) {
    // The wake pipe is polled beside fd so that a stop interrupts any wait; when both are ready,
    // the stop wins.
    pollfd fds[2] = {{fd, events, 0}, {wakeFd, POLLIN, 0}};
    for (;;) {
        const int n = ::poll(fds, 2, timeoutMs);
        // A poll interrupted by a signal is retried with the full timeout again; any other poll
        // error is reported the same way as a timeout.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return 0;
        if (fds[1].revents) return -1;
        return 1;
    }
}

}  // namespace

bool Connection::stopping() const { return server_.stop_; }

std::string Connection::readRequest() {
    std::string head;
    char buf[1024];
    // Reading ends at the blank line, after 10 seconds with nothing new, at a stop, or at EOF or a
    // recv error; bytes after the blank line that arrived in the same recv stay in the head.
    while (head.find("\r\n\r\n") == std::string::npos) {
        if (waitFor(fd_, POLLIN, server_.wakePipe_[0], 10'000) != 1) break;
        const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) break;
        head.append(buf, static_cast<std::size_t>(n));
    }
    // Whatever was read is recorded, even an empty or partial head.
    server_.record(head);
    return head;
}

bool Connection::send(std::string_view bytes) {
    while (!bytes.empty()) {
        if (waitFor(fd_, POLLOUT, server_.wakePipe_[0], 10'000) != 1) return false;
        // MSG_NOSIGNAL makes a write to a closed peer fail with an error instead of raising
        // SIGPIPE; a partial write leaves the rest for the next pass, e.g. 100 bytes with 60 sent
        // loops again on the last 40.
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool Connection::drip(std::string_view bytes, std::chrono::milliseconds pause) {
    for (const char c : bytes) {
        // Each byte is followed by its pause, so 50 bytes at 1000 ms take about 50 seconds unless
        // the peer goes or the server stops first.
        if (!send(std::string_view(&c, 1)) || !this->pause(pause)) return false;
    }
    return true;
}

void Connection::reset() {
    // Linger on with a zero timeout makes close drop unsent data and send a reset; fd_ set to -1
    // tells the worker not to close the socket again.
    linger l{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(fd_);
    fd_ = -1;
}

bool Connection::pause(std::chrono::milliseconds d) {
    // Polls the wake pipe alone: a timeout (0) means the full duration passed, while a readable
    // pipe means the server is stopping.
    return waitFor(server_.wakePipe_[0], POLLIN, server_.wakePipe_[0], static_cast<int>(d.count())) == 0;
}

FaultServer::FaultServer(Script script) : script_(std::move(script)) {
    if (::pipe(wakePipe_) != 0) throw std::runtime_error("pipe failed");
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, which getsockname then reads back into addr.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listenFd_, 16) != 0 || ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("cannot listen on the loopback");
    port_ = ntohs(addr.sin_port);
    // The acceptor thread starts last, after every member it uses has been set.
    acceptor_ = std::thread([this] { acceptLoop(); });
}

FaultServer::~FaultServer() {
    // stop_ is set before the wake byte is written, so the woken acceptor leaves its loop instead
    // of waiting again.
    stop_ = true;
    const char b = 'x';
    (void)!::write(wakePipe_[1], &b, 1);
    acceptor_.join();
    // With the acceptor joined, no new worker can appear; the list is taken under the mutex but
    // joined outside it, because workers still call record(), which locks the same mutex.
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(mutex_);
        workers.swap(workers_);
    }
    for (auto& t : workers) t.join();
    ::close(listenFd_);
    ::close(wakePipe_[0]);
    ::close(wakePipe_[1]);
}

void FaultServer::acceptLoop() {
    while (!stop_) {
        // Each wait lasts at most a second, so stop_ is checked again even without a wake.
        if (waitFor(listenFd_, POLLIN, wakePipe_[0], 1000) != 1) continue;
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // The count goes up as soon as a connection is accepted, before its script runs.
        ++connections_;
        std::lock_guard lock(mutex_);
        workers_.emplace_back([this, fd] {
            Connection c(*this, fd);
            script_(c);
            // Closes in an orderly way, unless the script already reset the socket.
            if (c.fd_ >= 0) {
                ::shutdown(c.fd_, SHUT_WR);
                ::close(c.fd_);
            }
        });
    }
}

void FaultServer::record(std::string head) {
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(head));
}

std::vector<std::string> FaultServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

// Binds to port 0 to get a free port, then closes without ever listening, so a connection to the
// returned port is refused while nothing else binds it.
int refusedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);  // bound but never listening: the port is now free and refuses
    return ntohs(addr.sin_port);
}

FaultServer::Script answer(std::string reply) {
    return [reply = std::move(reply)](Connection& c) {
        c.readRequest();
        c.send(reply);
    };
}

// E.g. response("404 Not Found", {"Content-Length: 9"}, "not found") gives "HTTP/1.0 404 Not
// Found\r\nContent-Length: 9\r\n\r\nnot found"; no Content-Length is added unless it is passed in.
std::string response(std::string_view status, const std::vector<std::string>& headers, std::string_view body) {
    std::string out = "HTTP/1.0 " + std::string(status) + "\r\n";
    for (const auto& h : headers) out += h + "\r\n";
    out += "\r\n";
    out += body;
    return out;
}

FaultServer::Script misbehave(std::function<void(Connection&)> act) {
    return [act = std::move(act)](Connection& c) {
        c.readRequest();
        act(c);
    };
}

// The second field is true only where the status line and headers go out whole and the fault lies
// in the body.
std::vector<Misbehaviour> misbehaviours(const std::string& page) {
    using namespace std::chrono_literals;
    const std::string ok = response("200 OK", {}, "");
    return {
        {"connection reset mid-header", false,
         [](Connection& c) {
             c.send("HTTP/1.0 200 OK\r\nContent-Le");
             c.reset();
         }},
        {"closed without an answer", false, [](Connection&) {}},
        {"answer that is not HTTP", false, [](Connection& c) { c.send("hello there\r\n"); }},
        {"404", false, [](Connection& c) { c.send(response("404 Not Found", {"Content-Length: 9"}, "not found")); }},
        {"500", false, [](Connection& c) { c.send(response("500 Internal Server Error", {}, "oops")); }},
        {"never answers", false, [](Connection& c) { c.pause(120s); }},
        {"drips one byte a second", false,
         [page](Connection& c) { c.drip(response("200 OK", {}, page), 1000ms); }},
        {"redirect loop", false,
         [](Connection& c) { c.send(response("302 Found", {"Location: /keopops.htm"}, "")); }},
        {"connection reset mid-body", true,
         [page](Connection& c) {
             c.send(response("200 OK", {}, page.substr(0, page.size() / 2)));
             c.reset();
         }},
        {"body cut short of Content-Length", true,
         [page](Connection& c) {
             // Announces 100 bytes more than it sends; the worker then closes the socket.
             c.send(response("200 OK", {"Content-Length: " + std::to_string(page.size() + 100)}, page));
         }},
        {"no body", true, [](Connection& c) { c.send(response("200 OK", {"Content-Length: 0"}, "")); }},
        {"no body, 204", true, [](Connection& c) { c.send(response("204 No Content", {}, "")); }},
        {"NUL in body", true,
         [page](Connection& c) { c.send(response("200 OK", {}, page + std::string(1, '\0') + page)); }},
        {"announces a body larger than the cap", true,
         [page](Connection& c) { c.send(response("200 OK", {"Content-Length: 99999999999"}, page)); }},
        {"endless body", true,
         [ok](Connection& c) {
             // With no Content-Length the body has no end by length; 64 KiB chunks keep going out
             // until a send fails, when the client leaves or the server stops.
             if (!c.send(ok)) return;
             const std::string chunk(64 * 1024, 'x');
             while (c.send(chunk)) {
             }
         }},
    };
}

}  // namespace keo::test
