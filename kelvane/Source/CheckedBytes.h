// Reads fields of a mapped input file by byte offset, each checked against the file's size.
#pragma once

#include "image/include/MappedFile.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace kelvane
{
// Offsets are 64-bit so that a sum of file fields never wraps; every read copies its bytes, so
// unaligned records are safe. A field outside the file raises the mapped file's misc::error.
class CheckedBytes
{
public:
    explicit CheckedBytes(const misc::MappedFile& file)
        : file_(file), data_(static_cast<const unsigned char*>(file.data())), size_(file.size())
    {
    }

    uint64_t size() const { return size_; }

    // Raises unless [offset, offset + bytes) lies in the file; offset may come from a signed field.
    void need(int64_t offset, uint64_t bytes, const char* what) const
    {
        if (offset < 0 || static_cast<uint64_t>(offset) > size_ || bytes > size_ - static_cast<uint64_t>(offset))
            file_.raiseOutside(what);
    }
    // An array of count elements of elementSize bytes; a negative count is a damaged array.
    void needArray(int64_t offset, int64_t count, uint64_t elementSize, const char* what) const
    {
        if (count < 0) file_.raiseBadArray(what, static_cast<int32_t>(count));
        if (elementSize != 0 && static_cast<uint64_t>(count) > size_ / elementSize) file_.raiseOutside(what);
        need(offset, static_cast<uint64_t>(count) * elementSize, what);
    }

    template <class T>
    T read(int64_t offset, const char* what) const
    {
        need(offset, sizeof(T), what);
        T value;
        std::memcpy(&value, data_ + offset, sizeof(T));
        return value;
    }
    int32_t i32(int64_t offset, const char* what) const { return read<int32_t>(offset, what); }
    uint16_t u16(int64_t offset, const char* what) const { return read<uint16_t>(offset, what); }

    // A name field of `size` bytes that must hold its terminating zero.
    std::string name(int64_t offset, uint64_t size, const char* what) const
    {
        need(offset, size, what);
        const char* p = reinterpret_cast<const char*>(data_ + offset);
        const void* end = std::memchr(p, 0, size);
        if (!end) throw misc::error::whole("name without its end on reading %s (%s)", what, file_.fileName().c_str());
        return std::string(p, static_cast<const char*>(end) - p);
    }

private:
    const misc::MappedFile& file_;
    const unsigned char* data_;
    uint64_t size_;
};
} // namespace kelvane
