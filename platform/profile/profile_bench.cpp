// Parsing a POP directory of 5,000 cities, and the city-list load the dialer
// does with it (every section, one "Nome" read each).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/profile/profile.h"

namespace {

// BM_LoadCityList fails unless it counts exactly this many cities.
constexpr int kCities = 5000;

std::string directory() {
    // The "***" section comes first and also has a "nome" key; the load loop excludes it by name,
    // so only city sections are counted.
    std::string s = "[***]\r\nnome=Tue, 01 Jun 2004 10:00:00 GMT\r\n";
    char line[256];
    for (int i = 0; i < kCities; ++i) {
        // The %05d section names are distinct, so no city section is dropped as a repeat. Every
        // section has a Nome line, so each one counts.
        std::snprintf(line, sizeof line,
                      "[CID%05d]\r\nNome=Cidade n\xBA %d - S\xE3o Jo\xE3o\r\nSup=(0%02d) 3%03d-1000\r\nDdd=%02d\r\n"
                      "TEL1=3%03d-2000\r\nTEL2=3%03d-3000\r\nTEL3=3%03d-4000\r\n",
                      i, i, 11 + i % 89, i % 1000, 11 + i % 89, i % 1000, i % 1000, i % 1000);
        s += line;
    }
    return s;
}

void BM_ParseDirectory(benchmark::State& state) {
    const std::string bytes = directory();
    for (auto _ : state) {
        auto p = keo::profile::ProfileFile::parse(bytes);
        benchmark::DoNotOptimize(p);
    }
    // Throughput counts the whole directory text once per iteration.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
    state.counters["file_bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_ParseDirectory)->Unit(benchmark::kMillisecond);

void BM_LoadCityList(benchmark::State& state) {
    // The process id in the file name keeps concurrent benchmark runs from sharing one file.
    const auto file = std::filesystem::temp_directory_path() / ("keopops-bench-" + std::to_string(::getpid()) + ".ini");
    std::ofstream(file, std::ios::binary) << directory();
    std::size_t cities = 0;
    for (auto _ : state) {
        auto p = keo::profile::ProfileFile::load(file);
        cities = 0;
        for (const auto& section : p.sections()) {
            std::string name = p.read(section, "Nome", "*");
            // The "*" default marks a section without Nome, which is not counted.
            if (section != "***" && name != "*") ++cities;
            benchmark::DoNotOptimize(name);
        }
    }
    std::filesystem::remove(file);
    // Checks the count from the final iteration only; every iteration parses the same file, so the
    // counts agree.
    if (cities != kCities) state.SkipWithError("wrong city count");
    state.counters["cities"] = static_cast<double>(cities);
}
BENCHMARK(BM_LoadCityList)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
