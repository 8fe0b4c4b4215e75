// misc::MappedFile over the platform's file handles and whole-file views.
#include "image/include/MappedFile.h"

#include "platform/win32/files.h"
#include "platform/win32/mapping.h"
#include "platform/win32/paths.h"

#include <cerrno>
#include <cstdint>

namespace misc
{
MappedFile::MappedFile(const char* fileName, bool readOnly) : readOnly_(readOnly)
{
    if (fileName) open(fileName, readOnly);
}

MappedFile::~MappedFile()
{
    close();
}

bool MappedFile::open(const char* fileName, bool readOnly)
{
    close();
    if (!fileName) return false;
    readOnly_ = readOnly;
    name_ = fileName;
    openedEmpty_ = false;
    changedWhileRead_ = false;
    unreadable_ = false;
    try
    {
        DWORD access = readOnly ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
        HANDLE h = CreateFileA(fileName, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE)
        {
            // A socket, or a device without its hardware, does not open at all: it is named as the
            // pipes and devices that open are, not by the system's code.
            const DWORD code = GetLastError();
            if (const std::string reason = platform::notAFileReason(fileName); !reason.empty())
            {
                SetLastError(ERROR_FILE_INVALID);
                unreadable_ = true;
                throw error("%s", reason.c_str());
            }
            // The system's word for a folder is "access denied", which sends the user after the
            // permissions.
            if (platform::isDirectory(fileName))
            {
                SetLastError(ERROR_FILE_INVALID);
                unreadable_ = true;
                throw error("%s", platform::fileErrorText(EISDIR).c_str());
            }
            throw error("CreateFile() %d", static_cast<int>(code));
        }
        file_ = h;
        // A pipe or a device has no bytes to map (a device of endless bytes shows a size of 0).
        if (const DWORD type = GetFileType(h); type == FILE_TYPE_PIPE || type == FILE_TYPE_CHAR)
        {
            SetLastError(ERROR_FILE_INVALID);
            unreadable_ = true;
            throw error(type == FILE_TYPE_PIPE ? "it is a pipe, not a file" : "it is a device, not a file");
        }
        DWORD high = 0;
        size_ = GetFileSize(h, &high);
        if (size_ == INVALID_FILE_SIZE && GetLastError() != 0) throw error("CreateFileMapping() %d", static_cast<int>(GetLastError()));
        // Sizes and offsets are 32-bit: a larger file would be read as its first few bytes.
        if (platform::tooLargeToRead(uint64_t{high} << 32 | size_))
        {
            size_ = 0;
            SetLastError(ERROR_FILE_INVALID);
            unreadable_ = true;
            throw error("%s", platform::fileErrorText(EOVERFLOW).c_str());
        }
        // The system's word for it (a mapping of no bytes) does not tell the user what is wrong.
        if (size_ == 0)
        {
            openedEmpty_ = true;
            SetLastError(ERROR_FILE_INVALID);
            throw error("the file is empty");
        }
        // The size is taken before the read: a file cut short or grown in between is changed too
        // (read in part, it would hand the records no state the file ever held).
        mapping_ = platform::createFileMapping(h, size_, !readOnly);
        // Only a file cut short since then is changed: any other failure (no descriptor left, say)
        // keeps its own code.
        if (!mapping_)
        {
            const DWORD code = GetLastError();
            SetLastError(GetFileSize(h, nullptr) != size_ ? ERROR_FILE_INVALID : code);
        }
        if (mapping_) view_ = platform::mapFileView(mapping_);
        if (view_ && GetFileSize(h, nullptr) != size_)
        {
            platform::unmapFileView(view_);
            view_ = nullptr;
            SetLastError(ERROR_FILE_INVALID);
        }
        // A kernel's file that shows a page and holds less: nothing changed it.
        if (!view_ && GetLastError() == ERROR_HANDLE_EOF)
        {
            SetLastError(ERROR_FILE_INVALID);
            unreadable_ = true;
            throw error("the file ends before its size");
        }
        if (!view_ && GetLastError() == ERROR_FILE_INVALID)
        {
            changedWhileRead_ = true;
            throw error("the file changed while it was read");
        }
        if (!mapping_) throw error("CreateFileMapping() %d", static_cast<int>(GetLastError()));
        if (!view_) throw error("MapViewOfFileEx() %d", static_cast<int>(GetLastError()));
        return true;
    }
    catch (const error& e)
    {
        lastError_ = e;
        close();
        return false;
    }
}

void MappedFile::close() noexcept
{
    if (view_) platform::unmapFileView(view_);
    if (mapping_) platform::closeFileMapping(mapping_);
    if (file_) CloseHandle(file_);
    view_ = nullptr;
    mapping_ = nullptr;
    file_ = nullptr;
    size_ = 0;
}

bool MappedFile::contains(const void* p, size_t bytes) const
{
    if (!view_) return false;
    auto a = reinterpret_cast<uintptr_t>(p);
    auto b = reinterpret_cast<uintptr_t>(view_);
    return a >= b && bytes <= size_ && a - b <= size_ - bytes;
}

void MappedFile::raiseIfUnreadable() const
{
    if (changedWhileRead_) throw error::whole("%s changed while it was read", name_.c_str());
    if (unreadable_) throw error::whole("%s cannot be read: %s", name_.c_str(), lastError_.message());
}

void MappedFile::raiseOutside(const char* what) const
{
    if (what) throw error::whole("try outside file access on reading %s (%s)", what, name_.c_str());
    throw error::whole("try outside file access (%s)", name_.c_str());
}

void MappedFile::raiseBadArray(const char* what, int32_t count) const
{
    throw error::whole("bad array count %d on reading %s (%s)", count, what ? what : "array", name_.c_str());
}
} // namespace misc
