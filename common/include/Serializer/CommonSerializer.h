// The common serializer (one stream per object in a compound file) and its memory and stream
// variants.
#pragma once

#include "common/include/Serializer/Serializer.h"
#include "common/include/Unknown.h"
#include "platform/ole/storage.h"
#include "platform/win32/comptr.h"

#include <cstdint>
#include <exception>
#include <map>
#include <string>

namespace Brastel::Common
{
// Streams: "Table" (which stream holds which object), "Enter" (values serialized directly),
// "Header" (the counter behind allocate) and "0", "1", ... (one per object). Its texts are thrown
// as character strings. One thread at a time.
class CommonSerializer : public Unknown<Serializer>
{
public:
    using Serializer::operator<<;
    using Persistor::allocate;
    using Persistor::deallocate;
    using Persistor::load;

    CommonSerializer();
    explicit CommonSerializer(const std::string& name);
    CommonSerializer(const std::string& name, Mode mode);
    // Closes; a failure is reported through dprintf, never thrown. Let go while an exception
    // passes, it writes nothing (the file stays as it was last written).
    ~CommonSerializer() override;

    // Read never creates or replaces a file ("Create docfile failed" when it cannot be opened) and
    // shares it with other readers; a writer has its file alone, and is refused one whose table
    // lost entries (the string object "<path> cannot be written: damaged table"). An open refused
    // because another holds the file throws "Create docfile failed: <path>: the file is in use ...".
    bool open(const std::string& name, Mode mode) override;
    void open(IUnknown* stream, Mode mode) override;
    // Unless reading, writes the table and commits the file ("Commit docfile failed"); when that
    // fails, the file stays as it was.
    void close() override;
    bool isOpened() override { return stream != nullptr; }
    bool isLoading() override { return mode == Read; }
    void persist(Persistable*& object) override;
    void clear() override;
    void clear(const std::string& name) override;
    void load(Persistable* object) override;
    void save(Persistable* object) override;
    std::string allocate(const Identifier& id) override;
    void deallocate(const Identifier& id, const std::string& name) override;
    void serialize(void* data, uint32_t size) override;

    using StreamTable = std::map<Identifier, std::map<std::string, uint32_t>>;
    const StreamTable& getStreamTable() const { return streamTable; }

protected:
    CommonSerializer(IStorage* storage, IStream* stream, const std::string& name, Mode mode);

    virtual void openStream(Mode streamMode, const std::string& streamName, IStream** out);
    virtual void fill(Persistable* object);

    Mode GetMode() const { return mode; }
    void SetMode(Mode value) { mode = value; }
    void setName(const std::string& value) { name = value; }
    // Moves bytes on a stream: exactly `size` of them, else the texts of serialize.
    void transfer(IStream* on, void* data, uint32_t size);
    // The in-line fill of the memory and stream variants.
    void fillInline(Persistable* object);
    // An object attached to this serializer that it loads or saves without having met it (a load
    // by name, or through a record that names this store) is noted, so that closing detaches it.
    void noteAttached(Persistable* object);
    // The position of the data in hand comes back when the call in progress fails.
    virtual void keepPosition();

    Mode mode = Read;
    platform::ComPtr<IStorage> storage;
    platform::ComPtr<IStream> stream;
    StreamTable streamTable;
    uint32_t streamCounter = 0;

private:
    void writeTable();
    // The counter behind allocate.
    void writeHeader(unsigned int counter);
    // Ends the use once the table is written (or not); `drop` lets go of the store without writing
    // what changed since it was last written.
    void endUse(bool drop);
    // An object's stream comes back as it was when the call in progress fails: its earlier bytes,
    // or no stream when it is new.
    void keepStream(const std::string& streamName);
    // A line through dprintf when the current stream (the table or the header) was read in part;
    // true then.
    bool reportDamage(const char* what, const std::string& text);
    // The next free stream number: past the stored counter, every number of the table and, for a
    // writer, every numbered element of the store.
    uint32_t freeStreamNumber(uint32_t counter);
    // The next free name: past the header's counter and every name of the table.
    uint32_t freeName(uint32_t counter) const;
    std::string path;
    // std::uncaught_exceptions() when the use began
    int useBegun = std::uncaught_exceptions();
};

// Reads and writes a caller's memory block; an object's data follows its record directly.
class CommonBufferizer : public CommonSerializer
{
public:
    static CommonBufferizer* Create();

    // The caller keeps the block alive until Close.
    void Open(Mode openMode, void* block, uint32_t size);
    // The number of bytes transferred; the objects met are let go.
    void Close(uint32_t& size);
    // While it holds a block (after Close too: writes go on at its cursor).
    bool isOpened() override { return buffer != nullptr || CommonSerializer::isOpened(); }

    std::string allocate(const Identifier& id) override;
    void deallocate(const Identifier& id, const std::string& name) override;
    // "Buffer overload" (nothing moved) when the bytes do not fit.
    void serialize(void* data, uint32_t size) override;

protected:
    void fill(Persistable* object) override;
    void keepPosition() override;

private:
    unsigned char* buffer = nullptr;
    uint32_t cursor = 0;
    uint32_t capacity = 0;
    uint32_t nameCounter = 0;
};

// The same over a caller's stream, held until the serializer is destroyed. A call that fails puts
// the stream's position back and cuts off what it appended (when the stream can be resized);
// bytes it wrote over inside the stream's earlier size stay as it wrote them.
class StreamSerializer : public CommonSerializer
{
public:
    static StreamSerializer* Create();

    void Open(Mode openMode, IStream* given);
    // Lets go of the objects met; the stream is held until the serializer is destroyed.
    void Close();
    // While it holds a stream (after Close too: it still reaches the stream).
    bool isOpened() override { return own != nullptr || CommonSerializer::isOpened(); }

    std::string allocate(const Identifier& id) override;
    void deallocate(const Identifier& id, const std::string& name) override;
    void serialize(void* data, uint32_t size) override;

protected:
    void fill(Persistable* object) override;
    void keepPosition() override;

private:
    platform::ComPtr<IStream> own;
    uint32_t nameCounter = 0;
};
} // namespace Brastel::Common
