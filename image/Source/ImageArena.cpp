// misc::ImageArena over reserve-then-commit memory; files are written whole and renamed into place.
#include "image/include/ImageArena.h"

#include "common/include/dprintf.h"
#include "platform/win32/debug.h"
#include "platform/win32/files.h"
#include "platform/win32/memory.h"
#include "platform/win32/paths.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <exception>
#include <string>

namespace misc
{
ImageArena::ImageArena(int32_t alignment) : uncaught_(std::uncaught_exceptions())
{
    if (!DEBUG_CHECK(alignment > 0 && (alignment & (alignment - 1)) == 0)) alignment = 1;
    alignment_ = alignment;
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    pageSize_ = info.dwPageSize;
}

ImageArena::~ImageArena()
{
    if (!base_)
    {
        release();
        return;
    }
    const std::string name = name_;
    if (std::uncaught_exceptions() > uncaught_)
    {
        // The build was abandoned by an error: its image is incomplete.
        if (!name.empty()) dprintf("Image \"%s\" not written: its build failed\n", name.c_str());
        release();
        return;
    }
    try
    {
        writeFile();
    }
    catch (const error& e)
    {
        dprintf("Image \"%s\" not written: %s\n", name.c_str(), e.message());
    }
    catch (...)
    {
        dprintf("Image \"%s\" not written: unknown error\n", name.c_str());
    }
    release();
}

bool ImageArena::open(const char* fileName, int32_t maxSize)
{
    if (!DEBUG_CHECK(!base_)) release();   // once per arena; a second open drops the first image
    const std::string name = fileName ? fileName : "";
    // Refused now rather than when the built image is written. Only the last part of the name is
    // bound by the file name limit: a name that fits it may lie in any folder.
    const size_t lastPart = name.size() - (name.find_last_of("/\\") + 1);
    if (lastPart > NAME_MAX || name.size() >= PATH_MAX)
    {
        name_.clear();
        // The words of a failed creation, as the writer gives them for a folder name too long.
        throw error::whole("%s cannot be created: %s", name.c_str(), std::strerror(ENAMETOOLONG));
    }
    name_ = name;
    used_ = 0;
    committed_ = 0;
    incomplete_ = false;
    overflowed_ = false;
    maxSize_ = maxSize;
    void* p = maxSize > 0 ? VirtualAlloc(nullptr, static_cast<SIZE_T>(maxSize), MEM_RESERVE, PAGE_READWRITE) : nullptr;
    if (!p)
    {
        DWORD code = maxSize > 0 ? GetLastError() : ERROR_INVALID_PARAMETER;
        release();
        throw error("VirtualAlloc(MEM_RESERVE) %d byte - %d", maxSize, static_cast<int>(code));
    }
    base_ = static_cast<char*>(p);
    return true;
}

bool ImageArena::allocOffset(size_t size, int32_t& offset)
{
    if (!base_) throw error("Image arena is not open");
    const uint64_t a = static_cast<uint64_t>(alignment_);
    uint64_t rounded = size == 0 ? 0 : ((static_cast<uint64_t>(size) - 1) & ~(a - 1)) + a;
    if (rounded < size || rounded > static_cast<uint64_t>(maxSize_ - used_))
    {
        incomplete_ = true;
        overflowed_ = true;
        throw error("Memory overflow %d", maxSize_);
    }
    uint64_t end = static_cast<uint64_t>(used_) + rounded;
    if (end > static_cast<uint64_t>(committed_))
    {
        const uint64_t page = pageSize_;
        uint64_t newCommitted = ((end - 1) & ~(page - 1)) + page;
        // Ahead by an eighth of what is committed, within the reservation: an image of n pages
        // takes a few dozen commits rather than n. Committed pages cost nothing until written.
        const uint64_t reserved = ((static_cast<uint64_t>(maxSize_) - 1) & ~(page - 1)) + page;
        const uint64_t ahead = ((static_cast<uint64_t>(committed_) + static_cast<uint64_t>(committed_) / 8 + page - 1) &
                                ~(page - 1));
        if (ahead > newCommitted) newCommitted = ahead < reserved ? ahead : reserved;
        void* at = base_ + committed_;
        void* p = VirtualAlloc(at, static_cast<SIZE_T>(newCommitted - static_cast<uint64_t>(committed_)), MEM_COMMIT, PAGE_READWRITE);
        if (p != at)
        {
            incomplete_ = true;
            throw error("VirtualAlloc() %d", static_cast<int>(GetLastError()));
        }
        // The last page may reach past maxSize; the reservation covers it (whole pages).
        committed_ = static_cast<int32_t>(newCommitted > 0x7fffffffu ? 0x7fffffffu : newCommitted);
    }
    offset = used_;
    used_ = static_cast<int32_t>(end);
    return true;
}

size_t ImageArena::recordBytes(size_t size, int32_t count)
{
    if (count < 0) throw error("Image arena: negative record count %d", count);
    uint64_t bytes = static_cast<uint64_t>(size) * static_cast<uint64_t>(count);
    return bytes > SIZE_MAX ? SIZE_MAX : static_cast<size_t>(bytes);
}

void ImageArena::setUsed(int32_t used)
{
    if (!DEBUG_CHECK(used >= 0 && used <= used_)) return;
    std::memset(base_ + used, 0, static_cast<size_t>(used_ - used));
    used_ = used;
}

void ImageArena::release() noexcept
{
    if (base_)
    {
        if (committed_ > 0) VirtualFree(base_, static_cast<SIZE_T>(committed_), MEM_DECOMMIT);
        VirtualFree(base_, 0, MEM_RELEASE);
    }
    base_ = nullptr;
    name_.clear();
    used_ = 0;
    committed_ = 0;
}

void ImageArena::writeFile()
{
    if (name_.empty() || !base_)
    {
        release();
        return;
    }
    if (incomplete_)
    {
        error e = error::whole("Image \"%s\" not written: an allocation of it failed", name_.c_str());
        release();
        throw e;
    }
    // The file and the system's reason, whole: names run to 255 characters.
    platform::AtomicFileWriter out(name_);
    if (!out.isOpen())
    {
        error e = error::whole("%s cannot be created: %s", name_.c_str(), platform::writeErrorText(errno).c_str());
        release();
        throw e;
    }
    if (!out.write(base_, static_cast<size_t>(used_)) || !out.commit())
    {
        error e = error::whole("%s cannot be written: %s", name_.c_str(), platform::writeErrorText(errno).c_str());
        out.abandon();
        release();
        throw e;
    }
    release();
}
} // namespace misc

void* operator new(size_t size, misc::ImageArena& arena)
{
    int32_t offset = 0;
    arena.allocOffset(size, offset);
    return arena.pointerAt(offset);
}

void* operator new[](size_t size, misc::ImageArena& arena)
{
    return operator new(size, arena);
}

void operator delete(void*, misc::ImageArena&) noexcept {}

void operator delete[](void*, misc::ImageArena&) noexcept {}
