/*
 * Implements the keo-rasdial commands. runRasdial checks the shape of the arguments and dispatches
 * to list, hangup or entries. Each command asks the ras layer for up to kCapacity items, converts
 * Windows-1252 names to UTF-8 for the terminal and returns a RasdialExit code. Tables go through
 * printTable, which measures width in code points so accented names line up. Service failures are
 * reported on err with the service's code.
 */
#include "monitor/rasdial.h"

#include <ctime>

#include "monitor/connection_info.h"
#include "platform/profile/profile.h"
#include "platform/ras/ras.h"
#include "platform/text/cp1252.h"

namespace keo::monitor {
namespace {

constexpr std::size_t kCapacity = 1024;  // far beyond what one machine dials

const char kUsage[] =
    "uso: keo-rasdial [list]             lista as conexões ativas\n"
    "     keo-rasdial hangup <entrada>   desconecta as conexões dessa entrada\n"
    "     keo-rasdial hangup --all       desconecta todas as conexões\n"
    "     keo-rasdial entries            lista as entradas da agenda telefônica\n"
    "     keo-rasdial --help             mostra esta ajuda\n"
    "saída: 0 ok, 1 nada a fazer (nenhuma conexão assim), 2 uso incorreto, 3 erro do serviço\n";

// Names and numbers are Windows-1252 bytes; the terminal gets UTF-8.
std::string shown(const std::string& bytes) { return text::cp1252ToUtf8(bytes); }

std::size_t displayWidth(const std::string& utf8) {
    // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so it counts code points:
    // "Conexão" is 8 bytes but has width 7.
    std::size_t n = 0;
    for (unsigned char c : utf8)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// The first pass finds each column's widest cell over all rows, the header included; rows may
// differ in length. The second pass pads every cell except the last to that width plus 2 spaces,
// so "KEO" under a 7-wide "ENTRADA" column gets 6 spaces and lines have no trailing blanks.
void printTable(std::ostream& out, const std::vector<std::vector<std::string>>& rows) {
    std::vector<std::size_t> width;
    for (const auto& row : rows) {
        if (width.size() < row.size()) width.resize(row.size(), 0);
        for (std::size_t i = 0; i < row.size(); ++i) width[i] = std::max(width[i], displayWidth(row[i]));
    }
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            if (i + 1 < row.size()) line += std::string(width[i] - displayWidth(row[i]) + 2, ' ');
        }
        out << line << '\n';
    }
}

std::string localTime(std::int64_t t) {
    // A value of 0 or less means no connect time is recorded; it and a localtime_r failure both
    // print "-".
    if (t <= 0) return "-";
    std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm{};
    if (!::localtime_r(&tt, &tm)) return "-";
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

// A negative count means the device does not count that direction.
std::string count(std::int64_t bytes) { return bytes < 0 ? "-" : std::to_string(bytes); }

std::string device(const ras::Connection& c) {
    // The name is added in parentheses only when it is present and differs from the type.
    if (c.deviceName.empty() || c.deviceName == c.deviceType) return shown(c.deviceType);
    return shown(c.deviceType) + " (" + shown(c.deviceName) + ")";
}

int serviceError(std::ostream& err, const std::string& what, std::uint32_t code) {
    err << "keo-rasdial: " << what << " (erro " << code << ")\n";
    return kExitServiceError;
}

int list(std::ostream& out, std::ostream& err) {
    std::vector<ras::Connection> conns;
    if (auto rc = ras::EnumConnections(conns, kCapacity))
        return serviceError(err, "não foi possível listar as conexões", rc);
    if (conns.empty()) {
        out << "Nenhuma conexão ativa.\n";
        return kExitOk;
    }
    const std::int64_t now = std::time(nullptr);
    std::vector<std::vector<std::string>> rows{
        {"ENTRADA", "DISPOSITIVO", "NÚMERO", "ESTADO", "CONECTADO DESDE", "DURAÇÃO", "RECEBIDOS", "ENVIADOS"}};
    for (const auto& c : conns) {
        // Only connected entries get a start time and a duration; the rest show "-".
        const bool up = c.state == ras::RASCS_Connected;
        rows.push_back({shown(c.entryName), device(c), c.phoneNumber.empty() ? "-" : shown(c.phoneNumber),
                        stateName(c.state), up ? localTime(c.connectedAt) : "-",
                        up ? formatDuration(secondsConnected(c, now)) : "-", count(c.bytesIn), count(c.bytesOut)});
    }
    printTable(out, rows);
    return kExitOk;
}

int hangup(const std::string& entryArg, bool all, std::ostream& out, std::ostream& err) {
    std::vector<ras::Connection> conns;
    if (auto rc = ras::EnumConnections(conns, kCapacity))
        return serviceError(err, "não foi possível listar as conexões", rc);
    // The terminal speaks UTF-8; entry names are Windows-1252.
    const std::string entry = text::utf8ToCp1252(entryArg).value_or(entryArg);
    int done = 0;
    int failed = 0;
    for (const auto& c : conns) {
        // Entries are compared without regard to case on the Windows-1252 bytes, so "CONEXÃO"
        // typed in UTF-8 matches the stored name.
        if (!all && !text::equalsNoCase(c.entryName, entry)) continue;
        const std::uint32_t rc = ras::HangUp(c.handle);
        if (rc == 0) {
            out << "Desconectado: " << shown(c.entryName) << '\n';
            ++done;
        } else if (rc != ras::ERROR_INVALID_HANDLE) {  // gone meanwhile: nothing to hang up
            serviceError(err, "não foi possível desconectar " + shown(c.entryName), rc);
            ++failed;
        }
    }
    // Any failure gives 3, even if other entries were hung up. Otherwise one success gives 0, and
    // matching nothing gives 1, with the argument quoted as typed.
    if (failed) return kExitServiceError;
    if (done) return kExitOk;
    if (all) err << "keo-rasdial: nenhuma conexão ativa\n";
    else err << "keo-rasdial: nenhuma conexão ativa da entrada \"" << entryArg << "\"\n";
    return kExitNothingToDo;
}

int entries(std::ostream& out, std::ostream& err) {
    std::vector<std::string> names;
    if (auto rc = ras::EnumEntries(names, kCapacity))
        return serviceError(err, "não foi possível ler a agenda telefônica " + ras::phonebookPath().string(), rc);
    if (names.empty()) {
        out << "Nenhuma entrada na agenda telefônica.\n";
        return kExitOk;
    }
    // Only the device is read from each entry: credentials never leave the file.
    const auto pb = profile::ProfileFile::load(ras::phonebookPath());
    std::vector<std::vector<std::string>> rows{{"ENTRADA", "DISPOSITIVO"}};
    for (const auto& n : names) {
        std::string dev = pb.read(n, "Device", "sim");
        rows.push_back({shown(n), shown(dev.empty() ? "sim" : dev)});
    }
    printTable(out, rows);
    return kExitOk;
}

int usage(std::ostream& err) {
    err << kUsage;
    return kExitUsage;
}

}  // namespace

// No arguments means list. Help is accepted only alone. hangup takes exactly one non-empty
// argument: "--all", or an entry name. Any other argument starting with '-' is a usage error,
// except a lone "-", which is taken as a name.
int runRasdial(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    if (args.empty()) return list(out, err);
    const std::string& cmd = args[0];
    if (cmd == "--help" || cmd == "-h" || cmd == "help") {
        if (args.size() != 1) return usage(err);
        out << kUsage;
        return kExitOk;
    }
    if (cmd == "list") return args.size() == 1 ? list(out, err) : usage(err);
    if (cmd == "entries") return args.size() == 1 ? entries(out, err) : usage(err);
    if (cmd == "hangup") {
        if (args.size() != 2 || args[1].empty()) return usage(err);
        if (args[1] == "--all") return hangup({}, true, out, err);
        if (args[1].size() > 1 && args[1][0] == '-') return usage(err);
        return hangup(args[1], false, out, err);
    }
    return usage(err);
}

}  // namespace keo::monitor
