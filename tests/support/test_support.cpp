/*
 * Holds helpers shared by the tests. A temporary folder and changes to the environment or working
 * directory are undone by their destructors. It also reads and writes whole files, and offers a
 * polling wait that keeps Qt events flowing. The build and source folders are taken from
 * environment variables.
 */
#include "test_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace keo::test {

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "keo-test-XXXXXX").string();
    // mkdtemp replaces the XXXXXX inside tmpl's own buffer, so afterwards tmpl holds the name of
    // the created folder.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::filesystem::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    // Any earlier value is saved so the destructor can restore it; a variable that was unset
    // before is unset again.
    if (const char* v = std::getenv(name_.c_str())) old_ = v;
    if (value)
        setenv(name_.c_str(), value->c_str(), 1);
    else
        unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
    if (old_)
        setenv(name_.c_str(), old_->c_str(), 1);
    else
        unsetenv(name_.c_str());
}

std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        // After the timeout, pred is asked once more, so a condition met during the last sleep
        // still counts.
        if (t.elapsed() > timeout.count()) return pred();
        // Between checks, events are processed for up to 20 ms, followed by a 5 ms sleep.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

static std::filesystem::path envPath(const char* name) {
    const char* v = std::getenv(name);
    // Throws instead of returning an empty path when the variable is not set.
    if (!v) throw std::runtime_error(std::string(name) + " is not set (run the tests through ctest)");
    return v;
}

std::filesystem::path binDir() { return envPath("KEO_BIN_DIR"); }
std::filesystem::path sourceDir() { return envPath("KEO_SOURCE_DIR"); }

}  // namespace keo::test
