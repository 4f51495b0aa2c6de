#pragma once

// What several benchmarks share: a robot master in simulation without a
// control cycle, and a main that keeps the controller's console log out of
// the results.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <string>

#include "foundation/Timer.h"
#include "robotmaster/RobotMaster.h"

namespace Corvane::Bench {

// A timer that never runs: no control cycle.
class StillTimer : public Timer {
public:
    explicit StillTimer(std::function<void()> callback) : Timer(std::move(callback)) {}
    void Start() override {}
    void Stop() override {}
};

inline std::shared_ptr<RobotMaster> StillRobotMaster()
{
    RobotMasterServices services;
    services.createTimer = [](std::function<void()> callback) {
        return std::make_shared<StillTimer>(std::move(callback));
    };
    return std::make_shared<RobotMaster>(true, services);
}

// Runs the registered benchmarks with standard output and error sent to
// /dev/null (the log's console writer); the results go to the original
// standard output.
inline int RunQuietly(int argc, char** argv, char const* name)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    std::cout.flush();
    std::fflush(nullptr);
    int const results = ::dup(STDOUT_FILENO);
    int const devNull = ::open("/dev/null", O_WRONLY);
    if (results < 0 || devNull < 0) {
        std::perror(name);
        return 1;
    }
    std::ofstream report("/proc/self/fd/" + std::to_string(results));
    ::dup2(devNull, STDOUT_FILENO);
    ::dup2(devNull, STDERR_FILENO);
    benchmark::ConsoleReporter reporter(benchmark::ConsoleReporter::OO_Tabular);
    reporter.SetOutputStream(&report);
    reporter.SetErrorStream(&report);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

} // namespace Corvane::Bench
