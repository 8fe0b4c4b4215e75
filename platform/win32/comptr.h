// A counted reference to a COM-style object (anything with AddRef and Release).
#pragma once

#include <memory>
#include <utility>

namespace platform
{
// Holds one reference: takes it on construction and assignment from a raw pointer, drops it on
// destruction, reset and reassignment. Not thread-safe (neither are the counts it drives).
template <class T>
class ComPtr
{
public:
    ComPtr() = default;
    ComPtr(T* p) : p_(p)
    {
        if (p_) p_->AddRef();
    }
    ComPtr(const ComPtr& other) : ComPtr(other.p_) {}
    ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    ~ComPtr() { reset(); }

    ComPtr& operator=(T* p)
    {
        if (p) p->AddRef();   // first, so that assigning the held object to itself keeps it alive
        T* old = std::exchange(p_, p);
        if (old) old->Release();
        return *this;
    }
    ComPtr& operator=(const ComPtr& other) { return *this = other.p_; }
    ComPtr& operator=(ComPtr&& other) noexcept
    {
        if (this != std::addressof(other))
        {
            reset();
            p_ = std::exchange(other.p_, nullptr);
        }
        return *this;
    }

    void reset()
    {
        if (T* old = std::exchange(p_, nullptr)) old->Release();
    }
    // Takes over a reference that the caller already owns (no AddRef).
    void attach(T* p)
    {
        reset();
        p_ = p;
    }
    // Gives up the reference without releasing it.
    T* detach() { return std::exchange(p_, nullptr); }
    // Hands a new reference to an out-pointer (null stays null).
    void copyTo(T** out) const
    {
        if (!out) return;
        *out = p_;
        if (p_) p_->AddRef();
    }

    T* get() const { return p_; }
    T* operator->() const { return p_; }
    T& operator*() const { return *p_; }
    operator T*() const { return p_; }
    // For out-arguments that deliver a reference: releases the held one first.
    T** operator&()
    {
        reset();
        return &p_;
    }

private:
    T* p_ = nullptr;
};
} // namespace platform
