// Counted links to objects that the hosting application shares with land objects.
#pragma once

#include "platform/win32/comerror.h"

#include <atomic>
#include <cstdint>

// A shared object: counted by the links that hold it; destroyed when the last one lets go.
class IShared
{
public:
    virtual ~IShared() = default;
    // Called once the count has reached 0, before the object is deleted.
    virtual void finalRelease() {}

    int32_t refCount = 0;
};

// Receives the death of the land object it is shared with.
class ILifeEventsNotificator : public virtual IShared
{
public:
    virtual void onDestroyed() = 0;
};

class PtrBase
{
public:
    virtual ~PtrBase() = default;

protected:
    static void addRef(IShared* p)
    {
        if (p) std::atomic_ref<int32_t>(p->refCount).fetch_add(1);
    }
    static void release(IShared* p)
    {
        if (!p) return;
        if (std::atomic_ref<int32_t>(p->refCount).fetch_sub(1) - 1 == 0)
        {
            p->finalRelease();
            delete p;
        }
    }
};

template <class T>
class WDBPtr : public PtrBase
{
public:
    WDBPtr() = default;
    explicit WDBPtr(T* p) : p_(p) { addRef(p_); }
    WDBPtr(const WDBPtr& o) : p_(o.p_) { addRef(p_); }
    // A link of another interface by run-time cast; empty when the object is not a T.
    template <class U>
    explicit WDBPtr(const WDBPtr<U>& o) : p_(dynamic_cast<T*>(o.get()))
    {
        addRef(p_);
    }
    ~WDBPtr() override { release(p_); }

    WDBPtr& operator=(const WDBPtr& o)
    {
        T* old = p_;
        addRef(o.p_);
        release(old);
        p_ = o.p_;
        return *this;
    }

    explicit operator bool() const { return p_ != nullptr; }
    T* get() const { return p_; }
    // Throws _com_error(1) when empty.
    T* operator->() const
    {
        if (!p_) throw _com_error(1);
        return p_;
    }

private:
    T* p_ = nullptr;
};
