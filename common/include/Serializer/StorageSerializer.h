// The storage serializer: a graph of objects in one data stream of a compound file, found again
// through a table of offsets; every object's data is written once.
#pragma once

#include "common/include/Serializer/Serializer.h"
#include "common/include/Unknown.h"
#include "platform/ole/storage.h"
#include "platform/win32/comptr.h"

#include <cstdint>
#include <exception>
#include <list>
#include <map>
#include <string>

namespace Brastel::Common
{
// Texts thrown: the file-level failures as string objects ("Failed to create docfile: ",
// "Failed to open docfile: ", "New version of docfile detected: ", "Failed to seek zero for
// docfile: ", "Failed to commit docfile: ", each followed by the path), all others as character
// strings. One thread at a time.
class StorageSerializer : public Unknown<Serializer>
{
public:
    using Serializer::operator<<;
    using Persistor::allocate;
    using Persistor::deallocate;
    using Persistor::load;

    static constexpr const char* versionText = "StorageSerializer v.3";

    StorageSerializer();
    explicit StorageSerializer(const std::string& name);
    StorageSerializer(const std::string& name, Mode mode);
    // Closes; a failure is reported through dprintf, never thrown. Let go while an exception
    // passes, it writes nothing (the file stays as it was last written).
    ~StorageSerializer() override;

    // Read never creates or replaces a file: a missing or foreign file throws "Failed to open
    // docfile: " + path. Create makes a new store that replaces the file when it is written
    // (never deleting it first; a file that cannot be replaced throws "<path> cannot be written:
    // <reason>"); Write opens the store, creating it only when it is missing, and appends.
    // Readers of one file may be open at once; a writer has its file alone.
    bool open(const std::string& name, Mode mode) override;
    void open(IUnknown* stream, Mode mode) override;
    // Commits and ends the use; when the commit fails, the file stays as it was last written.
    void close() override;
    // Writes the deferred objects and, unless reading, the table, and commits the file.
    void commit() override;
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
    Serializer& operator<<(Serializable& object) override;

    const std::map<Record, uint32_t>& getOffsetTable() const { return offsetTable; }

protected:
    StorageSerializer(IStorage* storage, IStream* stream, const std::string& name, Mode mode);

    virtual void read(Persistable*& object, bool create);
    virtual void write(Persistable* object, bool rename);
    virtual void openStream(Mode streamMode, const std::string& streamName, IStream** out);
    virtual void fill(Persistable* object);
    Persistable* giveObject(const Record& record, Persistable* given) override;

    // Takes an open compound file: reads its table and opens its data stream (the second half of
    // open by name; the path in the texts is the one of the last open by name). A table that ends
    // early is reported; a writer is refused one that lost entries ("<path> cannot be written:
    // damaged table"), and names new objects past every name of one that lost only its counter.
    void openOn(IStorage* opened, Mode openMode);

    Mode GetMode() const { return mode; }
    void SetMode(Mode value) { mode = value; }
    void setName(const std::string& value) { name = value; }
    void defer();

private:
    class LoadRun;
    void referenceCheck(Persistable* object);
    // The data stream's position comes back when the call in progress fails.
    void keepPosition();
    // Releases stream and storage without writing the table (an open that failed).
    void abandon();
    // Ends the use after its commit (or none); `drop` lets go of the store without writing what
    // changed since it was last written.
    void endUse(bool drop);
    // Refuses data that would load nested deeper than a reader goes: "Serializer: nesting too
    // deep" (valueDepth as in Deferred).
    static void boundNesting(int valueDepth);
    // The name counter past every name the table holds: what allocate goes on from when the
    // table lost its counter.
    uint32_t namesPast() const;
    // Refuses a second run of data for a record this store holds (written in this opening or an
    // earlier one): "Record duplication detected".
    void refuseStored(const Record& record) const;

    Mode mode = Read;
    platform::ComPtr<IStorage> storage;
    platform::ComPtr<IStream> stream;
    std::map<Record, uint32_t> offsetTable;
    // An object waiting to be written, with the number of by-value members it lies inside of (its
    // load nests as deep, since a by-value member is filled before its reader goes on).
    struct Deferred
    {
        PersistableRef object;
        int valueDepth;
    };
    std::list<Deferred> deferred;
    // The valueDepth of the object being written; -1 outside any.
    int writingDepth = -1;
    // True while an object's data is written.
    bool runOpen = false;
    // True while an object's data is read.
    bool loadOpen = false;
    // Objects met as references while loading, read one after another by the outermost load (as
    // deferred ones are written), so a graph of any depth loads without recursion.
    std::list<PersistableRef> queuedLoads;
    bool loadRunning = false;
    uint32_t nameCounter = 0;
    bool deferring = false;
    std::string path;
    // std::uncaught_exceptions() when the use began
    int useBegun = std::uncaught_exceptions();
};
} // namespace Brastel::Common
