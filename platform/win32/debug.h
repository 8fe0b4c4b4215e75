// Debugger output and the debug-assertion report hook.
#pragma once

namespace platform
{
// Receives the text of OutputDebugStringA. The default sink discards it (no debugger attached);
// with KELVANE_DEBUG_OUTPUT=stderr in the environment it goes to standard error.
using DebugOutputHook = void (*)(const char* text);
// Installs a hook (null restores the default); returns the previous one. Not thread-safe.
DebugOutputHook setDebugOutputHook(DebugOutputHook hook);

// Receives every failed debug assertion: source file, line and the expression text.
using AssertReportHook = void (*)(const char* file, int line, const char* expression);
// Installs a hook (null restores the default, a line on standard error); returns the previous one.
AssertReportHook setAssertReportHook(AssertReportHook hook);
// Reports a failed assertion through the hook. Thread-safe when the hook is.
void reportAssertion(const char* file, int line, const char* expression);
} // namespace platform

// Sends text to the debugger output.
void OutputDebugStringA(const char* text);

// A debug assertion: reports file and line when `expr` is false and evaluates to its truth value,
// so the caller goes on to the failure result it defines: `if (!DEBUG_CHECK(p)) return false;`
#define DEBUG_CHECK(expr) \
    (static_cast<bool>(expr) ? true : (::platform::reportAssertion(__FILE__, __LINE__, #expr), false))
