// The common serializer over a compound file, and its memory and stream variants.
#include "common/include/Serializer/CommonSerializer.h"

#include "common/Serializer/SerializerSupport.h"
#include "common/include/dprintf.h"
#include "platform/win32/codepage.h"
#include "platform/win32/debug.h"

#include <cstring>
#include <exception>
#include <optional>

namespace Brastel::Common
{
using detail::ModeScope;
using detail::StreamScope;

namespace
{
// Turns a failed stream open or create into the text that openStream throws. Any code not listed
// here gives the generic "Create file failed".
const char* streamErrorText(HRESULT hr)
{
    switch (hr)
    {
    case STG_E_INVALIDFUNCTION:
        return "The specified combination of grfMode flags is not supported. For example, if this method is called without the STGM_SHARE_EXCLUSIVE flag. ";
    case STG_E_TOOMANYOPENFILES: return "The stream was not created because there are too many open files. ";
    case STG_E_ACCESSDENIED: return "Insufficient permissions to create stream. ";
    case STG_E_INSUFFICIENTMEMORY: return "The stream was not created due to a lack of memory. ";
    case STG_E_INVALIDPOINTER: return "The pointer specified for the stream object was invalid. ";
    case STG_E_FILEALREADYEXISTS:
        return "The name specified for the stream already exists in the storage object and the grfmode flag includes the flag STGM_FAILIFTHERE. ";
    case STG_E_INVALIDPARAMETER: return "One of the parameters was invalid. ";
    case STG_E_INVALIDNAME: return "Invalid value for pwcsName. ";
    case STG_E_INVALIDFLAG: return "The value specified for the grfMode flag is not a valid STGM enumeration value. ";
    case STG_E_REVERTED:
        return "The storage object has been invalidated by a revert operation above it in the transaction tree. ";
    default: return "Create file failed";
    }
}

// The bytes of a stream of the storage; STG_E_FILENOTFOUND when it has none of that name.
HRESULT readStream(IStorage* storage, const std::string& streamName, std::string& out)
{
    out.clear();
    platform::ComPtr<IStream> s;
    const std::u16string wide = platform::ansiToWide(streamName);
    if (HRESULT hr = storage->OpenStream(wide.c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &s); FAILED(hr))
        return hr;
    STATSTG st{};
    if (HRESULT hr = s->Stat(&st, STATFLAG_NONAME); FAILED(hr)) return hr;
    // The size comes from Stat before the read. A read that returns fewer bytes than Stat reported
    // is turned into STG_E_READFAULT below.
    out.resize(static_cast<size_t>(st.cbSize.QuadPart));
    ULONG got = 0;
    if (HRESULT hr = s->Read(out.data(), static_cast<ULONG>(out.size()), &got); FAILED(hr)) return hr;
    return got == out.size() ? S_OK : STG_E_READFAULT;
}

// Puts a stream of the storage back as it was: its bytes, or no stream for none.
void putStreamBack(IStorage* storage, const std::string& streamName, const std::optional<std::string>& bytes)
{
    const std::u16string wide = platform::ansiToWide(streamName);
    // With no saved bytes, the stream did not exist before the failed call, so it is removed
    // instead of refilled.
    if (!bytes)
    {
        storage->DestroyElement(wide.c_str());
        return;
    }
    platform::ComPtr<IStream> s;
    if (FAILED(storage->OpenStream(wide.c_str(), nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, &s))) return;
    ULARGE_INTEGER size{};
    size.QuadPart = bytes->size();
    ULONG put = 0;
    // The stream is set to the saved length and then written from offset zero, so anything a
    // failed call appended past the old end is dropped. Errors here are ignored.
    if (SUCCEEDED(s->SetSize(size)) && detail::seekStream(s, 0))
        s->Write(bytes->data(), static_cast<ULONG>(bytes->size()), &put);
}
} // namespace

CommonSerializer::CommonSerializer() = default;

CommonSerializer::CommonSerializer(const std::string& persistorName)
{
    name = persistorName;
}

CommonSerializer::CommonSerializer(const std::string& persistorName, Mode openMode)
{
    // open throws on any failure, so this constructor throws too and never leaves a half-opened
    // serializer.
    open(persistorName, openMode);
}

CommonSerializer::CommonSerializer(IStorage* givenStorage, IStream* givenStream, const std::string& persistorName,
                                   Mode givenMode)
    : mode(givenMode), storage(givenStorage), stream(givenStream)
{
    name = persistorName;
}

CommonSerializer::~CommonSerializer()
{
    // close runs the normal path, which writes the table and commits. The second callback discards
    // everything without writing, drops the store, and reports whether a write was pending.
    // detail::closeReporting chooses between them, given the exception count taken at open.
    detail::closeReporting("CommonSerializer", name, useBegun, [this] { close(); }, [this] {
        forgetObjects();
        const bool writing = mode != Read && storage;
        endUse(true);
        return writing;
    });
}

bool CommonSerializer::open(const std::string& persistorName, Mode openMode)
{
    // Closing first writes and commits any store still open for writing, before a new store
    // replaces it.
    close();
    // Records how many exceptions were in flight at open, for the destructor's closeReporting.
    useBegun = std::uncaught_exceptions();
    name = persistorName;
    mode = openMode;
    path = detail::persistorPath(persistorName);
    // Read opens the store read-only; every other mode opens it read-write, with the sharing that
    // detail::storeSharing picks for that mode.
    const DWORD access = (mode == Read ? STGM_READ : STGM_READWRITE) | detail::storeSharing(mode);
    // Each name of the path in UTF-8, as the resolver finds it.
    std::u16string wide = platform::ansiToWide(platform::ansiToFileName(path));
    HRESULT hr = S_OK;
    if (mode == Create)
    {
        // The old file is replaced when the new store is written, never deleted first: a link is
        // written through, and a save that fails keeps the earlier file.
        hr = platform::ole::createReplacingStore(wide.c_str(), access, &storage);
    }
    else
    {
        hr = StgOpenStorage(wide.c_str(), nullptr, access, nullptr, 0, &storage);
        // only a missing store is made, and only for writing
        if (hr == STG_E_FILENOTFOUND && mode != Read)
            hr = StgCreateDocfile(wide.c_str(), access | STGM_CREATE, 0, &storage);
    }
    if (FAILED(hr))
    {
        // A code that inUseReason recognises is thrown with the path and the reason. Any other
        // failure is thrown as a bare C string.
        if (const std::string inUse = detail::inUseReason(hr); !inUse.empty())
            throw std::string("Create docfile failed: ") + path + ": " + inUse;
        throw "Create docfile failed";
    }

    try
    {
        // The Table stream holds an entry count, then for each identifier a name count and its
        // name and number pairs, and last the stream counter.
        unsigned int counter = 0;
        bool entriesRead = false;
        bool damaged = false;
        detail::catchTexts(
            [&] {
                // The table is read whatever mode the store was opened in. The ModeScope makes the
                // operator<< calls below read.
                openStream(Read, "Table", &stream);
                ModeScope reading(mode, Read);
                unsigned long entries = 0;
                *this << entries;
                for (unsigned long i = 0; i < entries; ++i)
                {
                    Identifier id;
                    serializeIdentifier(*this, id);
                    std::map<std::string, uint32_t>& inner = streamTable[id];
                    unsigned long count = 0;
                    *this << count;
                    for (unsigned long k = 0; k < count; ++k)
                    {
                        std::string objectName;
                        serializeString(*this, objectName);
                        unsigned int number = 0;
                        *this << number;
                        inner[objectName] = number;
                    }
                }
                // This is set before the counter is read, so a table that ends just after its
                // entries still counts as complete; only its counter is lost.
                entriesRead = true;
                unsigned int stored = 0;
                *this << stored;
                counter = stored;
            },
            [&](const std::string& text) { damaged = reportDamage("table", text); });
        // The Table stream is released before Enter is opened into the same member.
        stream.reset();
        // without all of its entries a writer cannot tell which names are kept; a lost counter is
        // made good by freeStreamNumber
        if (damaged && !entriesRead && mode != Read) throw detail::damagedTableText(path);
        // The stored counter is only a starting point. freeStreamNumber moves past every number
        // the table holds and, for writers, past the names of elements already in the store.
        streamCounter = freeStreamNumber(counter);
        if (!DEBUG_CHECK(SUCCEEDED(detail::openOrCreateStream(storage, mode, "Enter", &stream))))
            throw "Create stream failed";
        // Writers go to the end of Enter, so they add after what earlier sessions wrote instead of
        // overwriting it.
        if (mode != Read)
        {
            LARGE_INTEGER zero{};
            if (!DEBUG_CHECK(SUCCEEDED(stream->Seek(zero, STREAM_SEEK_END, nullptr)))) throw "Seek failed";
        }
    }
    catch (...)
    {
        // Any failure after the store opened leaves the serializer with no store, an empty table
        // and a zero counter, and is then rethrown.
        stream.reset();
        detail::dropStore(storage);
        streamTable.clear();
        streamCounter = 0;
        throw;
    }
    return true;
}

// Returns true only when the stream had been partly consumed. open uses this, together with
// entriesRead, to refuse writers a table that lost entries.
bool CommonSerializer::reportDamage(const char* what, const std::string& text)
{
    // a missing or empty stream is a new store; one that ends early has lost what followed
    uint64_t at = 0;
    // A stream whose position cannot be read counts as undamaged, as an empty one does.
    if (!detail::streamPosition(stream, at) || at == 0) return false;
    dprintf("CommonSerializer: damaged %s in %s: %s\n", what, path.c_str(), text.c_str());
    return true;
}

uint32_t CommonSerializer::freeStreamNumber(uint32_t counter)
{
    detail::FreeNumber free(counter);
    for (const auto& [id, inner] : streamTable)
        for (const auto& [objectName, number] : inner) free.holdNumber(number);
    // A reader makes no stream. A writer's store keeps what no entry names too (left by a table
    // that lost its counter): a new stream would replace an element of its name.
    if (mode == Read) return free.next();
    platform::ComPtr<IEnumSTATSTG> items;
    // If the elements cannot be listed, the next free number cannot be known, so the open fails.
    if (FAILED(storage->EnumElements(0, nullptr, 0, &items))) throw detail::notWrittenText(path, 0);
    STATSTG st{};
    ULONG got = 0;
    while (items->Next(1, &st, &got) == S_OK && got == 1)
    {
        // only digits matter: the rest is not narrowed
        std::string elementName;
        for (const char16_t* c = st.pwcsName; c && *c; ++c) elementName.push_back(*c < 0x80 ? static_cast<char>(*c) : '?');
        // Next allocates each element name, and it is freed here once it has been narrowed.
        CoTaskMemFree(st.pwcsName);
        free.holdName(elementName, false);
    }
    return free.next();
}

// Unlike freeStreamNumber, this holds the object names in the table rather than their stream
// numbers. A name that allocate hands out therefore never equals a name already stored.
uint32_t CommonSerializer::freeName(uint32_t counter) const
{
    // a header behind the table would hand out a kept name, and fill would write over its stream
    detail::FreeNumber free(counter);
    for (const auto& [id, inner] : streamTable)
        for (const auto& [objectName, number] : inner) free.holdName(objectName, false);
    return free.next();
}

// Serializes over a caller's object used as a stream, with no storage behind it. If the object has
// no IStream, stream stays empty and fill throws. close writes no table here, since storage is
// empty.
void CommonSerializer::open(IUnknown* given, Mode openMode)
{
    close();
    useBegun = std::uncaught_exceptions();
    mode = openMode;
    stream.reset();
    // QueryInterface adds a reference that the stream member then holds.
    if (given) given->QueryInterface(IID_IStream, reinterpret_cast<void**>(&stream));
}

void CommonSerializer::writeTable()
{
    // The caller's current stream is kept across the rewrite of Table and back in place
    // afterwards.
    StreamScope keep(stream);
    stream.reset();
    openStream(Write, "Table", &stream);
    ModeScope writing(mode, Write);
    // The counts are written as unsigned long and the numbers as unsigned int, because open reads
    // them with those types. Changing one side breaks reading.
    unsigned long entries = streamTable.size();
    *this << entries;
    for (auto& [id, inner] : streamTable)
    {
        Identifier stored = id;
        serializeIdentifier(*this, stored);
        unsigned long count = inner.size();
        *this << count;
        for (auto& [objectName, number] : inner)
        {
            std::string storedName = objectName;
            serializeString(*this, storedName);
            unsigned int n = number;
            *this << n;
        }
    }
    unsigned int counter = streamCounter;
    *this << counter;
}

// A failure to write the table or to commit is caught so that endUse still runs. The store is
// dropped before the failure is rethrown.
void CommonSerializer::close()
{
    forgetObjects();
    std::exception_ptr failure;
    // Readers, and the variants that have no storage, have nothing to write or commit.
    if (mode != Read && storage)
    {
        try
        {
            writeTable();
            // the root's final release only prints a failed write: commit to learn of it
            if (FAILED(storage->Commit(STGC_DEFAULT))) throw "Commit docfile failed";
        }
        catch (...)
        {
            failure = std::current_exception();
        }
    }
    // With a failure, endUse drops the uncommitted store. Otherwise the committed store is only
    // released.
    endUse(failure != nullptr);
    if (failure) std::rethrow_exception(failure);
}

// Resets all per-store state, so the serializer can be opened again.
void CommonSerializer::endUse(bool drop)
{
    streamTable.clear();
    streamCounter = 0;
    stream.reset();
    // the file stays as it was last written
    if (drop) detail::dropStore(storage);
    storage.reset();
}

void CommonSerializer::load(Persistable* object)
{
    ModeScope reading(mode, Read);
    fill(object);
}

void CommonSerializer::save(Persistable* object)
{
    ModeScope writing(mode, Write);
    fill(object);
}

void CommonSerializer::persist(Persistable*& object)
{
    // a referred object is saved and loaded inside this call: the same bound both ways
    detail::NestingGuard nested;
    // The Transaction groups the undo steps that onFailure registers. keepPosition adds a rewind,
    // so a failed call leaves the stream where it started.
    Transaction call(*this);
    keepPosition();
    // A reader gets a record back and resolves it to an object; the null identifier gives nullptr.
    if (mode == Read)
    {
        Record record;
        serializeRecord(*this, record);
        object = record.identifier == nullObjectIdentifier ? nullptr : objectOf(record, nullptr);
        return;
    }
    // A writer stores a null object as a record with the null identifier and empty names.
    if (!object)
    {
        Record null(nullObjectIdentifier, std::string(), std::string());
        serializeRecord(*this, null);
        return;
    }
    PersistableRef hold(object);
    // An object this serializer already recorded is written only as its record; its contents are
    // not saved again.
    if (const Record* known = knownRecord(object))
    {
        Record record = *known;
        serializeRecord(*this, record);
        return;
    }
    // Otherwise takeForWriting makes the record, and the owner saves the object unless
    // takeForWriting already did.
    Taken taken = takeForWriting(object);
    serializeRecord(*this, taken.record);
    if (!taken.saved) taken.owner->save(object);
}

void CommonSerializer::clear() {}

void CommonSerializer::clear(const std::string& persistorName)
{
    detail::clearPersistor(persistorName);
}

// The counter is read from the Header stream; a store with no Header starts from 0. The counter is
// moved past the names held in the table, one number is taken, and the advanced counter is written
// back. The taken number is returned as the new name.
std::string CommonSerializer::allocate(const Identifier&)
{
    StreamScope keep(stream);
    stream.reset();
    unsigned int counter = 0;
    detail::catchTexts(
        [&] {
            openStream(Read, "Header", &stream);
            ModeScope reading(mode, Read);
            unsigned int stored = 0;
            *this << stored;
            counter = stored;
        },
        [&](const std::string& text) { reportDamage("header", text); });
    stream.reset();
    uint32_t next = freeName(counter);
    // The first free number becomes the name, and next is advanced past it for the Header.
    const uint32_t taken = detail::takeNumber(next);
    // a call that fails hands out its names again
    onFailure([this, counter] { writeHeader(counter); });
    // The earlier counter is restored by the undo step registered just above if the call fails.
    writeHeader(next);
    return std::to_string(taken);
}

// Header holds a single counter, written through a stream that is swapped in for this write and
// swapped out again afterwards.
void CommonSerializer::writeHeader(unsigned int counter)
{
    StreamScope keep(stream);
    stream.reset();
    openStream(Write, "Header", &stream);
    ModeScope writing(mode, Write);
    *this << counter;
}

void CommonSerializer::deallocate(const Identifier&, const std::string&)
{
    DEBUG_CHECK(!"deallocate");
    throw "Not implemented yet";
}

// The stream variant uses this too. Any short read or short write throws, so a value is never
// taken as read when it was only read in part.
void CommonSerializer::transfer(IStream* on, void* data, uint32_t size)
{
    if (mode == Read)
    {
        ULONG got = 0;
        if (!on || FAILED(on->Read(data, size, &got)) || got != size) throw "Read from stream failed";
        return;
    }
    ULONG put = 0;
    if (!DEBUG_CHECK(on && SUCCEEDED(on->Write(data, size, &put)) && put == size)) throw "Write to stream failed";
}

void CommonSerializer::serialize(void* data, uint32_t size)
{
    transfer(stream, data, size);
}

// Failures are thrown as the texts from streamErrorText, which catchTexts handlers receive.
void CommonSerializer::openStream(Mode streamMode, const std::string& streamName, IStream** out)
{
    HRESULT hr = detail::openOrCreateStream(storage, streamMode, streamName, out);
    if (FAILED(hr)) throw streamErrorText(hr);
}

// An object this serializer owns but has no record for is recorded under its own identifier and
// name. A later persist then writes that record instead of saving the object again. Objects owned
// by another persistor are left alone.
void CommonSerializer::noteAttached(Persistable* object)
{
    if (object->getPersistor() != this || knownRecord(object)) return;
    const Record record(object->getIdentifier(), std::string(), object->getName());
    attach(object, this, object->getName(), &record, false);
}

void CommonSerializer::keepPosition()
{
    // detail::rewinder gives the undo step that puts the stream back at its current position.
    onFailure(detail::rewinder(stream));
}

// Each object gets its own numbered stream, found in the table by the object's identifier and then
// by its name. Its contents go there while the current stream is kept aside and restored
// afterwards.
void CommonSerializer::fill(Persistable* object)
{
    if (!DEBUG_CHECK(stream)) throw "Serializer: fill failed because stream = 0";
    if (!DEBUG_CHECK(object)) throw "Serializer: unrecognized persistable";
    PersistableRef hold(object);
    Serializable* serializable = dynamic_cast<Serializable*>(object);
    if (!DEBUG_CHECK(serializable)) throw "Serializer: unrecognized persistable";
    Transaction call(*this);
    // saved here without a reference first: stored under a name of this store, as by persist
    if (mode != Read && !knownRecord(object))
        takeForWriting(object, {}, true);
    else
        noteAttached(object);
    StreamScope keep(stream);
    stream.reset();

    uint32_t number = 0;
    std::map<std::string, uint32_t>* inner = nullptr;
    auto byClass = streamTable.find(object->getIdentifier());
    if (byClass != streamTable.end()) inner = &byClass->second;
    auto byName = inner ? inner->find(object->getName()) : std::map<std::string, uint32_t>::iterator();
    if (inner && byName != inner->end())
    {
        number = byName->second;
    }
    else
    {
        // A reader cannot create a missing stream. A writer takes the next counter number and
        // records it under the object's identifier and name.
        if (mode == Read) throw "Serializer: fill failed. Name not found.";
        number = detail::takeNumber(streamCounter);
        streamTable[object->getIdentifier()][object->getName()] = number;
        // Undo for a failed call: the counter goes back to the taken number, the name leaves the
        // table, and the identifier's map goes too if this call created it.
        onFailure([this, id = object->getIdentifier(), objectName = object->getName(), number, newClass = !inner] {
            streamCounter = number;
            auto byClass = streamTable.find(id);
            if (byClass == streamTable.end()) return;
            byClass->second.erase(objectName);
            if (newClass) streamTable.erase(byClass);
        });
    }
    // Before a writer touches the stream, its bytes are kept so that a failed call can put them
    // back.
    if (mode != Read) keepStream(std::to_string(number));
    bool failed = false;
    // A stream that cannot be opened, or a serialize that throws a text, becomes one generic fill
    // failure.
    detail::catchTexts([&] { openStream(mode, std::to_string(number), &stream); }, [&](const std::string&) { failed = true; });
    if (!DEBUG_CHECK(!failed)) throw "Serializer: fill failed";
    detail::catchTexts([&] { serializable->serialize(*this); }, [&](const std::string&) { failed = true; });
    if (!DEBUG_CHECK(!failed)) throw "Serializer: fill failed";
}

// Registers an undo that puts the named stream back as it was before this call. If the stream was
// absent, the undo removes it.
void CommonSerializer::keepStream(const std::string& streamName)
{
    std::string bytes;
    const HRESULT hr = readStream(storage, streamName, bytes);
    // one that cannot be read cannot be written either
    if (FAILED(hr) && hr != STG_E_FILENOTFOUND) return;
    std::optional<std::string> kept;
    if (SUCCEEDED(hr)) kept = std::move(bytes);
    onFailure([this, streamName, kept = std::move(kept)] {
        if (storage) putStreamBack(storage, streamName, kept);
    });
}

// Serializes the object into the current stream, with no stream or table entry of its own. The
// buffer variant and the stream variant fill this way.
void CommonSerializer::fillInline(Persistable* object)
{
    if (!DEBUG_CHECK(object)) throw "Serializer: unrecognized persistable";
    PersistableRef hold(object);
    Serializable* serializable = dynamic_cast<Serializable*>(object);
    if (!DEBUG_CHECK(serializable)) throw "Serializer: unrecognized persistable";
    Transaction call(*this);
    keepPosition();
    noteAttached(object);
    serializable->serialize(*this);
}

CommonBufferizer* CommonBufferizer::Create()
{
    return new CommonBufferizer;
}

// A null block gets capacity zero, so any serialize with a nonzero size throws.
void CommonBufferizer::Open(Mode openMode, void* block, uint32_t size)
{
    // the names of a block start again at "0": the records of the one before name nothing here
    forgetObjects();
    // Close does not reset these, so a block's cursor is kept until the next Open.
    mode = openMode;
    buffer = static_cast<unsigned char*>(block);
    capacity = block ? size : 0;
    cursor = 0;
    nameCounter = 0;
}

void CommonBufferizer::Close(uint32_t& size)
{
    // the caller may free the block now: no object it holds reaches it through this serializer
    forgetObjects();
    // Reports the bytes read or written since Open, which is the length used in the block.
    size = cursor;
}

// Names are sequential numbers counted from 0 within a block. For example, counter 2 gives "2" and
// leaves 3; if the call then fails, the counter goes back to 2.
std::string CommonBufferizer::allocate(const Identifier&)
{
    onFailure([this, was = nameCounter] { nameCounter = was; });
    return std::to_string(nameCounter++);
}

void CommonBufferizer::deallocate(const Identifier&, const std::string&) {}

void CommonBufferizer::keepPosition()
{
    onFailure([this, at = cursor] { cursor = at; });
}

void CommonBufferizer::serialize(void* data, uint32_t size)
{
    // The sum is taken in 64 bits so it cannot wrap. With capacity 10, cursor 8 and size 4, it
    // throws and the cursor stays at 8.
    if (static_cast<uint64_t>(cursor) + size > capacity) throw "Buffer overload";
    // Zero-size values return after the bounds check, so memcpy never runs on a null block.
    if (size == 0) return;
    if (mode == Read)
        std::memcpy(data, buffer + cursor, size);
    else
        std::memcpy(buffer + cursor, data, size);
    cursor += size;
}

void CommonBufferizer::fill(Persistable* object)
{
    fillInline(object);
}

StreamSerializer* StreamSerializer::Create()
{
    return new StreamSerializer;
}

// Unlike the compound-file open, this makes no storage or table. Every value goes straight to the
// given stream.
void StreamSerializer::Open(Mode openMode, IStream* given)
{
    // as for a block: the names start again
    forgetObjects();
    mode = openMode;
    own = given;
    nameCounter = 0;
}

void StreamSerializer::Close()
{
    forgetObjects();
}

// Names are counted from 0 within each Open, as for a block, and are restored when a call fails.
std::string StreamSerializer::allocate(const Identifier&)
{
    onFailure([this, was = nameCounter] { nameCounter = was; });
    return std::to_string(nameCounter++);
}

void StreamSerializer::deallocate(const Identifier&, const std::string&) {}

// Readers, streams with no rewinder, and streams whose Stat fails only get rewound. Writers also
// remember the current size.
void StreamSerializer::keepPosition()
{
    std::function<void()> rewind = detail::rewinder(own);
    STATSTG st{};
    if (mode == Read || !rewind || FAILED(own->Stat(&st, STATFLAG_NONAME)))
    {
        onFailure(rewind);
        return;
    }
    // what a failed call appended is cut off again
    onFailure([on = own, rewind, size = st.cbSize.QuadPart] {
        rewind();
        STATSTG now{};
        // Only a stream that grew is cut back. For example, size 100 before the call and 140 after
        // a failure gives a stream set back to 100 bytes.
        if (FAILED(on->Stat(&now, STATFLAG_NONAME)) || now.cbSize.QuadPart <= size) return;
        ULARGE_INTEGER cut{};
        cut.QuadPart = size;
        on->SetSize(cut);
    });
}

void StreamSerializer::serialize(void* data, uint32_t size)
{
    // Failure texts come from transfer, so they match those of the compound-file serializer.
    transfer(own, data, size);
}

void StreamSerializer::fill(Persistable* object)
{
    fillInline(object);
}
} // namespace Brastel::Common
