/*
 * Turns RAS connection records into the text the monitor shows, and finds the connection to watch.
 * The formatters depend only on their arguments, while findKitConnection and stillConnected query
 * the RAS layer and treat any non-zero return as failure.
 */
#include "monitor/connection_info.h"

#include <cstdio>

namespace keo::monitor {

// Room enough for every connection one user can have; more is a service error.
constexpr std::size_t kConnectionCapacity = 128;

std::string formatDuration(std::int64_t seconds) {
    if (seconds < 0) seconds = 0;
    char buf[32];
    // Minutes and seconds wrap at 60 but hours do not: 3725 gives "01:02:05" and 360000 gives
    // "100:00:00".
    std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    return buf;
}

std::string formatBytes(std::int64_t bytes) {
    // Any negative count shows the dash, not only -1.
    if (bytes < 0) return "\u2014";
    if (bytes == 1) return "1 byte";
    if (bytes < 1024) return std::to_string(bytes) + " bytes";
    static const char* const units[] = {"KB", "MB", "GB", "TB"};
    double v = static_cast<double>(bytes) / 1024.0;
    int unit = 0;
    // Round first, so 1048575 bytes reads "1,0 MB" and not "1024,0 KB".
    while (unit < 3 && v * 10.0 + 0.5 >= 1024.0 * 10.0) {
        v /= 1024.0;
        ++unit;
    }
    long long tenths = static_cast<long long>(v * 10.0 + 0.5);
    return std::to_string(tenths / 10) + "," + std::to_string(tenths % 10) + " " + units[unit];
}

std::int64_t secondsConnected(const ras::Connection& c, std::int64_t now) {
    // A connectedAt of zero or less counts as not yet set.
    if (c.connectedAt <= 0 || now < c.connectedAt) return 0;
    return now - c.connectedAt;
}

std::string stateName(std::uint32_t state) {
    if (state == ras::RASCS_Connected) return "conectado";
    if (state == ras::RASCS_Disconnected) return "desconectado";
    return "discando (" + std::to_string(state) + ")";
}

std::optional<ras::Connection> findKitConnection() {
    std::vector<ras::Connection> all;
    if (ras::EnumConnections(all, kConnectionCapacity) != 0) return std::nullopt;
    for (const auto& c : all)
        if (c.state == ras::RASCS_Connected) return c;
    return std::nullopt;
}

bool stillConnected(ras::ConnHandle handle, ras::Connection& out) {
    ras::Connection fresh;
    // On failure or a disconnected state, out keeps whatever it held before.
    if (ras::GetConnectStatus(handle, fresh) != 0) return false;
    if (fresh.state == ras::RASCS_Disconnected) return false;
    out = fresh;
    return true;
}

}  // namespace keo::monitor
