// Helpers shared by the benchmarks: each figure is measured in several fresh processes (the
// benchmark re-runs itself with a mode argument) and the median is reported.
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace vantor::bench {

// Runs this program with the mode argument and returns the numbers it printed.
inline std::vector<double> RunChild(const char* self, const char* mode, bool quietStderr = false) {
    std::string command = std::string(self) + " " + mode;
    if (quietStderr) command += " 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::vector<double> values;
    if (pipe == nullptr) return values;
    double v = 0;
    while (std::fscanf(pipe, "%lf", &v) == 1) values.push_back(v);
    ::pclose(pipe);
    return values;
}

inline double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace vantor::bench
