#pragma once
// keo-rasdial: lists and hangs up the kit's connections and lists the
// phonebook entries, from a terminal or a script.
#include <ostream>
#include <string>
#include <vector>

namespace keo::monitor {

// Exit codes.
enum RasdialExit : int { kExitOk = 0, kExitNothingToDo = 1, kExitUsage = 2, kExitServiceError = 3 };

// Runs one command (`args` without the program name); output to `out`,
// messages about failures to `err`. Returns the exit code.
int runRasdial(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace keo::monitor
