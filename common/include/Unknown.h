// COM-style reference counting added to a base class, and the same interface without counting.
#pragma once

#include "platform/win32/com.h"
#include "platform/win32/debug.h"

#include <cstdint>

namespace Brastel::Common
{
// Counts references: starts at 0, the Release that brings the count to 0 deletes the object.
// The count is plain arithmetic: one thread at a time.
template <class T>
class Unknown : public T
{
public:
    using T::T;
    Unknown() = default;
    // A copy is another object: it counts its own references from 0. An assignment keeps the
    // target's count, which its holders own.
    Unknown(const Unknown& other) : T(other) {}
    Unknown& operator=(const Unknown& other)
    {
        T::operator=(other);
        return *this;
    }
    virtual ~Unknown() = default;

    HRESULT QueryInterface(REFIID, void** object) override
    {
        if (object) *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return static_cast<ULONG>(++refCount); }
    ULONG Release() override
    {
        int32_t count = --refCount;
        if (count > 0) return static_cast<ULONG>(count);
        DEBUG_CHECK(count == 0);
        delete this;
        return static_cast<ULONG>(count);
    }

protected:
    int32_t refCount = 0;
};

// For objects whose lifetime another owner manages: the counting calls change nothing.
template <class T>
class FakeUnknown : public T
{
public:
    using T::T;
    FakeUnknown() = default;
    FakeUnknown(const FakeUnknown&) = default;
    FakeUnknown& operator=(const FakeUnknown&) = default;

    HRESULT QueryInterface(REFIID, void** object) override
    {
        if (object) *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
};
} // namespace Brastel::Common
