#pragma once

// How busy the machine was with other work while a benchmark ran, so that every figure can be
// read against it. "load_others" is the number of cores that other processes kept busy, on
// average over the benchmark (from the kernel's CPU counters, less this process's own CPU time);
// a quiet machine shows about 0. "load_avg" is the one-minute load average at the end, this
// benchmark's own threads included.
//
// Declare one at the top of a benchmark function; it writes both counters when the function ends.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

class MachineLoad {
public:
    explicit MachineLoad(benchmark::State& state) : state_(state) {}

    MachineLoad(const MachineLoad&) = delete;
    MachineLoad& operator=(const MachineLoad&) = delete;

    ~MachineLoad() {
        const Sample end = sample();
        const double wall = end.wall - start_.wall;
        if (wall > 0) state_.counters["load_others"] = std::max(0.0, (end.busy - start_.busy) - (end.own - start_.own)) / wall;
        double average[1] = {};
        if (getloadavg(average, 1) == 1) state_.counters["load_avg"] = average[0];
    }

private:
    // Seconds of wall time, of CPU time busy on the whole machine, and of this process's CPU time.
    struct Sample {
        double wall = 0;
        double busy = 0;
        double own = 0;
    };

    static double seconds(clockid_t clock) {
        timespec now{};
        clock_gettime(clock, &now);
        return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
    }

    // The first line of /proc/stat: user nice system idle iowait irq softirq steal, in clock ticks.
    static double busySeconds() {
        std::ifstream stat("/proc/stat");
        std::string line;
        std::getline(stat, line);
        std::istringstream fields(line);
        std::string cpu;
        long long user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0, steal = 0;
        fields >> cpu >> user >> nice >> system >> idle >> iowait >> irq >> softirq >> steal;
        return static_cast<double>(user + nice + system + irq + softirq + steal) / static_cast<double>(sysconf(_SC_CLK_TCK));
    }

    static Sample sample() {
        return {seconds(CLOCK_MONOTONIC), busySeconds(), seconds(CLOCK_PROCESS_CPUTIME_ID)};
    }

    benchmark::State& state_;
    Sample start_ = sample();
};
