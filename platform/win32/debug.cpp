// Debugger output and assertion reports.
#include "platform/win32/debug.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
void defaultDebugOutput(const char* text)
{
    // The environment is read once, on the first output, so setting KELVANE_DEBUG_OUTPUT later has
    // no effect. Any value other than exactly "stderr" discards the text.
    static const bool toStderr = [] {
        const char* v = std::getenv("KELVANE_DEBUG_OUTPUT");
        return v && std::strcmp(v, "stderr") == 0;
    }();
    if (toStderr) std::fputs(text, stderr);
}

void defaultAssertReport(const char* file, int line, const char* expression)
{
    std::fprintf(stderr, "%s(%d) : Assertion failed: %s\n", file, line, expression);
}

// The hooks are atomic so that installing one can race with a call without the call seeing a
// half-written pointer.
std::atomic<platform::DebugOutputHook> debugHook{defaultDebugOutput};
std::atomic<platform::AssertReportHook> assertHook{defaultAssertReport};
} // namespace

namespace platform
{
DebugOutputHook setDebugOutputHook(DebugOutputHook hook)
{
    // Null is replaced by the default, so a loaded hook is never null and callers invoke it
    // without checking.
    return debugHook.exchange(hook ? hook : defaultDebugOutput);
}

AssertReportHook setAssertReportHook(AssertReportHook hook)
{
    return assertHook.exchange(hook ? hook : defaultAssertReport);
}

void reportAssertion(const char* file, int line, const char* expression)
{
    assertHook.load()(file, line, expression);
}
} // namespace platform

void OutputDebugStringA(const char* text)
{
    // Null text is dropped here and never reaches the hook.
    if (text) debugHook.load()(text);
}
