// Test helper: collects the texts of debug assertions while it lives.
#pragma once

#include "platform/win32/debug.h"

#include <string>
#include <vector>

namespace restest
{
class AssertCapture
{
public:
    // Installs the hook, keeps the hook it replaced, and clears the shared list so each capture
    // starts empty.
    AssertCapture() : previous_(platform::setAssertReportHook(&AssertCapture::hook)) { reports().clear(); }
    // Restores the hook found at construction, so nested captures unwind correctly when destroyed
    // in reverse order.
    ~AssertCapture() { platform::setAssertReportHook(previous_); }
    // A copy would restore the same previous hook a second time.
    AssertCapture(const AssertCapture&) = delete;
    AssertCapture& operator=(const AssertCapture&) = delete;
    // One list serves every instance and is kept until the next constructor clears it.
    static std::vector<std::string>& reports()
    {
        static std::vector<std::string> r;
        return r;
    }

private:
    // Keeps only the expression text; the file and line are dropped.
    static void hook(const char*, int, const char* expression) { reports().push_back(expression); }
    platform::AssertReportHook previous_;
};
} // namespace restest
