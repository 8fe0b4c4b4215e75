// File readers handed out by a manager.
#pragma once

#include "platform/win32/types.h"

#include <cstdint>
#include <string>

namespace Brastel::Common
{
class IReader;

class IManager
{
public:
    // A reader on `name`, also when the file cannot be opened (it then reports not opened); null
    // only when memory runs out.
    virtual IReader* createReader(const std::string& name) = 0;
    // Deletes the reader; null is ignored.
    virtual void destroyReader(IReader* reader) = 0;
    virtual ~IManager();
};

class Manager : public IManager
{
public:
    IReader* createReader(const std::string& name) override;
    void destroyReader(IReader* reader) override;
};

// Every operation fails (false) on a reader that is not opened.
class IReader
{
public:
    virtual ~IReader();
    // Hands the reader back to its manager, which deletes it.
    virtual void release() = 0;
    virtual const std::string& getName() const = 0;
    virtual bool isOpened() const = 0;
    // To an absolute position from the start of the file.
    virtual bool seek(int32_t position) = 0;
    virtual bool tell(int32_t& position) = 0;
    // One read of up to `count` bytes; a short read at the end of the file is still a success.
    virtual bool read(void* buffer, uint32_t count) = 0;
    // One byte; 0 (and success) at the end of the file.
    virtual bool readChar(char& c) = 0;
};

class Reader : public IReader
{
public:
    // Opens the file for reading; an empty file leaves the reader not opened.
    Reader(const std::string& name, IManager* manager);
    ~Reader() override;
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    void release() override;
    const std::string& getName() const override { return name; }
    bool isOpened() const override { return opened; }
    bool seek(int32_t position) override;
    bool tell(int32_t& position) override;
    bool read(void* buffer, uint32_t count) override;
    bool readChar(char& c) override;

private:
    IManager* manager;
    HANDLE file;
    std::string name;
    bool opened;
    uint32_t size;
};
} // namespace Brastel::Common
