/*
 * Turns the platform's remote-access dial states into status texts and wraps its dial, hang-up,
 * status and enumeration calls behind RemoteAccess. RasRemoteAccess keeps the handle of its own
 * dial and the caller's status sink in a Shared block under one mutex. That block is held through
 * a shared pointer, which the dial's notifier callback also captures. DialEntry stores the handle
 * while holding the lock, and the notifier reports each state to the sink. On a disconnection the
 * notifier hangs up before reporting. remoteAccess hands out one process-wide layer.
 */
#include "dialer/ras/remote_access.h"

#include <algorithm>
#include <mutex>

#include "dialer/ras/ras_layer.h"
#include "platform/ras/ras.h"
#include "platform/system/system.h"

namespace keo::dialer {

namespace ras = keo::ras;

namespace {

// Enumeration room, as the dialer has always asked for it.
constexpr std::size_t kActiveCapacity = 128;
// Hang-up enumerates at most 12 connections and entry listing at most 32 entries; each entry name
// must stay under 80 bytes.
constexpr std::size_t kHangUpCapacity = 12;
constexpr std::size_t kEntryCapacity = 32;
constexpr std::size_t kEntrySlot = 80;  // a name slot, terminator included

// Widths of the dial parameters' text fields, terminator excluded.
constexpr std::size_t kMaxEntryName = 256;
constexpr std::size_t kMaxPhoneNumber = 128;
constexpr std::size_t kMaxUserName = 256;
constexpr std::size_t kMaxPassword = 256;

// Longer texts are cut at the field width, not refused; a 300-byte user name keeps its first 256
// bytes.
std::string fitField(const std::string& s, std::size_t width) { return s.substr(0, width); }

}  // namespace

// Texts are Windows-1252 bytes.
std::string DialStatusText(std::uint32_t state, std::uint32_t error) {
    // The shared text for states treated as failures, and for any state not listed below.
    static const char* const kFailure = "falha de conexao";
    // States that return "" still reach the sink with their number, only without a text.
    switch (state) {
        case ras::RASCS_OpenPort:
        case ras::RASCS_PortOpened:
        case ras::RASCS_ConnectDevice:
            return "";
        case ras::RASCS_DeviceConnected:
            return "Verificando usu\xE1rio e senha";
        case ras::RASCS_AllDevicesConnected:
        case ras::RASCS_Authenticate:
        case ras::RASCS_AuthNotify:
            return "";
        case ras::RASCS_AuthRetry:
        case ras::RASCS_AuthCallback:
        case ras::RASCS_AuthChangePassword:
            return kFailure;
        case ras::RASCS_AuthProject:
            return "";
        case ras::RASCS_AuthLinkSpeed:
        case ras::RASCS_AuthAck:
        case ras::RASCS_ReAuthenticate:
            return kFailure;
        case ras::RASCS_Authenticated:
            return "Usu\xE1rio aceito";
        case ras::RASCS_PrepareForCallback:
            return kFailure;
        case ras::RASCS_WaitForModemReset:
            return "Esperando modem";
        case ras::RASCS_WaitForCallback:
            return kFailure;
        case ras::RASCS_Projected:
        case ras::RASCS_StartAuthentication:
            return "";
        case ras::RASCS_CallbackComplete:
            return kFailure;
        case ras::RASCS_LogonNetwork:
        case ras::RASCS_SubEntryConnected:
        case ras::RASCS_SubEntryDisconnected:
            return "";
        case ras::RASCS_Interactive:
            return kFailure;
        case ras::RASCS_RetryAuthentication:
            return "";
        case ras::RASCS_CallbackSetByCaller:
            return kFailure;
        case ras::RASCS_PasswordExpired:
            return "Verifique sua senha";
        case ras::RASCS_Connected:
            return "Conectado";
        case ras::RASCS_Disconnected:
            switch (error) {
                case ras::ERROR_USER_DISCONNECTION:
                    return "Desconectado: usu\xE1rio desconectou";
                case ras::ERROR_LINE_BUSY:
                    return "Desconectado: n\xFAmero est\xE1 ocupado";
                case ras::ERROR_NO_ANSWER:
                    return "Desconectado: chamada n\xE3o atendida";
                case ras::ERROR_NO_DIALTONE:
                    return "Desconectado: n\xE3o reconheceu tom de discar";
                case ras::ERROR_AUTHENTICATION_FAILURE:
                    return "Desconectado: n\xE3o reconheceu usu\xE1rio";
                default:
                    // Any other error code is appended in decimal, so error 5 gives "...discagem
                    // falhou (5)".
                    return "Desconectado: discagem falhou (" + std::to_string(error) + ")";
            }
        default:
            return kFailure;
    }
}

// `ownConnection` and `statusSink`, under one lock.
struct RasRemoteAccess::Shared {
    std::mutex mutex;
    ras::ConnHandle ownConnection = 0;
    StatusSink statusSink;

    // With its own handle set, only that connection is hung up and the handle is cleared.
    // Otherwise every connection found, up to 12, is hung up, including ones this layer did not
    // dial. A failed enumeration does nothing.
    void hangUp() {
        std::lock_guard<std::mutex> lock(mutex);
        if (ownConnection != 0) {
            ras::HangUp(ownConnection);
            ownConnection = 0;
            return;
        }
        std::vector<ras::Connection> conns;
        if (ras::EnumConnections(conns, kHangUpCapacity) != ras::SUCCESS) return;
        for (const auto& c : conns) ras::HangUp(c.handle);
    }

    void notify(std::uint32_t state, std::uint32_t error) {
        // The text is built before any locking, and hangUp takes the mutex itself, so it is called
        // with the lock not held.
        const std::string text = DialStatusText(state, error);
        if (state == ras::RASCS_Disconnected) hangUp();
        StatusSink sink;
        {
            std::lock_guard<std::mutex> lock(mutex);
            // The sink is copied under the lock and called after releasing it, so a sink that
            // calls back into the layer does not try to take the non-recursive mutex again.
            sink = statusSink;
        }
        if (sink) sink(static_cast<std::int32_t>(state), text);
    }
};

RasRemoteAccess::RasRemoteAccess() : shared_(std::make_shared<Shared>()) {}

bool RasRemoteAccess::ConnectionActive() {
    std::vector<ras::Connection> conns;
    // Any connection counts, not only this layer's own; a failed enumeration reads as no
    // connection.
    return ras::EnumConnections(conns, kActiveCapacity) == ras::SUCCESS && !conns.empty();
}

bool RasRemoteAccess::DialEntry(const std::string& entryName, const std::string& userName,
                                const std::string& password, const std::string& phoneNumber, StatusSink sink) {
    // Refuses to dial while any connection is up, without telling the sink.
    if (ConnectionActive()) return false;
    ras::DialParams params;
    params.entryName = fitField(entryName, kMaxEntryName);
    params.phoneNumber = fitField(phoneNumber, kMaxPhoneNumber);
    params.userName = fitField(userName, kMaxUserName);
    params.password = fitField(password, kMaxPassword);

    std::uint32_t result;
    {
        // Held across the dial, so the notifier cannot act before the
        // handle is stored.
        std::lock_guard<std::mutex> lock(shared_->mutex);
        shared_->statusSink = sink;
        // The callback captures its own copy of the shared pointer, so Shared stays alive while
        // the service may still call it.
        auto shared = shared_;
        result = ras::Dial(
            params, [shared](std::uint32_t state, std::uint32_t error) { shared->notify(state, error); },
            shared_->ownConnection);
        // On failure the stored handle is reset so later calls do not treat it as a live own
        // connection.
        if (result != ras::SUCCESS) shared_->ownConnection = 0;
    }
    // Only this local copy of the password is overwritten once the dial call has returned.
    std::fill(params.password.begin(), params.password.end(), '\0');
    if (result == ras::SUCCESS) return true;
    // Every dial failure is reported as a missing dial-up entry, with state 0.
    if (sink)
        sink(0, "Nao foi encontrada uma entrada de dial-up denominada " + entryName +
                    ". Crie uma nova conexao denominada " + entryName + " ou selecione uma conexao existente.");
    return false;
}

void RasRemoteAccess::DialNotifier(std::uint32_t state, std::uint32_t error) { shared_->notify(state, error); }

void RasRemoteAccess::HangUp() { shared_->hangUp(); }

// True only when this layer holds its own handle and the status query on it succeeds.
bool RasRemoteAccess::OwnConnectionUp() {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    if (shared_->ownConnection == 0) return false;
    ras::Connection status;
    return ras::GetConnectStatus(shared_->ownConnection, status) == ras::SUCCESS;
}

std::uint32_t RasRemoteAccess::StartProgram(const std::string& path) {
    return static_cast<std::uint32_t>(keo::sys::startProgram(path));
}

int RasRemoteAccess::ListDialUpEntries(std::vector<std::string>& names) {
    // The list is cleared first, so a failed enumeration leaves it empty and returns 0.
    names.clear();
    std::vector<std::string> entries;
    if (ras::EnumEntries(entries, kEntryCapacity) != ras::SUCCESS) return 0;
    // A name that does not fit its slot is left out rather than cut into the
    // name of a different entry.
    for (auto& e : entries)
        if (e.size() < kEntrySlot) names.push_back(std::move(e));
    // Returns how many names were kept; a 79-byte name is kept, an 80-byte one is dropped.
    return static_cast<int>(names.size());
}

RemoteAccess& remoteAccess() {
    // A function-local static, built on the first call and shared by all later callers.
    static RasRemoteAccess layer;
    return layer;
}

}  // namespace keo::dialer
