// The storage serializer over a compound file: one data stream, a table of offsets.
#include "common/include/Serializer/StorageSerializer.h"

#include "common/Serializer/SerializerSupport.h"
#include "common/include/dprintf.h"
#include "platform/win32/codepage.h"
#include "platform/win32/debug.h"
#include "platform/win32/paths.h"

#include <cerrno>
#include <cstdio>
#include <exception>
#include <optional>

namespace Brastel::Common
{
using detail::ModeScope;
using detail::StreamScope;
using DepthScope = detail::ValueScope<int>;

// One load: the outermost run reads the objects queued during it, one after another; an exception
// that passes drops the rest of the queue.
class StorageSerializer::LoadRun
{
public:
    explicit LoadRun(StorageSerializer& owner) : owner_(owner), outermost_(!owner.loadRunning)
    {
        owner_.loadRunning = true;
    }
    ~LoadRun()
    {
        if (!outermost_) return;
        owner_.loadRunning = false;
        owner_.queuedLoads.clear();
    }
    LoadRun(const LoadRun&) = delete;
    LoadRun& operator=(const LoadRun&) = delete;

    void finish()
    {
        if (!outermost_) return;
        while (!owner_.queuedLoads.empty())
        {
            PersistableRef next = owner_.queuedLoads.front();
            owner_.queuedLoads.pop_front();
            // a load before may have deleted it
            if (next.get()) next->load();
        }
    }

private:
    StorageSerializer& owner_;
    bool outermost_;
};

StorageSerializer::StorageSerializer() = default;

StorageSerializer::StorageSerializer(const std::string& persistorName)
{
    name = persistorName;
}

StorageSerializer::StorageSerializer(const std::string& persistorName, Mode openMode)
{
    open(persistorName, openMode);
}

StorageSerializer::StorageSerializer(IStorage* givenStorage, IStream* givenStream, const std::string& persistorName,
                                     Mode givenMode)
    : mode(givenMode), storage(givenStorage), stream(givenStream)
{
    name = persistorName;
}

StorageSerializer::~StorageSerializer()
{
    detail::closeReporting("StorageSerializer", name, useBegun, [this] { close(); }, [this] {
        const bool writing = mode != Read && storage;
        endUse(true);
        return writing;
    });
}

void StorageSerializer::abandon()
{
    stream.reset();
    detail::dropStore(storage);
    offsetTable.clear();
}

bool StorageSerializer::open(const std::string& persistorName, Mode openMode)
{
    close();
    useBegun = std::uncaught_exceptions();
    name = persistorName;
    mode = openMode;
    nameCounter = 0;
    deferring = false;
    path = detail::persistorPath(persistorName);
    // Each name of the path in UTF-8, as the resolver finds it.
    std::u16string wide = platform::ansiToWide(platform::ansiToFileName(path));
    if (mode == Read)
    {
        // reading never makes a file: a missing or foreign one is reported and left as it is
        errno = 0;
        const HRESULT hr = StgOpenStorage(wide.c_str(), nullptr, STGM_READ | detail::storeSharing(mode), nullptr, 0, &storage);
        const int readError = errno;
        if (FAILED(hr))
        {
            // What stands at the path does not tell a stream whose read would wait.
            std::string reason = detail::inUseReason(hr);
            if (reason.empty())
                reason = hr == STG_E_DOCFILETOOLARGE ? platform::fileErrorText(EOVERFLOW)
                         : hr == STG_E_READFAULT && readError == EAGAIN
                             ? platform::fileErrorText(EAGAIN)
                             : platform::notAFileReason(platform::ansiToFileName(path));
            throw std::string("Failed to open docfile: ") + path + (reason.empty() ? "" : ": " + reason);
        }
    }
    else if (mode == Create)
    {
        // The new store takes the old file's place when it is written, never by deleting it first:
        // a link is written through, and a save that fails or is cut short keeps the earlier file.
        const DWORD access = STGM_READWRITE | detail::storeSharing(mode);
        errno = 0;
        if (const HRESULT hr = platform::ole::createReplacingStore(wide.c_str(), access, &storage); FAILED(hr))
        {
            // a file another open holds leaves no reason in errno (what is there may be a stale one)
            if (const std::string inUse = detail::inUseReason(hr); !inUse.empty())
                throw path + " cannot be written: " + inUse;
            // a refused file (a folder, a device, a loop of links) is reported as a failed write
            if (errno != 0) throw detail::notWrittenText(path, errno);
            throw std::string("Failed to create docfile: ") + path;
        }
    }
    else
    {
        const DWORD access = STGM_READWRITE | detail::storeSharing(mode);
        HRESULT hr = StgOpenStorage(wide.c_str(), nullptr, access, nullptr, 0, &storage);
        // only a missing store is made; a damaged or foreign file stays untouched
        if (hr == STG_E_FILENOTFOUND)
            hr = StgCreateDocfile(wide.c_str(), access | STGM_CREATE, 0, &storage);
        if (FAILED(hr))
        {
            const std::string inUse = detail::inUseReason(hr);
            throw std::string("Failed to create docfile: ") + path + (inUse.empty() ? "" : ": " + inUse);
        }
    }
    platform::ComPtr<IStorage> opened = storage;
    openOn(opened, mode);
    return true;
}

void StorageSerializer::openOn(IStorage* opened, Mode openMode)
{
    storage = opened;
    mode = openMode;
    try
    {
        std::string version = versionText;
        bool present = false;
        bool entriesRead = false;
        bool damaged = false;
        detail::catchTexts(
            [&] {
                openStream(Read, "Table", &stream);
                present = true;
                ModeScope reading(mode, Read);
                std::string text;
                serializeString(*this, text);
                version = text;
                unsigned long count = 0;
                *this << count;
                for (unsigned long i = 0; i < count; ++i)
                {
                    Record record;
                    serializeRecord(*this, record);
                    unsigned int offset = 0;
                    *this << offset;
                    offsetTable[record] = offset;
                }
                entriesRead = true;
                unsigned int counter = 0;
                *this << counter;
                nameCounter = counter;
            },
            [&](const std::string& text) {
                // an empty table is a new store; one that ends early loses the records after it
                uint64_t at = 0;
                damaged = present && detail::streamPosition(stream, at) && at > 0;
                if (damaged) dprintf("StorageSerializer: damaged table in %s: %s\n", path.c_str(), text.c_str());
            });
        if (present && version != versionText) throw std::string("New version of docfile detected: ") + path;
        // Without all of its entries a writer cannot tell which names are kept. A lost counter
        // starts past every name they hold: a kept one would be refused as a duplicate for good.
        if (damaged && !entriesRead && mode != Read) throw detail::damagedTableText(path);
        if (damaged && entriesRead) nameCounter = namesPast();
        stream.reset();
        openStream(mode, versionText, &stream);
        if (mode == Write)
        {
            LARGE_INTEGER zero{};
            if (!DEBUG_CHECK(SUCCEEDED(stream->Seek(zero, STREAM_SEEK_END, nullptr))))
                throw std::string("Failed to seek zero for docfile: ") + path;
        }
    }
    catch (...)
    {
        abandon();
        throw;
    }
}

uint32_t StorageSerializer::namesPast() const
{
    // allocate's names end in the counter, after the class name (and "MOD" and the old name)
    detail::FreeNumber free(1);
    for (const auto& [record, offset] : offsetTable) free.holdName(record.name, true);
    return free.next() - 1;
}

void StorageSerializer::open(IUnknown* given, Mode openMode)
{
    close();
    useBegun = std::uncaught_exceptions();
    mode = openMode;
    stream.reset();
    if (given) given->QueryInterface(IID_IStream, reinterpret_cast<void**>(&stream));
}

void StorageSerializer::commit()
{
    // inside a call it would write amid an object's data: refused there, with the close and open
    // that run it
    checkIdle();
    Transaction call(*this);
    defer();
    if (mode == Read || !storage) return;
    {
        StreamScope keep(stream);
        stream.reset();
        openStream(Write, "Table", &stream);
        ModeScope writing(mode, Write);
        std::string version = versionText;
        serializeString(*this, version);
        unsigned long count = offsetTable.size();
        *this << count;
        for (auto& [record, offset] : offsetTable)
        {
            Record stored = record;
            serializeRecord(*this, stored);
            unsigned int at = offset;
            *this << at;
        }
        unsigned int counter = nameCounter;
        *this << counter;
    }
    // the root's final release only prints a failed write: commit to learn of it
    errno = 0;
    if (FAILED(storage->Commit(STGC_DEFAULT))) throw detail::notWrittenText(path, errno);
}

void StorageSerializer::close()
{
    std::exception_ptr failure;
    try
    {
        commit();
    }
    catch (...)
    {
        failure = std::current_exception();
    }
    endUse(failure != nullptr);
    if (failure) std::rethrow_exception(failure);
}

void StorageSerializer::endUse(bool drop)
{
    forgetObjects();
    // left by a commit that failed: their records are in no store now
    deferred.clear();
    offsetTable.clear();
    queuedLoads.clear();
    stream.reset();
    // the file stays as it was last written
    if (drop) detail::dropStore(storage);
    storage.reset();
}

void StorageSerializer::load(Persistable* object)
{
    ModeScope reading(mode, Read);
    fill(object);
}

void StorageSerializer::save(Persistable* object)
{
    ModeScope writing(mode, Write);
    fill(object);
}

void StorageSerializer::persist(Persistable*& object)
{
    if (mode == Read)
        read(object, true);
    else
        write(object, false);
}

Serializer& StorageSerializer::operator<<(Serializable& object)
{
    if (mode == Read)
    {
        Persistable* given = &object;
        read(given, false);
    }
    else
    {
        write(&object, true);
    }
    return *this;
}

void StorageSerializer::clear() {}

void StorageSerializer::clear(const std::string& persistorName)
{
    detail::clearPersistor(persistorName);
}

std::string StorageSerializer::allocate(const Identifier& id)
{
    // The counter holds the last name handed out. A name the store holds (one a caller gave) is
    // passed over, and the last number refused, so it never hands out or wraps round to a kept one.
    uint32_t next = detail::FreeNumber(uint64_t(nameCounter) + 1).next();
    std::string objectName;
    uint32_t taken = 0;
    do
    {
        taken = detail::takeNumber(next);
        objectName = id.getClassName() + std::to_string(taken);
    } while (offsetTable.count(Record(id, std::string(), objectName)) || knownObject(Record(id, std::string(), objectName)));
    onFailure([this, was = nameCounter] { nameCounter = was; });
    nameCounter = taken;
    return objectName;
}

void StorageSerializer::deallocate(const Identifier&, const std::string&)
{
    DEBUG_CHECK(!"deallocate");
    throw "Not implemented yet";
}

void StorageSerializer::serialize(void* data, uint32_t size)
{
    if (mode == Read)
    {
        ULONG got = 0;
        if (!stream || FAILED(stream->Read(data, size, &got)) || got != size) throw "Read from stream failed";
        return;
    }
    ULONG put = 0;
    if (!DEBUG_CHECK(stream && SUCCEEDED(stream->Write(data, size, &put)) && put == size))
        throw "Write to stream failed";
}

void StorageSerializer::openStream(Mode streamMode, const std::string& streamName, IStream** out)
{
    if (FAILED(detail::openOrCreateStream(storage, streamMode, streamName, out))) throw "Create file failed";
}

void StorageSerializer::referenceCheck(Persistable* object)
{
    if (object->AddRef() == 1)
    {
        // the object had no reference: the one just added stays, so that the temporary references
        // that follow do not delete it
        char text[300];
        std::snprintf(text, sizeof text, "Reference count == 0 for %s", object->getIdentifier().getClassName().c_str());
        platform::reportAssertion(__FILE__, __LINE__, text);
        return;
    }
    object->Release();
}

void StorageSerializer::refuseStored(const Record& record) const
{
    if (!DEBUG_CHECK(offsetTable.count(record) == 0)) throw "Record duplication detected";
}

void StorageSerializer::boundNesting(int valueDepth)
{
    if (valueDepth > 0 && detail::nestingDepth() + valueDepth > detail::maxNesting) throw "Serializer: nesting too deep";
}

void StorageSerializer::keepPosition()
{
    onFailure(detail::rewinder(stream));
}

void StorageSerializer::fill(Persistable* object)
{
    if (!DEBUG_CHECK(stream)) throw "Serializer: fill failed because stream = 0";
    if (!DEBUG_CHECK(object)) throw "Serializer: unrecognized persistable";
    referenceCheck(object);
    PersistableRef hold(object);
    Serializable* serializable = dynamic_cast<Serializable*>(object);
    if (!DEBUG_CHECK(serializable)) throw "Serializer: unrecognized persistable";
    Transaction call(*this);
    keepPosition();

    Record record;
    if (const Record* known = knownRecord(object))
    {
        record = *known;
    }
    else if (mode == Read)
    {
        // the name says which record to read
        const std::string objectName = object->getName().empty() ? allocate(object->getIdentifier()) : object->getName();
        record = Record(object->getIdentifier(), std::string(), objectName);
        // filled from a record another object holds here: that one stays the record's object
        attach(object, this, objectName, &record, !knownObject(record));
    }
    else
    {
        record = takeForWriting(object, {}, true).record;
    }

    uint64_t position = 0;
    if (!DEBUG_CHECK(detail::streamPosition(stream, position))) throw "Seek failed";
    if (mode == Read)
    {
        auto found = offsetTable.find(record);
        if (found == offsetTable.end()) throw "Record not found";
        if (!DEBUG_CHECK(detail::seekStream(stream, found->second))) throw "Seek failed";
        LoadRun run(*this);
        {
            // loaded inside another object's data (a by-value member, a load made from its
            // serialize), it nests as that was saved
            std::optional<detail::NestingGuard> nested;
            if (loadOpen) nested.emplace();
            detail::ValueScope<bool> open(loadOpen, true);
            serializable->serialize(*this);
        }
        if (!DEBUG_CHECK(detail::seekStream(stream, position))) throw "Seek failed";
        run.finish();
    }
    else
    {
        refuseStored(record);
        if (runOpen)
        {
            // saved inside another object's data, it is written after that data, which stays one
            // run, as by-value members are
            boundNesting(writingDepth + 1);
            deferred.push_back(Deferred{hold, writingDepth + 1});
            onFailure([this, key = static_cast<const Persistable*>(object)] {
                deferred.remove_if([key](const Deferred& d) { return d.object.address() == key; });
            });
            return;
        }
        // offsets are stored in 32 bits
        if (!DEBUG_CHECK(position <= 0xFFFFFFFFu)) throw "Write to stream failed";
        offsetTable[record] = static_cast<uint32_t>(position);
        onFailure([this, record] { offsetTable.erase(record); });
        DepthScope depth(writingDepth, writingDepth < 0 ? 0 : writingDepth);
        detail::ValueScope<bool> run(runOpen, true);
        serializable->serialize(*this);
    }
    defer();
}

void StorageSerializer::write(Persistable* object, bool rename)
{
    if (!object)
    {
        Record null(nullObjectIdentifier, std::string(), std::string());
        serializeRecord(*this, null);
        return;
    }
    referenceCheck(object);
    PersistableRef hold(object);
    if (const Record* known = knownRecord(object))
    {
        Record record = *known;
        serializeRecord(*this, record);
        return;
    }
    Transaction call(*this);
    keepPosition();
    // a by-value member inside an object loads inside that object's load
    int valueDepth = rename && writingDepth >= 0 ? writingDepth + 1 : 0;
    boundNesting(valueDepth);
    const Identifier id = object->getIdentifier();
    bool unidentified = false;
    if (id.getNoGuid() && id.getClassName().empty())
    {
        platform::reportAssertion(__FILE__, __LINE__, "Serializer error\nUnrecognized identifier for class Brastel::Common::Persistable *\n");
        object->setIdentifier(nullObjectIdentifier);
        onFailure([hold, id] {
            if (Persistable* o = hold.get()) o->setIdentifier(id);
        });
        unidentified = true;
    }
    Taken taken = takeForWriting(object, [&](Persistor& owner, const std::string& kept) {
        if (kept.empty()) return owner.allocate(id);
        return rename ? "MOD" + kept + allocate(id) : kept;
    });
    // refused here, before its record is written, as a save of it is
    if (taken.owner == this && !unidentified) refuseStored(taken.record);
    serializeRecord(*this, taken.record);
    if (unidentified || taken.saved) return;
    if (taken.owner == this)
    {
        deferred.push_back(Deferred{hold, valueDepth});
        onFailure([this, key = static_cast<const Persistable*>(object)] {
            deferred.remove_if([key](const Deferred& d) { return d.object.address() == key; });
        });
        return;
    }
    // the other store's save nests as its load will
    detail::NestingGuard nested;
    taken.owner->save(object);
}

void StorageSerializer::read(Persistable*& object, bool create)
{
    if (object) referenceCheck(object);
    Transaction call(*this);
    keepPosition();
    Record record;
    serializeRecord(*this, record);
    if (record.identifier == nullObjectIdentifier)
    {
        object = nullptr;
        return;
    }
    // a given object stays untouched when the record's object is known
    object = objectOf(record, create ? nullptr : object);
}

Persistable* StorageSerializer::giveObject(const Record& record, Persistable* given)
{
    if (Persistable* known = knownObject(record)) return known;
    // a reference back to an object loaded before and destroyed by its owner since: nothing is
    // left to give
    if (destroyedObject(record)) return nullptr;
    // the loads queued behind it may delete it before this returns
    PersistableRef made = given ? PersistableRef(given) : PersistableRef(createObject(record.identifier));
    if (!made.get()) throw "Serializer: unrecognized persistable";
    attach(made.get(), this, record.name, &record);
    if (!given)
    {
        // read inside another object's load, it waits until that one is done
        LoadRun run(*this);
        queuedLoads.push_back(made);
        run.finish();
    }
    else
    {
        // the caller's object is filled before its reader goes on
        made->load();
    }
    return made.get();
}

void StorageSerializer::defer()
{
    // inside an object's data (a load made from its serialize) they wait until that data is whole
    if (deferring || runOpen) return;
    detail::ValueScope<bool> running(deferring, true);
    while (!deferred.empty())
    {
        Deferred next = deferred.front();
        deferred.pop_front();
        onFailure([this, next] {
            const Persistable* key = next.object.address();
            for (const Deferred& d : deferred)
                if (d.object.address() == key) return;
            deferred.push_front(next);
        });
        // an object deleted after it was persisted has nothing left to write
        if (!next.object.get()) continue;
        // its record is in this store, whichever persistor has taken it since
        {
            DepthScope depth(writingDepth, next.valueDepth);
            save(next.object.get());
        }
        detach(next.object.get());
    }
}
} // namespace Brastel::Common
