#pragma once
// What the monitor and keo-rasdial show of a connection, in plain text (UTF-8).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/ras/ras.h"

namespace keo::monitor {

// "hh:mm:ss"; hours grow past two digits rather than wrap. Negative counts as 0.
std::string formatDuration(std::int64_t seconds);
// "512 bytes", "1,5 KB", "12,3 MB"...; "—" for -1 (the device does not know).
std::string formatBytes(std::int64_t bytes);
// Seconds connected at `now` (unix seconds); 0 while not yet connected or when
// the clock went back.
std::int64_t secondsConnected(const ras::Connection& c, std::int64_t now);
// A short Portuguese name of a RASCONNSTATE: "conectado", "desconectado",
// "discando (5)".
std::string stateName(std::uint32_t state);

// The connection the monitor watches: the first live one that is connected.
// Any failure of the service counts as no connection.
std::optional<ras::Connection> findKitConnection();
// Whether the watched connection is still held; `out` gets its fresh record.
bool stillConnected(ras::ConnHandle handle, ras::Connection& out);

}  // namespace keo::monitor
