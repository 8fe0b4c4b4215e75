// misc::RelPointer: the 32-bit self-relative link of image records.
#pragma once

#include "platform/win32/debug.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace misc
{
// Raises misc::error for a link whose distance does not fit 32 bits.
[[noreturn]] void raiseLinkDistance(intptr_t distance);

// The target's address minus the field's own address, 0 for null. Stored as four bytes of
// alignment 1, so a link works inside packed records and at any offset of an image. A link stays
// valid while the field and its target keep their distance: inside one image wherever it is
// mapped, inside a block copied whole, between records of the rel heap (RelHeap.h).
template <class T>
class RelPointer
{
public:
    RelPointer() noexcept { store(0); }
    // Copies point at the same target as their source: the offset is re-based, never copied.
    RelPointer(const RelPointer& other)
    {
        store(0);
        set(other.get());
    }
    RelPointer& operator=(const RelPointer& other)
    {
        set(other.get());
        return *this;
    }
    RelPointer& operator=(T* target)
    {
        set(target);
        return *this;
    }

    // Raises misc::error when the distance does not fit 32 bits.
    void set(T* target)
    {
        if (!target)
        {
            store(0);
            return;
        }
        intptr_t distance = static_cast<intptr_t>(reinterpret_cast<uintptr_t>(target) - reinterpret_cast<uintptr_t>(this));
        if (distance < INT32_MIN || distance > INT32_MAX) raiseLinkDistance(distance);
        // A link to its own field cannot be told from null.
        DEBUG_CHECK(distance != 0);
        store(static_cast<int32_t>(distance));
    }
    T* get() const
    {
        int32_t d = offset();
        if (d == 0) return nullptr;
        return reinterpret_cast<T*>(reinterpret_cast<uintptr_t>(this) + static_cast<uintptr_t>(static_cast<intptr_t>(d)));
    }

    explicit operator bool() const { return offset() != 0; }
    operator T*() const { return get(); }
    T* operator->() const { return get(); }
    T& operator*() const { return *get(); }
    // No bound: callers keep i inside the target block.
    T& operator[](ptrdiff_t i) const { return get()[i]; }

    // The stored distance.
    int32_t offset() const
    {
        int32_t d;
        std::memcpy(&d, bytes_, sizeof d);
        return d;
    }

private:
    void store(int32_t d) noexcept { std::memcpy(bytes_, &d, sizeof d); }

    unsigned char bytes_[4];
};
static_assert(sizeof(RelPointer<int>) == 4 && alignof(RelPointer<int>) == 1);

// A scalar or small plain record kept as bytes of alignment 1 and read and written through copies,
// for fields and elements that an image of alignment 1 places at any offset.
template <class T>
struct Packed
{
    static_assert(std::is_trivially_copyable_v<T>);
    unsigned char bytes[sizeof(T)];

    Packed() = default;
    Packed(T v) { set(v); }
    Packed& operator=(T v)
    {
        set(v);
        return *this;
    }
    operator T() const { return get(); }
    T get() const
    {
        T v;
        std::memcpy(&v, bytes, sizeof v);
        return v;
    }
    void set(T v) { std::memcpy(bytes, &v, sizeof v); }
};
} // namespace misc
