// Critical sections, events and the wait on a handle, over the C++ threading library.
#pragma once

#include "platform/win32/types.h"

struct SECURITY_ATTRIBUTES
{
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
};
typedef SECURITY_ATTRIBUTES* LPSECURITY_ATTRIBUTES;

constexpr DWORD INFINITE = 0xFFFFFFFFu;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_ABANDONED = 0x80;
constexpr DWORD WAIT_TIMEOUT = 0x102;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;

// A re-entrant lock of one process. Only the functions below touch its state.
struct CRITICAL_SECTION
{
    void* impl;
};
typedef CRITICAL_SECTION* LPCRITICAL_SECTION;

// Makes the lock; aborts when memory runs out (as the system call cannot fail either).
void InitializeCriticalSection(LPCRITICAL_SECTION cs);
// Frees the lock; it must not be held. A null or already deleted section is ignored.
void DeleteCriticalSection(LPCRITICAL_SECTION cs);
// Blocks until the calling thread owns the lock; a thread that owns it already enters again.
void EnterCriticalSection(LPCRITICAL_SECTION cs);
// TRUE when the lock was taken without waiting.
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs);
// Leaves once; the lock is free when every entry has been left.
void LeaveCriticalSection(LPCRITICAL_SECTION cs);

// An unnamed event (names are not supported: a non-null name fails with ERROR_INVALID_PARAMETER).
// Null on failure. Security attributes are accepted and ignored. Thread-safe.
HANDLE CreateEventA(LPSECURITY_ATTRIBUTES security, BOOL manualReset, BOOL initialState, LPCSTR name);
// Signals the event: an automatic one releases one waiter (or stays signalled until one comes).
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

// Waits for an event to be signalled or a thread to end: WAIT_OBJECT_0, WAIT_TIMEOUT, or
// WAIT_FAILED for a handle that cannot be waited on. Thread-safe.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);

namespace platform
{
// CloseHandle's part for events and threads: true when `h` was one of them (it is then closed;
// a thread keeps running). False for any other handle, which is left alone.
bool closeKernelObject(HANDLE h);
} // namespace platform
