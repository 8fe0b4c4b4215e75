// Threads over the C++ threading library.
#pragma once

#include "platform/win32/sync.h"

typedef DWORD (*LPTHREAD_START_ROUTINE)(LPVOID parameter);

constexpr DWORD CREATE_SUSPENDED = 0x4;

constexpr int THREAD_PRIORITY_IDLE = -15;
constexpr int THREAD_PRIORITY_LOWEST = -2;
constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;
constexpr int THREAD_PRIORITY_NORMAL = 0;
constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 1;
constexpr int THREAD_PRIORITY_HIGHEST = 2;
constexpr int THREAD_PRIORITY_TIME_CRITICAL = 15;
constexpr int THREAD_PRIORITY_ERROR_RETURN = 0x7FFFFFFF;

// Starts `routine(parameter)` on a new thread (the stack size is the system's default whatever is
// asked); with CREATE_SUSPENDED it waits for ResumeThread. Null on failure. Thread-safe. The
// handle stays valid after the thread ends until CloseHandle; closing it does not stop a running
// thread, and a thread still suspended then ends without running the routine.
HANDLE CreateThread(LPSECURITY_ATTRIBUTES security, size_t stackSize, LPTHREAD_START_ROUTINE routine,
                    LPVOID parameter, DWORD flags, LPDWORD threadId);
// Lowers the suspend count; the thread starts when it reaches 0. Returns the previous count,
// 0xFFFFFFFF for a bad handle.
DWORD ResumeThread(HANDLE thread);
// Raises the suspend count of a thread that has not started yet and returns the previous count.
// A thread that already runs cannot be stopped on this platform: 0xFFFFFFFF and
// ERROR_INVALID_PARAMETER, and it goes on running.
DWORD SuspendThread(HANDLE thread);
// The priority is recorded and read back; the scheduler is not asked (ordinary threads on this
// platform cannot change it without privileges). FALSE / THREAD_PRIORITY_ERROR_RETURN for a bad
// handle or a value outside -15..15.
BOOL SetThreadPriority(HANDLE thread, int priority);
int GetThreadPriority(HANDLE thread);
// The routine's result once the thread ended (STILL_ACTIVE, 259, before). FALSE for a bad handle.
BOOL GetExitCodeThread(HANDLE thread, LPDWORD code);
constexpr DWORD STILL_ACTIVE = 259;
