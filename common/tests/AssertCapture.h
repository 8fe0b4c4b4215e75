// Test helper: collects debug-assertion reports while it lives.
#pragma once

#include "platform/win32/debug.h"

#include <mutex>
#include <string>
#include <vector>

// Collects debug-assertion reports as "file:line" texts while it lives. The constructor installs
// report as the hook, keeps the previous hook for the destructor to restore, and empties the list.
// Every capture shares one static list and mutex, so nested captures count the same reports.
class AssertCapture
{
public:
    AssertCapture() : previous_(platform::setAssertReportHook(&AssertCapture::report)) { reports().clear(); }
    ~AssertCapture() { platform::setAssertReportHook(previous_); }
    size_t count() const
    {
        std::lock_guard<std::mutex> lock(mutex());
        return reports().size();
    }

private:
    // The message argument is dropped; only the file and line are kept.
    static void report(const char* file, int line, const char*)
    {
        std::lock_guard<std::mutex> lock(mutex());
        reports().push_back(std::string(file) + ":" + std::to_string(line));
    }
    static std::vector<std::string>& reports()
    {
        static std::vector<std::string> r;
        return r;
    }
    static std::mutex& mutex()
    {
        static std::mutex m;
        return m;
    }
    platform::AssertReportHook previous_;
};
