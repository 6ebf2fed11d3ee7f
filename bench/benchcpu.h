// The CPU side of a wire benchmark that drives a server process from outside: the server
// pinned to one CPU at a raised priority, its scheduler times read over a slot, the client's
// own thread time, and the median that every side-by-side figure is reported as.
#pragma once

#include <benchmark/benchmark.h>
#include <sched.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace bench {

// A process's scheduler times so far, summed over its threads (nanoseconds): on a CPU, and
// runnable but waiting for one (another program held the server's CPU).
struct SchedTimes {
    double onCpu = 0;
    double waiting = 0;
    SchedTimes operator-(const SchedTimes& earlier) const {
        return {onCpu - earlier.onCpu, waiting - earlier.waiting};
    }
};

inline SchedTimes processTimes(pid_t pid) {
    SchedTimes total;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        std::ifstream in(task.path() / "schedstat");
        double onCpu = 0, waiting = 0;
        if (in >> onCpu >> waiting) {
            total.onCpu += onCpu;
            total.waiting += waiting;
        }
    }
    return total;
}

inline double threadCpuNs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

// A server's CPU is shared with whatever else the machine runs; a higher priority (where the
// benchmark may give one) keeps other programs from taking turns with the server on it.
constexpr int kServerNice = -10;

inline void pinProcess(pid_t pid, int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    // Every thread that runs now; threads started later inherit their starter's CPU and
    // priority.
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(tasks)) {
        const int tid = std::stoi(task.path().filename().string());
        sched_setaffinity(tid, sizeof set, &set);
        setpriority(PRIO_PROCESS, static_cast<id_t>(tid), kServerNice);
    }
}

inline double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The CPUs this process may use; the servers take one (ONDREL_BENCH_SERVER_CPU, else the
// last), the client the others.
struct CpuSplit {
    int serverCpu = -1;
    cpu_set_t client{};
    bool ok = false;
};

inline CpuSplit splitCpus() {
    CpuSplit split;
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    sched_getaffinity(0, sizeof allowed, &allowed);
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &allowed))
            cpus.push_back(cpu);
    if (cpus.size() < 2)
        return split;
    const char* chosen = std::getenv("ONDREL_BENCH_SERVER_CPU");
    split.serverCpu = chosen && *chosen ? std::atoi(chosen) : cpus.back();
    split.client = allowed;
    CPU_CLR(split.serverCpu, &split.client);
    split.ok = true;
    return split;
}

// The start of a benchmark program that runs its servers on a CPU of their own: the benchmark
// library's flags, then the split; false, after saying why, when it cannot run.
inline bool startWithOwnServerCpu(int* argc, char** argv, CpuSplit& split) {
    benchmark::Initialize(argc, argv);
    if (benchmark::ReportUnrecognizedArguments(*argc, argv))
        return false;
    split = splitCpus();
    if (!split.ok)
        std::fprintf(stderr, "needs two CPUs: one for the servers and one for the client\n");
    return split.ok;
}

} // namespace bench
