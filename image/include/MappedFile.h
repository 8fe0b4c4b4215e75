// misc::MappedFile: a whole file mapped with one view, and checked access to the records in it.
#pragma once

#include "image/include/RelArray.h"
#include "image/include/RelPointer.h"
#include "image/include/error.h"

#include <cstdint>
#include <string>

namespace platform
{
struct FileMapping;
}

namespace misc
{
// Every record, link and array taken from the view is checked against the file's size before
// use; a bad one raises misc::error naming the file. Records handed out live until close(). A file
// opened read-only is read whole by open(), so that another process that cuts it short or writes
// it later changes nothing under its readers. One thread at a time.
class MappedFile
{
public:
    // Starts closed; with a name it opens the file at once (see isClosed()).
    explicit MappedFile(const char* fileName = nullptr, bool readOnly = true);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    // Closes, then maps the whole file. False when the name is null or the file cannot be opened
    // or mapped (an empty file cannot); the reason stays in lastError(). Never raises.
    bool open(const char* fileName, bool readOnly = true);
    void close() noexcept;
    bool isClosed() const { return file_ == nullptr; }
    void* data() const { return view_; }
    // File size in bytes (its low 32 bits); 0 when closed.
    uint32_t size() const { return size_; }
    bool readOnly() const { return readOnly_; }
    const error& lastError() const { return lastError_; }
    // The last open failed because the file has no bytes.
    bool openedEmpty() const { return openedEmpty_; }
    // The last open failed because the file shrank or was written while it was read.
    bool changedWhileRead() const { return changedWhileRead_; }
    // Raises "<file> changed while it was read", or "<file> cannot be read: it is a pipe, not a
    // file" (or a device, a file of 4 GiB or more, or a kernel's file that ends before its size),
    // when the last open failed so: readers that take a file that does not open for one that is
    // not there call it, so as not to go on without it.
    void raiseIfUnreadable() const;
    const std::string& fileName() const { return name_; }

    // The record of type T at `offset`, when all sizeof(T) bytes lie in the file; else raises
    // "try outside file access on reading <what>" (or without "on reading" when what is null),
    // followed by the file name.
    template <class T>
    T* get(uint32_t offset, T*& out, const char* what = nullptr) const
    {
        if (size_ < sizeof(T) || offset > size_ - sizeof(T)) raiseOutside(what);
        out = reinterpret_cast<T*>(static_cast<unsigned char*>(view_) + offset);
        return out;
    }

    // The target of a link held by a record of this file: null for a null link, else checked to
    // lie in the file as get() checks.
    template <class T>
    T* follow(const RelPointer<T>& link, const char* what = nullptr) const
    {
        if (!contains(&link, sizeof link)) raiseOutside(what);
        T* target = link.get();
        if (target && !contains(target, sizeof(T))) raiseOutside(what);
        return target;
    }

    // Checks an array held by a record of this file: a count of 0 or more, storage for every
    // element inside the file and, for types with a count word, the word inside the file and equal
    // to the count. Returns the array.
    template <class T>
    const RelArray<T>& check(const RelArray<T>& array, const char* what = nullptr) const
    {
        if (!contains(&array, sizeof array)) raiseOutside(what);
        int32_t n = array.size();
        if (n < 0) raiseBadArray(what, n);
        if (n == 0) return array;
        const auto* first = array.begin();
        if (!first || static_cast<uint64_t>(n) > size_ / sizeof(T)) raiseOutside(what);
        if (!contains(first, static_cast<size_t>(n) * sizeof(T))) raiseOutside(what);
        if constexpr (RelArray<T>::hasWord())
        {
            if (!contains(reinterpret_cast<const unsigned char*>(first) - 4, 4)) raiseOutside(what);
            if (array.countWord() != n) raiseBadArray(what, n);
        }
        return array;
    }

    // True when [p, p + bytes) lies inside the view.
    bool contains(const void* p, size_t bytes) const;

    [[noreturn]] void raiseOutside(const char* what) const;
    [[noreturn]] void raiseBadArray(const char* what, int32_t count) const;

private:
    void* file_ = nullptr;
    platform::FileMapping* mapping_ = nullptr;
    void* view_ = nullptr;
    uint32_t size_ = 0;
    bool readOnly_ = true;
    error lastError_;
    bool openedEmpty_ = false;
    bool changedWhileRead_ = false;
    bool unreadable_ = false;
    std::string name_;
};
} // namespace misc
