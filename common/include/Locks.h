// Lock interface, the critical-section lock, the do-nothing lock and the scope guard.
#pragma once

#include "platform/win32/sync.h"

namespace Brastel::Common
{
class Lockable
{
public:
    virtual ~Lockable();
    virtual void lock() = 0;
    virtual void unlock() = 0;
    virtual bool locked();
    virtual bool interlock();
};

// Serialises the threads of one process; re-entrant for the owning thread (each lock needs its
// unlock). A copy is a lock of its own.
class ThreadLocker : public Lockable
{
public:
    ThreadLocker();
    ThreadLocker(const ThreadLocker&);
    ThreadLocker& operator=(const ThreadLocker&);
    ~ThreadLocker() override;
    void lock() override;
    void unlock() override;

private:
    CRITICAL_SECTION section;
};

// Locks nothing.
class ProcessLocker : public Lockable
{
public:
    void lock() override;
    void unlock() override;
};

// Holds a lock for its own lifetime, so leaving the scope (also by an exception) unlocks.
class ObjectLock
{
public:
    explicit ObjectLock(Lockable& lockable);
    explicit ObjectLock(Lockable* lockable);
    ~ObjectLock();
    ObjectLock(const ObjectLock&) = delete;
    ObjectLock& operator=(const ObjectLock&) = delete;

private:
    Lockable& lockable;
};
} // namespace Brastel::Common
