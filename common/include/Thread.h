// Runnable objects and the thread that runs one.
#pragma once

#include "platform/win32/threads.h"

namespace Brastel::Common
{
class Activator
{
public:
    virtual ~Activator();
    virtual void activate() = 0;

    // The thread routine: runs `parameter`'s activate.
    static DWORD body(void* parameter);
};

class Process : public Activator
{
};

// Runs its own activate on a thread of its own. The thread must not outlive the object, and a
// subclass should start it suspended and resume it once it is fully built (a running thread would
// call activate while the subclass is still being constructed).
class Thread : public Activator
{
public:
    // Suspended by default.
    explicit Thread(bool suspended = true);
    // Closes the handle without waiting for the thread.
    ~Thread() override;
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    void activate() override;
    // Lets a suspended thread start. Threads cannot be stopped once they run on this platform:
    // suspend then only clears the flag.
    void resume();
    void suspend();
    void setPriority(int priority);
    int getPriority() const;
    bool isActive() const { return active; }
    HANDLE getHandle() const { return handle; }

private:
    HANDLE handle;
    bool active;
};

// An interface with one operation; no class derives from it.
class Cloneable
{
public:
    virtual Cloneable* clone() const = 0;

protected:
    ~Cloneable() = default;
};
} // namespace Brastel::Common
