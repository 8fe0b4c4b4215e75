// Critical sections, events and threads over the C++ threading library.
#include "platform/win32/sync.h"

#include "platform/win32/files.h"
#include "platform/win32/threads.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

namespace
{
// Written into every HandleBox; asBox accepts a handle only while its first field holds this
// value, and closeKernelObject clears it before freeing the box.
constexpr uint32_t kKernelMagic = 0x4b4f424a;   // 'KOBJ'

// Shared by the handle and, for threads, by the running thread itself.
struct KernelObject
{
    // Each kind implements wait over its own mutex and condition variable; WaitForSingleObject
    // reaches it through a copied shared_ptr, never through the box.
    virtual ~KernelObject() = default;
    // WAIT_OBJECT_0 or WAIT_TIMEOUT.
    virtual DWORD wait(DWORD milliseconds) = 0;
};

// What a HANDLE points to; the magic comes first so that the file layer can tell it apart.
struct HandleBox
{
    uint32_t magic = kKernelMagic;
    // Shared with the detached thread in ThreadObject::run and with any wait in progress, so the
    // object can outlive the box that closeKernelObject deletes.
    std::shared_ptr<KernelObject> object;
};

// Null and INVALID_HANDLE_VALUE are refused before any read; any other handle is read as a
// HandleBox, so a handle from another layer must begin with a field that differs from
// kKernelMagic.
HandleBox* asBox(HANDLE h)
{
    if (!h || h == INVALID_HANDLE_VALUE) return nullptr;
    auto* box = static_cast<HandleBox*>(h);
    return box->magic == kKernelMagic ? box : nullptr;
}

template <class T>
T* asObject(HANDLE h)
{
    HandleBox* box = asBox(h);
    // dynamic_cast yields null when the box holds the other kind, so SetEvent on a thread handle
    // fails with ERROR_INVALID_HANDLE.
    return box ? dynamic_cast<T*>(box->object.get()) : nullptr;
}

// Waits on `cv` until `ready()` or the time-out; true when ready.
template <class Ready>
bool waitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, DWORD milliseconds, Ready ready)
{
    // INFINITE goes to the untimed wait; otherwise wait_for returns the predicate's last value, so
    // an event set right at the deadline still counts as ready.
    if (milliseconds == INFINITE)
    {
        cv.wait(lock, ready);
        return true;
    }
    return cv.wait_for(lock, std::chrono::milliseconds(milliseconds), ready);
}

struct EventObject final : KernelObject
{
    std::mutex mutex;
    std::condition_variable cv;
    bool manualReset = false;
    bool signalled = false;

    DWORD wait(DWORD milliseconds) override
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (!waitFor(cv, lock, milliseconds, [this] { return signalled; })) return WAIT_TIMEOUT;
        // An automatic event is cleared under the mutex by the waiter that passes, so of several
        // woken waiters only the first returns WAIT_OBJECT_0 and the rest wait on; a manual event
        // stays set until ResetEvent.
        if (!manualReset) signalled = false;
        return WAIT_OBJECT_0;
    }
};

struct ThreadObject final : KernelObject
{
    std::mutex mutex;
    std::condition_variable cv;
    // The start gate in run waits while this is above 0; SuspendThread may raise it only before
    // started is set.
    DWORD suspendCount = 0;
    bool started = false;
    bool abandoned = false;   // its handle was closed before it ever started
    bool finished = false;
    // STILL_ACTIVE until the routine returns; a routine that itself returns 259 reads the same
    // afterwards.
    DWORD exitCode = STILL_ACTIVE;
    int priority = THREAD_PRIORITY_NORMAL;

    DWORD wait(DWORD milliseconds) override
    {
        std::unique_lock<std::mutex> lock(mutex);
        return waitFor(cv, lock, milliseconds, [this] { return finished; }) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
    }

    // Takes the shared_ptr by value, so the object stays alive after its handle is closed; a
    // thread made with CREATE_SUSPENDED is already running here, parked at the gate.
    static void run(std::shared_ptr<ThreadObject> self, LPTHREAD_START_ROUTINE routine, LPVOID parameter)
    {
        {
            std::unique_lock<std::mutex> lock(self->mutex);
            self->cv.wait(lock, [&] { return self->suspendCount == 0 || self->abandoned; });
            // Nobody can resume it any more: end instead of waiting for ever.
            if (self->suspendCount != 0) return;
            self->started = true;
        }
        // Runs without the mutex held, so ResumeThread, GetExitCodeThread and waits are not
        // blocked meanwhile; finished is set only after exitCode, both under the mutex.
        DWORD code = routine(parameter);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->exitCode = code;
        self->finished = true;
        self->cv.notify_all();
    }
};

HANDLE newHandle(std::shared_ptr<KernelObject> object)
{
    // nothrow new turns a failed allocation into a null handle, which each caller reports as
    // ERROR_NOT_ENOUGH_MEMORY.
    auto* box = new (std::nothrow) HandleBox;
    if (!box) return nullptr;
    box->object = std::move(object);
    return box;
}

std::recursive_mutex* asLock(LPCRITICAL_SECTION cs)
{
    // impl is null before InitializeCriticalSection and after DeleteCriticalSection, so Enter and
    // Leave then do nothing and TryEnter returns FALSE.
    return cs ? static_cast<std::recursive_mutex*>(cs->impl) : nullptr;
}
} // namespace

void InitializeCriticalSection(LPCRITICAL_SECTION cs)
{
    if (!cs) return;
    cs->impl = new std::recursive_mutex;
}

void DeleteCriticalSection(LPCRITICAL_SECTION cs)
{
    if (!cs) return;
    // Deleting a null impl does nothing, so a second DeleteCriticalSection is harmless.
    delete asLock(cs);
    cs->impl = nullptr;
}

void EnterCriticalSection(LPCRITICAL_SECTION cs)
{
    if (auto* m = asLock(cs)) m->lock();
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs)
{
    auto* m = asLock(cs);
    // On the recursive mutex, try_lock also succeeds for the thread that owns it already; each
    // success needs its own Leave.
    return m && m->try_lock() ? TRUE : FALSE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION cs)
{
    if (auto* m = asLock(cs)) m->unlock();
}

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR name)
{
    if (name)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto event = std::make_shared<EventObject>();
    event->manualReset = manualReset != FALSE;
    event->signalled = initialState != FALSE;
    HANDLE h = newHandle(std::move(event));
    if (!h) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return h;
}

BOOL SetEvent(HANDLE h)
{
    auto* event = asObject<EventObject>(h);
    if (!event)
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::lock_guard<std::mutex> lock(event->mutex);
    event->signalled = true;
    // Every waiter may pass a manual event, so all are woken; an automatic one is consumed by one
    // waiter, so one suffices.
    if (event->manualReset)
        event->cv.notify_all();
    else
        event->cv.notify_one();
    return TRUE;
}

BOOL ResetEvent(HANDLE h)
{
    auto* event = asObject<EventObject>(h);
    if (!event)
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::lock_guard<std::mutex> lock(event->mutex);
    // Only clears the flag; no waiter is woken.
    event->signalled = false;
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE h, DWORD milliseconds)
{
    HandleBox* box = asBox(h);
    if (!box)
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    // The object outlives a CloseHandle racing this wait.
    std::shared_ptr<KernelObject> object = box->object;
    return object->wait(milliseconds);
}

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, size_t, LPTHREAD_START_ROUTINE routine, LPVOID parameter, DWORD flags,
                    LPDWORD threadId)
{
    if (!routine)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto thread = std::make_shared<ThreadObject>();
    // CREATE_SUSPENDED gives a count of 1, which one ResumeThread takes back to 0.
    thread->suspendCount = (flags & CREATE_SUSPENDED) ? 1 : 0;
    HANDLE h = newHandle(thread);
    if (!h)
    {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    try
    {
        std::thread(ThreadObject::run, thread, routine, parameter).detach();
    }
    catch (const std::system_error&)
    {
        // Marks the object abandoned, which releases a thread parked at the gate without running
        // the routine, and frees the box.
        platform::closeKernelObject(h);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (threadId)
    {
        // Ids count up from 1, one per call that asks for it; they are not the system's thread
        // ids.
        static std::atomic<DWORD> nextId{1};
        *threadId = nextId++;
    }
    return h;
}

DWORD ResumeThread(HANDLE h)
{
    auto* thread = asObject<ThreadObject>(h);
    if (!thread)
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0xFFFFFFFFu;
    }
    std::lock_guard<std::mutex> lock(thread->mutex);
    DWORD previous = thread->suspendCount;
    // The thread is woken only when the count reaches 0: from 2 a resume returns 2 and leaves it
    // parked at 1; from 0 it returns 0 and changes nothing.
    if (previous > 0 && --thread->suspendCount == 0) thread->cv.notify_all();
    return previous;
}

DWORD SuspendThread(HANDLE h)
{
    auto* thread = asObject<ThreadObject>(h);
    if (!thread)
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0xFFFFFFFFu;
    }
    std::lock_guard<std::mutex> lock(thread->mutex);
    // run sets started under this same mutex, so a thread cannot pass the gate between this check
    // and the increment.
    if (thread->started)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0xFFFFFFFFu;
    }
    return thread->suspendCount++;
}

BOOL SetThreadPriority(HANDLE h, int priority)
{
    auto* thread = asObject<ThreadObject>(h);
    // Any value from -15 to 15 inclusive is accepted, not only the named levels.
    if (!thread || priority < THREAD_PRIORITY_IDLE || priority > THREAD_PRIORITY_TIME_CRITICAL)
    {
        SetLastError(thread ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::lock_guard<std::mutex> lock(thread->mutex);
    thread->priority = priority;
    return TRUE;
}

int GetThreadPriority(HANDLE h)
{
    auto* thread = asObject<ThreadObject>(h);
    if (!thread)
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return THREAD_PRIORITY_ERROR_RETURN;
    }
    std::lock_guard<std::mutex> lock(thread->mutex);
    return thread->priority;
}

BOOL GetExitCodeThread(HANDLE h, LPDWORD code)
{
    auto* thread = asObject<ThreadObject>(h);
    if (!thread || !code)
    {
        SetLastError(thread ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::lock_guard<std::mutex> lock(thread->mutex);
    *code = thread->exitCode;
    return TRUE;
}

namespace platform
{
bool closeKernelObject(HANDLE h)
{
    HandleBox* box = asBox(h);
    if (!box) return false;
    // For a thread, abandoned releases it from the start gate if it is still suspended; a running
    // thread ignores the flag.
    if (auto* thread = dynamic_cast<ThreadObject*>(box->object.get()))
    {
        std::lock_guard<std::mutex> lock(thread->mutex);
        thread->abandoned = true;
        thread->cv.notify_all();
    }
    box->magic = 0;
    delete box;
    return true;
}
} // namespace platform
