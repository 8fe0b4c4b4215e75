// The graphics library's small array of pointer-sized elements, kept on the heap or in the frame heap.
#pragma once

#include "Pendrel/Include/Resourcer/FrameMemoryHeap.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

// Elements are values (pointers, floats, ints) that fit a pointer, each in a slot of a pointer's
// size. Frame-heap storage lives until the frame heap's next Reset and is never freed one by
// one; heap storage is freed when the array is destroyed. Not thread-safe.
template <class T>
class PtrArray
{
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
                  "elements are plain values");
    static_assert(sizeof(T) <= sizeof(void*), "an element fits a pointer-sized slot");

public:
    explicit PtrArray(bool onFrameHeap = false) : capacityWord_(onFrameHeap ? frameHeapBit : 0u) {}
    // The same storage kind as `other`, with its elements. When the storage cannot be had the
    // copy is empty.
    PtrArray(const PtrArray& other) : capacityWord_(other.capacityWord_ & frameHeapBit) { copyFrom(other); }
    // Keeps this array's storage kind; empty when the storage cannot be had.
    PtrArray& operator=(const PtrArray& other)
    {
        if (this != &other) copyFrom(other);
        return *this;
    }
    ~PtrArray()
    {
        if (!usesFrameHeap()) std::free(data_);
    }

    // Room for n elements, the new ones 0. False, with the array unchanged, when the storage
    // cannot be had (the frame heap is used up, or the heap refuses).
    bool reserve(int n)
    {
        if (n <= capacity()) return true;
        Slot* fresh = usesFrameHeap()
                          ? static_cast<Slot*>(globalFrameHeap.Allocate(static_cast<size_t>(n) * sizeof(Slot)))
                          : static_cast<Slot*>(std::calloc(static_cast<size_t>(n), sizeof(Slot)));
        if (!fresh) return false;
        if (usesFrameHeap()) std::memset(static_cast<void*>(fresh), 0, static_cast<size_t>(n) * sizeof(Slot));
        if (count_ > 0) std::memcpy(static_cast<void*>(fresh), data_, static_cast<size_t>(count_) * sizeof(Slot));
        if (!usesFrameHeap()) std::free(data_);
        data_ = fresh;
        capacityWord_ = (capacityWord_ & frameHeapBit) | static_cast<uint32_t>(n);
        return true;
    }
    // reserve(n), then n elements; a smaller count keeps the storage. False, with the array
    // unchanged, when the storage cannot be had.
    bool resize(int n)
    {
        if (n < 0) n = 0;
        if (!reserve(n)) return false;
        if (n > count_) std::memset(static_cast<void*>(data_ + count_), 0, static_cast<size_t>(n - count_) * sizeof(Slot));
        count_ = n;
        return true;
    }
    void clear() { count_ = 0; }
    // Empty and without storage, on the frame heap or the heap as asked; heap storage is freed.
    void reset(bool onFrameHeap)
    {
        if (!usesFrameHeap()) std::free(data_);
        data_ = nullptr;
        count_ = 0;
        capacityWord_ = onFrameHeap ? frameHeapBit : 0u;
    }

    int size() const { return count_; }
    int capacity() const { return static_cast<int>(capacityWord_ & ~frameHeapBit); }
    bool usesFrameHeap() const { return (capacityWord_ & frameHeapBit) != 0; }
    // A larger capacity grows the storage as reserve does; a smaller one is recorded (the count
    // is cut to it) and the storage kept. False when the storage cannot be had.
    bool setCapacity(int n)
    {
        if (n < 0) n = 0;
        if (n >= capacity()) return reserve(n);
        capacityWord_ = (capacityWord_ & frameHeapBit) | static_cast<uint32_t>(n);
        if (count_ > n) count_ = n;
        return true;
    }

    // The element when 0 <= i < size(); otherwise a shared dummy set to 0 (a write to it is lost).
    T& at(int i)
    {
        if (i >= 0 && i < count_) return data_[i].value;
        return dummy();
    }
    const T& at(int i) const
    {
        if (i >= 0 && i < count_) return data_[i].value;
        return dummy();
    }

private:
    static constexpr uint32_t frameHeapBit = 0x80000000u;
    union Slot
    {
        T value;
        void* word;
    };

    static T& dummy()
    {
        static T d;
        d = T{};
        return d;
    }
    void copyFrom(const PtrArray& other)
    {
        count_ = 0;
        if (!resize(other.count_)) return;
        if (count_ > 0) std::memcpy(static_cast<void*>(data_), other.data_, static_cast<size_t>(count_) * sizeof(Slot));
    }

    Slot* data_ = nullptr;
    int count_ = 0;
    uint32_t capacityWord_;
};
