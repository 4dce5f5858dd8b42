/*
 * Passes the arguments after the program name to runRasdial, and turns a failed write to standard
 * output into exit code 3.
 */
#include <iostream>
#include <string>
#include <vector>

#include "monitor/rasdial.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    const int rc = keo::monitor::runRasdial(args, std::cout, std::cerr);
    std::cout.flush();
    return std::cout ? rc : keo::monitor::kExitServiceError;
}
