// Test support: runs a program in a folder and collects its output and exit code.
#pragma once

#include <string>
#include <vector>

namespace testing_support
{
struct ProcessResult
{
    int exitCode = -1;   // -1 when the process did not exit normally
    int signal = 0;
    std::string out;
    std::string err;
};

// Runs `program` with `args` in `cwd`, standard input from /dev/null (or `input` when given).
ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                         const std::string& input = {});
} // namespace testing_support
