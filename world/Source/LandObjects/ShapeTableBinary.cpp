// The binary cache of the parsed shape tables ("Vudur\\Shapes.bin"): version 7, the stamp of the
// .sht files twice, the shadow map and the table map, through the serializer that the persistors
// manager hands out for the path.
#include "common/include/CommonModule.h"
#include "common/include/PersistorsManager.h"
#include "common/include/Serializer/Bufferizer.h"
#include "common/include/Serializer/Serializer.h"
#include "image/include/error.h"
#include "world/Source/LandObjects/ShapeTables.h"

#include <cstdint>
#include <exception>
#include <string>

using Brastel::Common::Persistor;
using Brastel::Common::Serializer;

namespace
{
// Reads and writes the shape table cache through two-way routines. Each serialize function runs
// the same statements whether the serializer is loading or storing, so the field order is defined
// once and both directions follow it. After the version and stamps come the shadow map, the table
// map and a CRC-32 of the two maps taken over a memory copy of their stored form. Every failure
// inside a read or write is gathered as text by collect and raised by finish as one misc::error,
// so both entry points return true or throw.
constexpr int shapeTableVersion = 7;

const char notUsedText[] = "\xCD\xE5 \xE8\xF1\xEF\xEE\xEB\xFC\xE7\xF3\xE5\xF2\xF1\xFF \xE1\xE8\xED\xE0\xF0\xED\xE0\xFF "
                           "\xE2\xE5\xF0\xF1\xE8\xE8 \xF2\xE0\xE1\xEB\xE8\xF6\xFB \xEE\xE1\xFA\xE5\xEA\xF2\xEE\xE2";
const char noManagerReadText[] = "globalPersistorsManager \xF0\xE0\xE2\xE5\xED 0";
const char noManagerWriteText[] = "globalPersistorsManager == 0";
const char wrongVersionText[] = "\xCD\xE5 \xF2\xE0 \xE2\xE5\xF0\xF1\xE8\xFF";
const char parseAgainText[] = "\xCF\xEE\xE2\xF2\xEE\xF0\xE8\xF2\xFC \xEF\xE0\xF0\xF1\xE8\xED\xE3 "
                              "\xF2\xE0\xE1\xEB\xE8\xF6\xFB \xEE\xE1\xFA\xE5\xEA\xF2\xEE\xE2";

// One reference on a persistor, released however the scope ends.
class PersistorHold
{
public:
    explicit PersistorHold(Persistor* p) : p_(p) {}
    ~PersistorHold()
    {
        if (p_) p_->Release();
    }
    PersistorHold(const PersistorHold&) = delete;
    PersistorHold& operator=(const PersistorHold&) = delete;
    Persistor* get() const { return p_; }

private:
    Persistor* p_;
};

// The serializer of the path in the mode; raises misc::error when none is handed out.
Serializer& openSerializer(PersistorHold& hold, const char* path)
{
    // A null persistor also fails the cast, so a path the manager could not open ends here too,
    // and the hold then releases nothing.
    Serializer* s = dynamic_cast<Serializer*>(hold.get());
    if (!s) throw misc::error::whole("No serializer for the shape table %s", path);
    return *s;
}

void serializeStamp(Serializer& s, ShapeTableStamp& stamp)
{
    // The fields pass through unsigned int locals because the same stream call reads or writes
    // them. When storing, the locals carry the values out; when loading, they bring the read
    // values back.
    unsigned int low = stamp.low, high = stamp.high;
    s << low << high;
    stamp.low = low;
    stamp.high = high;
}

void serializeInt(Serializer& s, int32_t& v)
{
    int x = v;
    s << x;
    v = x;
}

void serializeCount(Serializer& s, unsigned int& count, size_t size)
{
    // When loading, size is ignored and count is filled from the stream. When storing, count first
    // takes the map's size, so the reader knows how many entries follow.
    if (!s.isLoading()) count = static_cast<unsigned int>(size);
    s << count;
}

void serializeShadow(Serializer& s, ShadowDescription& d)
{
    // Stored as the three first names, then the three second names.
    for (int k : {0, 2, 4, 1, 3, 5}) Brastel::Common::serializeString(s, d.wings[k]);
    serializeInt(s, d.index);
}

void serializeShape(Serializer& s, ShapeDescription& d)
{
    Brastel::Common::serializeString(s, d.name);
    Brastel::Common::serializeString(s, d.file);
    serializeInt(s, d.life);
    s << d.vis;
    Brastel::Common::serializeString(s, d.desrt);
    Brastel::Common::serializeString(s, d.shadow);
    s << d.loadFirst << d.loadSecond;
    serializeInt(s, d.fireFirst);
    serializeInt(s, d.fireSecond);
    s << d.expMass;
    Brastel::Common::serializeString(s, d.username);
    serializeInt(s, d.index);
    Brastel::Common::serializeString(s, d.classname);
    Brastel::Common::serializeString(s, d.positioning);
    Brastel::Common::serializeString(s, d.destructAnimation);
    s << d.collidable << d.blockable << d.drawonmap;
}
} // namespace

// Loading inserts every entry; a key already present keeps its entry.
void serializeShadowMap(Serializer& s, ShadowMap& shadows)
{
    unsigned int count = 0;
    serializeCount(s, count, shadows.size());
    if (!s.isLoading())
    {
        for (auto& [key, d] : shadows)
        {
            std::string k = key;
            Brastel::Common::serializeString(s, k);
            serializeShadow(s, d);
        }
        return;
    }
    for (unsigned int i = 0; i < count; ++i)
    {
        std::string key;
        ShadowDescription d;
        Brastel::Common::serializeString(s, key);
        serializeShadow(s, d);
        shadows.emplace(key, d);
    }
}

void serializeTableMap(Serializer& s, TableMap& tables)
{
    unsigned int blocks = 0;
    serializeCount(s, blocks, tables.size());
    if (!s.isLoading())
    {
        for (auto& [blockName, block] : tables)
        {
            std::string name = blockName;
            Brastel::Common::serializeString(s, name);
            unsigned int objects = 0;
            serializeCount(s, objects, block.size());
            for (auto& [objectName, d] : block)
            {
                std::string key = objectName;
                Brastel::Common::serializeString(s, key);
                serializeShape(s, d);
            }
        }
        return;
    }
    for (unsigned int b = 0; b < blocks; ++b)
    {
        std::string blockName;
        Brastel::Common::serializeString(s, blockName);
        // Blocks are reached by operator[], so a stored block name already present adds to that
        // block instead of starting a new one.
        ShapeBlock& block = tables[blockName];
        unsigned int objects = 0;
        // Reading the count directly matches serializeCount in loading mode, where the size is
        // ignored.
        s << objects;
        for (unsigned int i = 0; i < objects; ++i)
        {
            std::string key;
            ShapeDescription d;
            Brastel::Common::serializeString(s, key);
            serializeShape(s, d);
            block.emplace(key, d);
        }
    }
}

namespace
{
// CRC-32 of the maps in their stored form. Nothing else in the cache tells a flipped bit in a
// value from a real one, and a wrong life, file or index would be used without a word.
uint32_t contentCheck(ShadowMap& shadows, TableMap& tables)
{
    // The maps go into a memory buffer through the same routines as the file, so the check follows
    // the stored field order and not the in-memory layout.
    Brastel::Common::Bufferizer stored;
    serializeShadowMap(stored, shadows);
    serializeTableMap(stored, tables);
    const void* data = nullptr;
    uint32_t size = 0;
    stored.getBuffer(data, size);
    // Bitwise reflected CRC-32 with polynomial 0xEDB88320, start value all ones and a final
    // inversion. 0u - (crc & 1u) is 0xFFFFFFFF when the low bit is set and 0 otherwise, so the
    // polynomial is XORed in only then.
    uint32_t crc = 0xFFFFFFFFu;
    for (uint32_t i = 0; i < size; ++i)
    {
        crc ^= static_cast<const unsigned char*>(data)[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// The collected messages as one error, or true when there are none.
bool finish(const std::string& messages)
{
    // This function never returns false. No messages gives true, and anything else is thrown, so
    // callers of the read and write functions see either true or a misc::error carrying every
    // collected line.
    if (messages.empty()) return true;
    misc::error e;
    e.setMessage(messages.c_str());
    throw e;
}

// Runs one read or write, collecting what it throws: the serializers' texts, the storage
// serializer's string objects (a stale or foreign file) and anything else.
template <class Body>
void collect(std::string& messages, Body body)
{
    try
    {
        body();
    }
    catch (const misc::error& e)
    {
        messages += std::string(e.message()) + "\n";
    }
    catch (const char* text)
    {
        // Bare texts such as the no-manager messages land here and get an "error: " prefix, while
        // the misc::error branch above keeps its message as it is.
        messages += std::string("error: ") + text + "\n";
    }
    catch (const std::string& text)
    {
        messages += "error: " + text + "\n";
    }
    catch (const std::exception& e)
    {
        messages += std::string("error: ") + e.what() + "\n";
    }
    catch (...)
    {
        messages += "error: unknown failure of the shape table serializer\n";
    }
}
} // namespace

bool readShapeTableBinary(const char* path, const ShapeTableFileList& files, ShadowMap& shadows, TableMap& tables,
                          bool checkStamps)
{
    std::string messages;
    ShapeTableStamp current;
    // The stamp of the files is taken before the read, outside collect, and only when stamps are
    // to be checked. With checkStamps false, the stored stamp is read but not compared.
    if (checkStamps) current = shapeTableStamp(files);
    collect(messages, [&] {
        // Fixed texts go through "%s", so no byte in them is taken as a format directive.
        if (!path) throw misc::error("%s", notUsedText);
        if (!globalPersistorsManager) throw noManagerReadText;
        Persistor* p = nullptr;
        globalPersistorsManager->query(&p, path, Persistor::Read);
        // The hold is created right after the query, so every throw below, including the one from
        // openSerializer, still releases the reference.
        PersistorHold hold(p);
        Serializer& s = openSerializer(hold, path);
        int version = 0;
        s << version;
        if (version != shapeTableVersion) throw misc::error("%s", wrongVersionText);
        ShapeTableStamp stored, second;
        serializeStamp(s, stored);
        serializeStamp(s, second);
        // A mismatch stops the read before either map is touched, so the caller's maps stay as
        // they were.
        if (checkStamps && stored != current) throw misc::error("%s", parseAgainText);
        serializeShadowMap(s, shadows);
        serializeTableMap(s, tables);
        unsigned int check = 0;
        try
        {
            // A const char* thrown while reading the check is turned into a message that names the
            // file as holding none.
            s << check;
        }
        catch (const char*)
        {
            throw misc::error::whole("%s holds no content check", path);
        }
        // The check is recomputed from the maps as loaded, through the same routines that produced
        // it on write, and compared with the stored value.
        if (check != contentCheck(shadows, tables))
            throw misc::error::whole("%s is damaged: its content check fails", path);
        // close runs only after the check passes; on any throw the persistor is left to the hold's
        // Release.
        p->close();
    });
    return finish(messages);
}

bool writeShapeTableBinary(const char* path, const ShapeTableFileList& files, const ShadowMap& shadows,
                           const TableMap& tables)
{
    std::string messages;
    ShapeTableStamp stamp = shapeTableStamp(files);
    collect(messages, [&] {
        if (!globalPersistorsManager) throw noManagerWriteText;
        Persistor* p = nullptr;
        // A null path is passed on as an empty string, where the read raises an error for it
        // instead.
        globalPersistorsManager->query(&p, path ? path : "", Persistor::Create);
        PersistorHold hold(p);
        Serializer& s = openSerializer(hold, path ? path : "");
        int version = shapeTableVersion;
        s << version;
        serializeStamp(s, stamp);
        serializeStamp(s, stamp);
        // The routines take non-const maps because they also load, so the const inputs are copied.
        // Both the file and the check are made from these copies.
        ShadowMap shadowCopy = shadows;
        TableMap tableCopy = tables;
        serializeShadowMap(s, shadowCopy);
        serializeTableMap(s, tableCopy);
        unsigned int check = contentCheck(shadowCopy, tableCopy);
        s << check;
        p->close();
    });
    return finish(messages);
}
