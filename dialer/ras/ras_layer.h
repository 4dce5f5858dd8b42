#pragma once
// The remote-access layer on the platform's remote-access service.
#include <memory>

#include "dialer/ras/remote_access.h"

namespace keo::dialer {

// The program uses the one from remoteAccess(); tests make their own.
class RasRemoteAccess final : public RemoteAccess {
public:
    RasRemoteAccess();
    bool ConnectionActive() override;
    bool DialEntry(const std::string& entryName, const std::string& userName, const std::string& password,
                   const std::string& phoneNumber, StatusSink sink) override;
    void HangUp() override;
    bool OwnConnectionUp() override;
    std::uint32_t StartProgram(const std::string& path) override;
    int ListDialUpEntries(std::vector<std::string>& names) override;

    // The notifier of this layer's dials (the service calls it on its own thread).
    void DialNotifier(std::uint32_t state, std::uint32_t error);

    struct Shared;

private:
    // Shared with the service's notifier thread, which may outlive this object.
    std::shared_ptr<Shared> shared_;
};

}  // namespace keo::dialer
