// The multimedia timer: callbacks at a period (or once) on one timer thread of the process.
#pragma once

#include "platform/win32/types.h"

typedef UINT MMRESULT;
typedef void (*LPTIMECALLBACK)(UINT timerId, UINT message, DWORD_PTR user, DWORD_PTR reserved1, DWORD_PTR reserved2);

constexpr UINT TIME_ONESHOT = 0x0000;
constexpr UINT TIME_PERIODIC = 0x0001;
constexpr UINT TIME_CALLBACK_FUNCTION = 0x0000;
constexpr MMRESULT TIMERR_NOERROR = 0;
constexpr MMRESULT MMSYSERR_INVALPARAM = 11;

// Starts a timer that calls `callback(id, 0, user, 0, 0)` on the timer thread after `delay` ms,
// then every `delay` ms when TIME_PERIODIC is set. The resolution is accepted and not used (the
// system's timers are finer). Returns the timer id, 0 when `delay` is 0, the callback is null or
// the flags ask for anything but a callback function. Thread-safe. Callbacks of all timers run one
// after another on the same thread; a one-shot timer's id stays valid until its callback returns.
MMRESULT timeSetEvent(UINT delay, UINT resolution, LPTIMECALLBACK callback, DWORD_PTR user, UINT flags);
// Stops a timer, periodic or one-shot. When it returns, no callback of that timer runs any more:
// a callback running on another thread is waited for (a callback that kills its own timer, or
// another one, does not wait for itself). MMSYSERR_INVALPARAM for an id that is not running (a
// one-shot timer whose callback has returned). Thread-safe.
MMRESULT timeKillEvent(UINT id);

namespace platform
{
// Sees the arguments of every timeSetEvent call, before they are checked; for tests.
using TimerRequestHook = void (*)(UINT delay, UINT resolution, DWORD_PTR user, UINT flags);
// Installs a hook (null: none); returns the previous one. Thread-safe; the hook runs on the
// calling thread.
TimerRequestHook setTimerRequestHook(TimerRequestHook hook);
} // namespace platform
