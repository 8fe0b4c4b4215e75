// File readers over the platform's file handles.
#include "common/include/FileReader.h"

#include "platform/win32/files.h"
#include "platform/win32/paths.h"

#include <cstdint>
#include <new>

namespace Brastel::Common
{
// Opens files for reading through the platform's file handles and hands them out as IReader
// objects made by Manager. A Reader opens its file in its constructor and keeps the handle only
// when the file is non-empty, its size can be read and the platform accepts that size. Otherwise
// every call except release returns false. release hands the reader back to the manager that made
// it, or deletes it when it has none.
IManager::~IManager() = default;
IReader::~IReader() = default;

IReader* Manager::createReader(const std::string& name)
{
    // Returns null instead of throwing when memory runs out; a Reader whose file could not be
    // opened is still returned.
    return new (std::nothrow) Reader(name, this);
}

void Manager::destroyReader(IReader* reader)
{
    delete reader;
}

Reader::Reader(const std::string& n, IManager* m) : manager(m), file(nullptr), name(n), opened(false), size(0)
{
    HANDLE h = CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    DWORD high = 0;
    // GetFileSize returns the low 32 bits and puts the high 32 bits in high; INVALID_FILE_SIZE is
    // an error only when GetLastError is non-zero, because a real size can have that low word.
    size = GetFileSize(h, &high);
    // The size is 32-bit: a larger file is not opened rather than read as its first bytes.
    if (size == 0 || (size == INVALID_FILE_SIZE && GetLastError() != 0) ||
        platform::tooLargeToRead(uint64_t{high} << 32 | size))
    {
        CloseHandle(h);
        return;
    }
    file = h;
    opened = true;
}

Reader::~Reader()
{
    if (file) CloseHandle(file);
}

void Reader::release()
{
    if (manager)
        manager->destroyReader(this);
    else
        delete this;
}

bool Reader::seek(int32_t position)
{
    if (!opened || position < 0) return false;
    return SetFilePointer(file, position, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER;
}

bool Reader::tell(int32_t& position)
{
    if (!opened) return false;
    DWORD p = SetFilePointer(file, 0, nullptr, FILE_CURRENT);
    if (p == INVALID_SET_FILE_POINTER) return false;
    position = static_cast<int32_t>(p);
    return true;
}

bool Reader::read(void* buffer, uint32_t count)
{
    if (!opened) return false;
    DWORD done = 0;
    return ReadFile(file, buffer, count, &done, nullptr) != FALSE;
}

bool Reader::readChar(char& c)
{
    c = 0;
    if (!opened) return false;
    DWORD done = 0;
    return ReadFile(file, &c, 1, &done, nullptr) != FALSE;
}
} // namespace Brastel::Common
