// misc::ImageArena: builds one memory image in a reserved address range and writes it whole.
#pragma once

#include "image/include/error.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace misc
{
// Records are placed one after another from offset 0 (the root) in a range reserved in full at
// open and committed as it grows (ahead by a part of what is committed), so addresses of placed records never move. Every byte that no
// constructor writes is 0. The image is written by the close step (writeFile, or destruction).
// One thread at a time.
class ImageArena
{
public:
    // The largest image that 32-bit self-relative links can span. Reserving it costs address
    // space only: pages are committed as the image grows, so builders whose output grows with
    // their input reserve this rather than a guess.
    static constexpr int32_t kLargestSize = 0x7FFF0000;

    // `alignment` is a power of two; every allocation size is rounded up to a multiple of it.
    explicit ImageArena(int32_t alignment = 1);
    // Closes as writeFile does, except that it never throws (a failure becomes a dprintf line)
    // and writes nothing while an exception is leaving the arena's scope.
    ~ImageArena();
    ImageArena(const ImageArena&) = delete;
    ImageArena& operator=(const ImageArena&) = delete;

    // Takes the output file name (empty or null: a memory-only image) and reserves maxSize bytes.
    // Raises misc::error "<name> cannot be created: File name too long" when the name is longer
    // than a file name or path can be (its last part 255 bytes, the whole 4095), or when the
    // reservation fails.
    bool open(const char* fileName, int32_t maxSize);
    // Allocates `size` bytes (rounded to the alignment) at the end and gives their offset; always
    // true. Raises "Memory overflow %d" past maxSize and "VirtualAlloc() %d" when a commit fails;
    // a failed allocation changes nothing, but the image will not be written.
    bool allocOffset(size_t size, int32_t& offset);
    // base + offset.
    void* pointerAt(int32_t offset) const { return base_ ? base_ + offset : nullptr; }

    // Allocates count records of T without constructing them; the address goes to `out` and the
    // offset through offsetOut when given.
    template <class T>
    T* alloc(T*& out, int32_t count, int32_t* offsetOut = nullptr)
    {
        int32_t offset = 0;
        allocOffset(recordBytes(sizeof(T), count), offset);
        out = static_cast<T*>(pointerAt(offset));
        if (offsetOut) *offsetOut = offset;
        return out;
    }
    template <class T>
    T* alloc(T*& out, int32_t* offsetOut = nullptr)
    {
        return alloc(out, 1, offsetOut);
    }

    // Drops the range and the name; nothing is written afterwards. Never throws.
    void release() noexcept;
    // The close step: writes the used bytes to a temporary file beside the target and renames it
    // over the target; ends with release() in every case. Raises "<name> cannot be created: <reason>"
    // or "<name> cannot be written: <reason>" (the system's reason, the whole text however long the
    // name) when the file cannot be written (an earlier file stays intact),
    // and misc::error when an allocation of the image failed (nothing is written).
    void writeFile();

    // Bytes allocated so far: the image's size and the offset of the next record.
    int32_t used() const { return used_; }
    // Gives back everything allocated after `used`, a value read earlier from used(); the bytes
    // given back are cleared so that later allocations are zero again.
    void setUsed(int32_t used);

    bool isOpen() const { return base_ != nullptr; }
    const char* fileName() const { return name_.c_str(); }
    int32_t maxSize() const { return maxSize_; }
    // An allocation was refused for want of room (the "Memory overflow" error).
    bool overflowed() const { return overflowed_; }
    int32_t committed() const { return committed_; }
    int32_t alignment() const { return alignment_; }
    uint32_t pageSize() const { return pageSize_; }

private:
    static size_t recordBytes(size_t size, int32_t count);

    std::string name_;
    char* base_ = nullptr;
    int32_t maxSize_ = 0;
    int32_t committed_ = 0;
    int32_t used_ = 0;
    uint32_t pageSize_ = 0;
    int32_t alignment_ = 1;
    bool incomplete_ = false;
    bool overflowed_ = false;
    int uncaught_ = 0;
};
} // namespace misc

// The placement forms of builders: new (arena) T. Never null; raises the arena's errors. The array
// form is for element types without a destructor only: arrays of records with one are placed by
// misc::RelArray::create, which writes their count word itself.
void* operator new(size_t size, misc::ImageArena& arena);
void* operator new[](size_t size, misc::ImageArena& arena);
// Called only when a constructor fails: arena records are never freed one by one.
void operator delete(void* p, misc::ImageArena& arena) noexcept;
void operator delete[](void* p, misc::ImageArena& arena) noexcept;
