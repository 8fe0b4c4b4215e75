// Locks, events and threads over the platform's services.
#include "common/include/Event.h"
#include "common/include/Locks.h"
#include "common/include/Thread.h"

#include "platform/win32/files.h"

namespace Brastel::Common
{
// Wraps critical sections, events and threads over Win32 calls. ObjectLock locks a Lockable for as
// long as it exists and unlocks it in its destructor. A copied ThreadLocker gets its own critical
// section instead of sharing one. A Thread creates its OS thread in its constructor, and that
// thread runs activate through Activator::body.
Lockable::~Lockable() = default;

bool Lockable::locked()
{
    return true;
}

bool Lockable::interlock()
{
    return true;
}

ThreadLocker::ThreadLocker()
{
    InitializeCriticalSection(&section);
}

ThreadLocker::ThreadLocker(const ThreadLocker&) : Lockable()
{
    InitializeCriticalSection(&section);
}

ThreadLocker& ThreadLocker::operator=(const ThreadLocker&)
{
    return *this;
}

ThreadLocker::~ThreadLocker()
{
    DeleteCriticalSection(&section);
}

void ThreadLocker::lock()
{
    EnterCriticalSection(&section);
}

void ThreadLocker::unlock()
{
    LeaveCriticalSection(&section);
}

// ProcessLocker takes no lock at all, so an ObjectLock on it guards nothing.
void ProcessLocker::lock() {}

void ProcessLocker::unlock() {}

ObjectLock::ObjectLock(Lockable& l) : lockable(l)
{
    lockable.lock();
}

// The pointer is dereferenced at once, so it must not be null.
ObjectLock::ObjectLock(Lockable* l) : lockable(*l)
{
    lockable.lock();
}

ObjectLock::~ObjectLock()
{
    lockable.unlock();
}

// autoReset is passed as the inverse of CreateEvent's manual-reset flag; any initial light other
// than Red starts the event signalled.
Event::Event(bool autoReset, Light initial)
    : handle(CreateEventA(nullptr, autoReset ? FALSE : TRUE, initial != Red ? TRUE : FALSE, nullptr))
{
}

Event::~Event()
{
    if (handle) CloseHandle(handle);
}

void Event::green()
{
    SetEvent(handle);
}

void Event::red()
{
    ResetEvent(handle);
}

bool Event::wait(DWORD milliseconds)
{
    // Returns true only when the event was signalled; a timeout or a failed wait gives false.
    return WaitForSingleObject(handle, milliseconds) == WAIT_OBJECT_0;
}

Activator::~Activator() = default;

DWORD Activator::body(void* parameter)
{
    static_cast<Activator*>(parameter)->activate();
    return 0;
}

Thread::Thread(bool suspended)
    : handle(CreateThread(nullptr, 0, &Activator::body, static_cast<Activator*>(this), suspended ? CREATE_SUSPENDED : 0,
                          nullptr)),
      active(!suspended)
{
}

Thread::~Thread()
{
    if (handle) CloseHandle(handle);
}

void Thread::activate() {}

void Thread::resume()
{
    ResumeThread(handle);
    // active records only the last resume or suspend made through this object, not the thread's
    // real suspend count.
    active = true;
}

void Thread::suspend()
{
    SuspendThread(handle);
    active = false;
}

void Thread::setPriority(int priority)
{
    SetThreadPriority(handle, priority);
}

int Thread::getPriority() const
{
    return GetThreadPriority(handle);
}
} // namespace Brastel::Common
