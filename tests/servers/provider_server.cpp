/*
 * Runs the demo provider through serve.sh. "start <state>" must exit 0 within a minute and print
 * the port on standard output, and "stop <state>" ends the server. The stop step runs at most
 * once, whether stopAndReadRequests or the destructor calls it first. Requests are then read from
 * the access log left in the state folder.
 */
#include "provider_server.h"

#include <QProcess>
#include <QStringList>
#include <stdexcept>

#include "test_support.h"

namespace keo::test {

namespace {

QString script() { return QString::fromStdString((sourceDir() / "provider" / "serve.sh").string()); }

}  // namespace

ProviderServer::ProviderServer(std::filesystem::path state) : state_(std::move(state)) {
    QProcess p;
    p.start(script(), {"start", QString::fromStdString(state_.string())});
    if (!p.waitForFinished(60'000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        throw std::runtime_error("serve.sh start failed: " + p.readAllStandardError().toStdString());
    bool ok = false;
    // The trimmed standard output must be a positive integer; e.g. "8123\n" gives port 8123.
    port_ = QString::fromUtf8(p.readAllStandardOutput()).trimmed().toInt(&ok);
    if (!ok || port_ <= 0) throw std::runtime_error("serve.sh printed no port");
    running_ = true;
}

ProviderServer::~ProviderServer() { stop(); }

bool ProviderServer::stop() {
    if (!running_) return true;
    // The flag is cleared before the script runs, so the destructor returns at once after
    // stopAndReadRequests.
    running_ = false;
    QProcess p;
    p.start(script(), {"stop", QString::fromStdString(state_.string())});
    return p.waitForFinished(60'000) && p.exitCode() == 0;
}

std::vector<std::string> ProviderServer::stopAndReadRequests() {
    stop();
    std::vector<std::string> out;
    const std::string log = readFile(state_ / "access.log");
    std::size_t pos = 0;
    while (pos < log.size()) {
        std::size_t end = log.find('\n', pos);
        if (end == std::string::npos) end = log.size();
        const std::string line = log.substr(pos, end - pos);
        const std::size_t open = line.find('"');
        const std::size_t close = line.rfind('"');
        // Keeps what lies between a line's first and last double quote; a line with fewer than two
        // quotes is skipped.
        if (open != std::string::npos && close > open) out.push_back(line.substr(open + 1, close - open - 1));
        pos = end + 1;
    }
    return out;
}

}  // namespace keo::test
