// The binary shape-table cache and the stored forms of world objects and damage data.
#include "ShapeTableSupport.h"
#include "WorldTestSupport.h"
#include "common/include/CommonModule.h"
#include "common/include/PersistorsManager.h"
#include "common/include/Registry.h"
#include "common/include/Serializer/Bufferizer.h"
#include "common/include/Serializer/Serializer.h"
#include "image/include/error.h"
#include "platform/ole/storage.h"
#include "platform/win32/paths.h"
#include "world/Source/LandObjects/ShapeTables.h"
#include "world/Source/LandObjects/lObjectDynData.h"
#include "world/Source/MovingObjects/viMovingObject.h"
#include "world/Source/Registry/RegisterManager.h"
#include "world/Source/viObjectManager_Implement.h"
#include "world/Source/wTime/wTime.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>

using Brastel::Common::Persistor;
using Brastel::Common::Serializer;
using worldtest::OutputCapture;
using worldtest::ShapeTableFolder;

namespace
{
// Bytes that the loader prints when it parses the text tables. The tests look for them to tell a
// parse of the text tables from a read of the binary cache: they appear after a fallback and are
// absent after a cache hit.
const std::string readingText = "\xD7\xF2\xE5\xED\xE8\xE5";
// Bytes that the loader prints when it throws away the cache because the folder's tables changed,
// as the touched-file and added-file cases below check.
const std::string parseAgainText = "\xCF\xEE\xE2\xF2\xEE\xF0\xE8\xF2\xFC";

// The common library started in a folder of its own, so no persistor list is found.
class CommonLibrary
{
public:
    // `dir_` is declared before `cwd_`, so the folder exists before the working directory moves
    // into it. `CommonStarter::initialize` runs only after that move. The destructor body
    // uninitializes while the folder is still current, and only then are the members torn down in
    // reverse.
    CommonLibrary() : cwd_(dir_.path()) { CommonStarter::initialize(); }
    ~CommonLibrary() { CommonStarter::uninitialize(); }

private:
    // Must stay declared before `cwd_`, because `cwd_`'s initializer reads `dir_.path()`.
    testing_support::TempDir dir_;
    testing_support::ScopedCwd cwd_;
};

// A serializer of the path in the mode, through the persistors manager.
class Stored
{
public:
    // Asks the global persistors manager for a persistor of the path in the given mode. `s_` is
    // the same object seen as a `Serializer`, so values can be streamed with `<<` in both modes.
    Stored(const std::string& path, Persistor::Mode mode)
    {
        globalPersistorsManager->query(&p_, path, mode);
        s_ = dynamic_cast<Serializer*>(p_);
    }
    // Drops the reference that the query handed over. `p_` starts null, so a query that never set
    // it releases nothing.
    ~Stored()
    {
        if (p_) p_->Release();
    }
    Serializer& operator*() { return *s_; }
    Persistor* persistor() { return p_; }
    // The write blocks call this before the wrapper goes out of scope, so the file on disk is
    // complete when `dataStream` or the loader opens it right after.
    void close() { p_->close(); }

private:
    Persistor* p_ = nullptr;
    Serializer* s_ = nullptr;
};

// Three structures and one ship. `a` names `b` as its destroyed stage, so after any load shape
// `A`'s `destroyedShape` is `B`. `b` carries an explicit index of 5. `c` exercises username,
// positioning and load. The tests look the shapes up in upper case.
const char* const tablesText = "StructureTable\n{\n a { file = \"a\"; desrt = \"b\"; }\n b { file = \"b\"; index = 5; }\n"
                               " c { file = \"c\"; username = \"\xCA\xE0\"; positioning = \"bynormal\"; load = {1, 1}; }\n}\n"
                               "ShipTable\n{\n s { file = \"s\"; }\n}\n";

// The data stream of a compound file the storage serializer wrote: the values written outside
// any object's own data lie there from its start.
std::string dataStream(const std::string& path)
{
    // Opens the compound file read-only and exclusive, then its serializer stream by that fixed
    // name. Each `char` of the path becomes one UTF-16 unit. If the file or the stream fails to
    // open, the result is an empty string, so a layout check against it fails instead of crashing.
    platform::ComPtr<IStorage> root;
    const std::u16string file(path.begin(), path.end());
    if (FAILED(StgOpenStorage(file.c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, &root))) return {};
    platform::ComPtr<IStream> stream;
    if (FAILED(root->OpenStream(u"StorageSerializer v.3", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &stream)))
        return {};
    std::string bytes;
    char buf[512];
    ULONG n = 0;
    while (SUCCEEDED(stream->Read(buf, sizeof buf, &n)) && n > 0) bytes.append(buf, n);
    return bytes;
}

// Stored forms built by hand, little-endian as the serializers write them.
std::string le32(uint32_t v)
{
    // Byte `i` takes bits `8i` to `8i+7`, so 0x11223344 becomes the bytes 44 33 22 11.
    std::string b(4, '\0');
    for (int i = 0; i < 4; ++i) b[static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return b;
}
std::string f32(float v)
{
    uint32_t bits;
    // Reinterprets the float's bits through `memcpy`, then lays them out like an integer. For
    // example, 2.5f has the bits 0x40200000 and is stored as 00 00 20 40.
    std::memcpy(&bits, &v, 4);
    return le32(bits);
}
std::string str(const std::string& s)
{
    // A length word followed by the raw bytes, with no terminator. "HUT" becomes 03 00 00 00 'H'
    // 'U' 'T', seven bytes in all.
    return le32(static_cast<uint32_t>(s.size())) + s;
}
std::string flag(bool b)
{
    // A bool takes one byte, 1 or 0.
    return std::string(1, b ? '\1' : '\0');
}
// The form a null object reference takes in the stream, as these tests expect it: a zero word, a
// zero byte, a 16-byte identifier and two zero words, 29 bytes in all. It stands for "no activity"
// and "no parent" below.
const std::string nullRecord = le32(0) + std::string(1, '\0') +
                               std::string("\x8F\xC6\xCC\xFE\xA5\x2F\x5F\x48\xBC\xD6\x09\xF2\x84\xCE\xB7\x44", 16) +
                               le32(0) + le32(0);

// Named fields laid end to end: each is checked at its own offset, so a swap names the field.
struct Field
{
    std::string name;
    std::string bytes;
};
// Walks the fields from `from`, each one starting where the previous one ended. `SCOPED_TRACE`
// names the field and its offset, so a failed compare says which field moved. An overrun stops
// with `ASSERT_LE`, which returns from this helper only, so the calling test goes on running.
void expectLayout(const std::string& stored, const std::vector<Field>& fields, size_t from = 0)
{
    size_t at = from;
    for (const Field& f : fields)
    {
        SCOPED_TRACE(f.name + " at offset " + std::to_string(at));
        ASSERT_LE(at + f.bytes.size(), stored.size());
        EXPECT_EQ(stored.substr(at, f.bytes.size()), f.bytes);
        at += f.bytes.size();
    }
}
// The byte length of a field list, used both as an expected total size and as the offset just past
// the listed fields.
size_t sizeOf(const std::vector<Field>& fields)
{
    size_t n = 0;
    for (const Field& f : fields) n += f.bytes.size();
    return n;
}

// CRC-32 (reflected, 0xEDB88320) of bytes.
uint32_t crc32(const std::string& bytes)
{
    // The common reflected CRC-32: start from all ones, shift each byte in low bit first, and
    // invert at the end. For example, "123456789" gives 0xCBF43926. The layout test compares this
    // against the stored content check.
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char b : bytes)
    {
        crc ^= b;
        for (int k = 0; k < 8; ++k) crc = (crc & 1u) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return ~crc;
}

// Every field of every shape, and its destroyed stage.
std::string recordTable(lTypeObjectManager& db)
{
    // One line per shape, in the order that `listShapes` gives. The floats are printed with `%a`,
    // so any bit that changes in `vis` or `expMass` changes the text. The two load flags are
    // printed side by side with no separator, and a shape without a destroyed stage prints "-".
    std::string out;
    std::list<wShape*> shapes;
    db.listShapes(shapes);
    char line[512];
    for (wShape* s : shapes)
    {
        std::snprintf(line, sizeof line, "%s|%s|%d|%a|%d%d|%d|%d|%a|%d|%s|%d|%d|%s|%d|%d|%d|%d|%d|%s\n",
                      s->name.c_str(), s->modelFile.c_str(), s->life, double(s->vis), s->loadFirst, s->loadSecond, s->fireFirst,
                      s->fireSecond, double(s->expMass), s->collidable, s->username.c_str(), s->blockable,
                      s->positioning, s->classname.c_str(), s->destructionMode, s->destroyedIndex, s->table, s->index,
                      s->drawonmap, s->destroyedShape ? s->destroyedShape->name.c_str() : "-");
        out += line;
    }
    return out;
}

// A shorter key per shape: name, table and index, destroyed index, positioning, username and "+"
// or "-" for the second load flag. Comparing these vectors also compares the order of the shapes.
std::vector<std::string> indexTable(lTypeObjectManager& db)
{
    std::vector<std::string> names;
    std::list<wShape*> shapes;
    db.listShapes(shapes);
    for (wShape* s : shapes)
        names.push_back(s->name + "@" + std::to_string(s->table) + ":" + std::to_string(s->index) + ">" +
                        std::to_string(s->destroyedIndex) + "/" + std::to_string(s->positioning) + "/" +
                        s->username + (s->loadSecond ? "+" : "-"));
    return names;
}
} // namespace

TEST(ShapeTableCache, WrittenAfterAParseAndReadBackWithTheSameIndices)
{
    // The first load finds no cache, parses the text and writes `Shapes.bin`. The second load must
    // read that file and rebuild the same shapes.
    CommonLibrary common;
    ShapeTableFolder t;
    t.write("objects.sht", tablesText);
    std::vector<std::string> parsed;
    {
        OutputCapture out;
        ASSERT_TRUE(t.load(true)) << OutputCapture::text();
        EXPECT_TRUE(out.printed(readingText));
        EXPECT_FALSE(out.printed("globalPersistorsManager"));
        parsed = indexTable(t.db());
    }
    // A successful parse must leave the cache file behind, or the second block would only parse
    // again.
    ASSERT_TRUE(std::filesystem::exists(t.binary()));
    {
        OutputCapture out;
        ASSERT_TRUE(t.load(true)) << OutputCapture::text();
        // No parse message here means that the data came from the binary cache.
        EXPECT_FALSE(out.printed(readingText)) << OutputCapture::text();
        EXPECT_EQ(indexTable(t.db()), parsed);
        // The destroyed stage is a pointer that is rebuilt on a cache read, and it must point at
        // the same shape object that the lookup of `B` returns.
        EXPECT_EQ(t.db().findShape("A")->destroyedShape, t.db().findShape("B"));
    }
}

TEST(ShapeTableCache, RejectedWhenATableChangedOrTheFileIsForeign)
{
    CommonLibrary common;
    ShapeTableFolder t;
    t.write("objects.sht", tablesText);
    {
        OutputCapture out;
        ASSERT_TRUE(t.load(true));
    }
    {
        SCOPED_TRACE("a table touched");
        auto file = std::filesystem::path(t.folder()) / "objects.sht";
        // Moves the table's modification time forward one hour without changing its text. Only the
        // stamp differs, and that alone must be enough to reject the cache.
        std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) + std::chrono::hours(1));
        OutputCapture out;
        ASSERT_TRUE(t.load(true));
        EXPECT_TRUE(out.printed(parseAgainText)) << OutputCapture::text();
        EXPECT_TRUE(out.printed(readingText));
        // The rejected cache was written again after the parse, so a third load reads it without
        // parsing.
        OutputCapture again;
        ASSERT_TRUE(t.load(true));
        EXPECT_FALSE(again.printed(readingText)) << OutputCapture::text();
    }
    {
        SCOPED_TRACE("a table added");
        // A new table file changes the file list, so the stamp no longer matches. The reparse must
        // pick up the new `oak` shape.
        t.write("more.sht", "TreesTable\n{\n oak { file = \"oak\"; }\n}\n");
        OutputCapture out;
        ASSERT_TRUE(t.load(true));
        EXPECT_TRUE(out.printed(parseAgainText));
        EXPECT_NE(t.db().findShape("oak"), nullptr);
    }
    {
        SCOPED_TRACE("a foreign file in its place");
        // Puts bytes that are no compound file at all where the cache lies. The loader must report
        // an error and fall back to parsing, then write a cache that the following load reads.
        t.dir.write("Vudur/Shapes.bin", "not a compound file at all");
        OutputCapture out;
        ASSERT_TRUE(t.load(true));
        EXPECT_TRUE(out.printed("error: ")) << OutputCapture::text();
        EXPECT_TRUE(out.printed(readingText));
        EXPECT_NE(t.db().findShape("oak"), nullptr);
        OutputCapture again;
        ASSERT_TRUE(t.load(true));
        EXPECT_FALSE(again.printed(readingText)) << OutputCapture::text();
    }
    {
        SCOPED_TRACE("another version");
        {
            // A cache that holds only a version word of 6. The load must still succeed, printing
            // the loader's own message for it.
            Stored s(t.binary(), Persistor::Create);
            int version = 6;
            *s << version;
            s.close();
        }
        OutputCapture out;
        ASSERT_TRUE(t.load(true));
        EXPECT_TRUE(out.printed("\xCD\xE5 \xF2\xE0 \xE2\xE5\xF0\xF1\xE8\xFF\n")) << OutputCapture::text();
    }
}

TEST(ShapeTableCache, ContentThatFailsTheAnalysisIsReplacedByTheTextTables)
{
    CommonLibrary common;
    // Each case damages the decoded maps, writes them back with a correct stamp, and expects the
    // analysis to reject them with the given reason. The loader must then fall back to the text
    // tables.
    struct Case
    {
        const char* name;
        std::function<void(TableMap&)> damage;
        const char* reason;
    } cases[] = {
        {"a table name that is no table kind",
         [](TableMap& m) {
             // Moves the structure table under a kind name that the analysis does not know.
             m["StructurgTable"] = m["StructureTable"];
             m.erase("StructureTable");
         },
         "Table StructurgTable not standart\n"},
        {"a destroyed stage that is not there", [](TableMap& m) { m["StructureTable"]["A"].desrt = "Q"; },
         "Destroyed Object Q not found in table StructureTable\n"},
        {"an object stored under another name", [](TableMap& m) { m["StructureTable"]["C"].name = "D"; },
         "Object D is stored under the name C in table StructureTable\n"},
        {"an object without a name",
         [](TableMap& m) {
             // Puts the ship under an empty key with an empty name. The expected message then
             // holds two empty names.
             m["ShipTable"][""] = m["ShipTable"]["S"];
             m["ShipTable"][""].name.clear();
             m["ShipTable"].erase("S");
         },
         "Object  is stored under the name  in table ShipTable\n"},
        {"an index that lost its value",
         [](TableMap& m) { m["StructureTable"]["B"].index = static_cast<int32_t>(0x80000005u); },
         "Object B has no index in table StructureTable\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ShapeTableFolder t;
        t.write("objects.sht", tablesText);
        std::vector<std::string> parsed;
        {
            OutputCapture out;
            ASSERT_TRUE(t.load(true)) << OutputCapture::text();
            parsed = indexTable(t.db());
        }
        // The damaged content, with the stamp of the folder's tables.
        ShapeTableFileList files;
        listShapeTableFiles(t.folder(), "sht", files);
        {
            ShadowMap shadows;
            TableMap tables;
            OutputCapture out;
            // The final `true` makes the read check the stamp. Here it matches, since the files
            // were listed from the same folder that was just loaded.
            ASSERT_TRUE(readShapeTableBinary(t.binary().c_str(), files, shadows, tables, true));
            c.damage(tables);
            // Writing through `writeShapeTableBinary` gives the damaged maps a valid content check
            // as well. The analysis is the only thing left that can catch them.
            ASSERT_TRUE(writeShapeTableBinary(t.binary().c_str(), files, shadows, tables));
        }
        {
            OutputCapture out;
            ASSERT_TRUE(t.load(true)) << OutputCapture::text();
            EXPECT_TRUE(out.printed(c.reason)) << OutputCapture::text();
            EXPECT_TRUE(out.printed(t.binary() + " is damaged; the text tables are read\n"));
            EXPECT_TRUE(out.printed(readingText));
            // The fallback parse must give back exactly the shapes of the first parse, destroyed
            // link included.
            EXPECT_EQ(indexTable(t.db()), parsed);
            EXPECT_EQ(t.db().findShape("A")->destroyedShape, t.db().findShape("B"));
        }
        // Written again: the next load reads it.
        OutputCapture again;
        // The fallback wrote a sound cache, so this load reads it without parsing.
        ASSERT_TRUE(t.load(true)) << OutputCapture::text();
        EXPECT_FALSE(again.printed(readingText)) << OutputCapture::text();
        EXPECT_EQ(indexTable(t.db()), parsed);
    }
}

TEST(ShapeTableCache, AFlippedBitAnywhereInTheStoredTablesIsHarmlessOrNoticed)
{
    CommonLibrary common;
    ShapeTableFolder t;
    // A fourth table that sets life, visibility, fire, expMass, classname, destruct animation,
    // drawonmap and collidable, so that `recordTable` covers values other than the defaults.
    t.write("objects.sht", std::string(tablesText) +
                               "PlaneTable\n{\n p { file = \"p\"; life = 70; vis = 2.5; fire = {3, 4}; "
                               "expMass = 1.5; classname = \"k\"; DestructAnimation = \"incline\"; drawonmap = 1; "
                               "collidable = 0; }\n}\n");
    std::string parsed;
    {
        OutputCapture out;
        ASSERT_TRUE(t.load(true)) << OutputCapture::text();
        parsed = recordTable(t.db());
    }
    std::string good;
    // The file exactly as the successful load wrote it. Each flip below starts from this copy and
    // puts it back afterwards.
    ASSERT_TRUE(platform::readWholeFile(t.binary(), good));
    // The data stream lies in one piece in the file: every value of it is flipped in turn.
    const std::string stream = dataStream(t.binary());
    // The stream's bytes are looked up as one contiguous run inside the file. Flipping a byte in
    // that run changes the cache content, and none of the compound file's own bookkeeping.
    const size_t from = good.find(stream);
    ASSERT_NE(from, std::string::npos);
    for (size_t at = from; at < from + stream.size(); ++at)
    {
        SCOPED_TRACE("byte " + std::to_string(at - from) + " of the data stream");
        std::string bad = good;
        // The bit to flip rotates with the offset. For example, the byte at file offset 10 has bit
        // 2 flipped (mask 0x04), so all eight bit positions are hit across the stream.
        bad[at] = static_cast<char>(bad[at] ^ (1 << (at % 8)));
        t.dir.write("Vudur/Shapes.bin", bad);
        OutputCapture out;
        ASSERT_TRUE(t.load(true)) << OutputCapture::text();
        // Whether the flip lands in a value that the check or the analysis rejects (followed by a
        // reparse) or in bytes that do not matter, the loaded table must equal the parse.
        ASSERT_EQ(recordTable(t.db()), parsed) << OutputCapture::text();
        // Puts the good file back, so each flip is tested alone and not stacked on the one before.
        t.dir.write("Vudur/Shapes.bin", good);
    }

    // A cache without the check, as older versions wrote it, is read again from the text tables.
    ShapeTableFileList files;
    listShapeTableFiles(t.folder(), "sht", files);
    // The stamp of the unchanged folder, so that the cache written below passes the stamp check
    // and differs only by its missing content check.
    const ShapeTableStamp stamp = shapeTableStamp(files);
    ShadowMap shadows;
    TableMap tables;
    {
        OutputCapture out;
        ASSERT_TRUE(readShapeTableBinary(t.binary().c_str(), files, shadows, tables, true));
    }
    std::filesystem::remove(t.binary());
    {
        Stored s(t.binary(), Persistor::Create);
        int version = 7;
        // Version 7 and the stamp written twice, in the same order as the header in the layout
        // test. The maps follow, but no trailing CRC word, which is what the loader must notice.
        unsigned int words[4] = {stamp.low, stamp.high, stamp.low, stamp.high};
        *s << version << words[0] << words[1] << words[2] << words[3];
        serializeShadowMap(*s, shadows);
        serializeTableMap(*s, tables);
        s.close();
    }
    {
        OutputCapture out;
        ASSERT_TRUE(t.load(true)) << OutputCapture::text();
        // The cache without a check is not trusted: the loader must report it, parse, and give the
        // same records.
        EXPECT_TRUE(out.printed(t.binary() + " holds no content check\n")) << OutputCapture::text();
        EXPECT_TRUE(out.printed(readingText));
        EXPECT_EQ(recordTable(t.db()), parsed);
    }
    OutputCapture again;
    // That load rewrote the cache with its check, so this one reads it.
    ASSERT_TRUE(t.load(true)) << OutputCapture::text();
    EXPECT_FALSE(again.printed(readingText)) << OutputCapture::text();
    EXPECT_EQ(recordTable(t.db()), parsed);
}

TEST(ShapeTableCache, StoredContentOfAnEmptyFolderAndTheStampCheck)
{
    CommonLibrary common;
    ShapeTableFolder t;
    ShapeTableFileList none;
    OutputCapture out;
    // An empty file list and empty maps: the smallest cache that the writer produces.
    ASSERT_TRUE(writeShapeTableBinary(t.binary().c_str(), none, ShadowMap{}, TableMap{}));
    {
        Stored s(t.binary(), Persistor::Read);
        int version = 0;
        unsigned int words[4] = {9, 9, 9, 9};
        unsigned int shadows = 9, tables = 9;
        *s << version << words[0] << words[1] << words[2] << words[3] << shadows << tables;
        EXPECT_EQ(version, 7);
        for (unsigned int w : words) EXPECT_EQ(w, 0u);
        EXPECT_EQ(shadows, 0u);
        EXPECT_EQ(tables, 0u);
    }
    ShapeTableFileList changed;
    // One file with a nonzero time, so its stamp differs from the stamp that was stored.
    changed["x.sht"].time = FILETIME{5, 6};
    ShadowMap shadows;
    TableMap tables;
    // With the stamp check on, the mismatch throws `misc::error`. With it off, the same read
    // succeeds.
    EXPECT_THROW(readShapeTableBinary(t.binary().c_str(), changed, shadows, tables, true), misc::error);
    EXPECT_TRUE(readShapeTableBinary(t.binary().c_str(), changed, shadows, tables, false));
}

TEST(ShapeTableCache, EveryFieldOfAnObjectRecordLiesAtItsOffset)
{
    CommonLibrary common;
    ShapeTableFolder t;
    ShapeTableFileList files;
    // The low and high words of this one file's time differ, and the expected header takes them as
    // the stamp's two words, written twice.
    files["a.sht"].time = FILETIME{0x11223344u, 0x55667788u};
    // Values that differ field by field; the flags of the two records differ pairwise, so any
    // two flags swapped change one of them.
    ShapeDescription hut;
    hut.name = "HUT";
    hut.file = "HUT.CMD";
    hut.life = 123;
    hut.vis = 2.5f;
    hut.desrt = "RUIN";
    hut.shadow = "SH";
    hut.loadFirst = true;
    hut.loadSecond = false;
    hut.fireFirst = 7;
    hut.fireSecond = -8;
    hut.expMass = 9.25f;
    hut.username = "user";
    hut.index = 42;
    hut.classname = "cls";
    hut.positioning = "BYNORMAL";
    hut.destructAnimation = "INCLINE";
    hut.collidable = true;
    hut.blockable = false;
    hut.drawonmap = false;
    ShapeDescription ruin;
    ruin.name = "RUIN";
    ruin.loadFirst = false;
    ruin.loadSecond = true;
    ruin.index = 43;
    ruin.collidable = false;
    ruin.blockable = true;
    ruin.drawonmap = false;
    TableMap tables;
    tables["StructureTable"]["HUT"] = hut;
    tables["StructureTable"]["RUIN"] = ruin;
    OutputCapture out;
    ASSERT_TRUE(writeShapeTableBinary(t.binary().c_str(), files, ShadowMap{}, tables));
    const std::string stored = dataStream(t.binary());

    // Each object is stored as its map key, then its fields in this fixed order. Strings carry a
    // length prefix, ints are four bytes, floats are four bytes and bools are one byte. Key and
    // name are both the object's name here.
    auto record = [](const ShapeDescription& d) {
        return std::vector<Field>{
            {"key", str(d.name)},
            {"1 name", str(d.name)},
            {"2 file", str(d.file)},
            {"3 life", le32(static_cast<uint32_t>(d.life))},
            {"4 vis", f32(d.vis)},
            {"5 desrt", str(d.desrt)},
            {"6 shadow", str(d.shadow)},
            {"7 load first", flag(d.loadFirst)},
            {"8 load second", flag(d.loadSecond)},
            {"9 fire first", le32(static_cast<uint32_t>(d.fireFirst))},
            {"10 fire second", le32(static_cast<uint32_t>(d.fireSecond))},
            {"11 expMass", f32(d.expMass)},
            {"12 username", str(d.username)},
            {"13 index", le32(static_cast<uint32_t>(d.index))},
            {"14 classname", str(d.classname)},
            {"15 positioning", str(d.positioning)},
            {"16 DestructAnimation", str(d.destructAnimation)},
            {"17 collidable", flag(d.collidable)},
            {"18 blockable", flag(d.blockable)},
            {"19 drawonmap", flag(d.drawonmap)},
        };
    };
    std::vector<Field> fields = {
        {"version", le32(7)},
        {"stamp low", le32(0x11223344u)},
        {"stamp high", le32(0x55667788u)},
        {"second stamp low", le32(0x11223344u)},
        {"second stamp high", le32(0x55667788u)},
        {"shadow count", le32(0)},
        {"table count", le32(1)},
        {"block name", str("StructureTable")},
        {"object count", le32(2)},
    };
    // HUT's fields come first, then RUIN's. Each field name gets the object's name in front, so a
    // failure names both the record and the field.
    for (const ShapeDescription* d : {&hut, &ruin})
        for (Field& f : record(*d)) fields.push_back({d->name + " " + f.name, f.bytes});
    // Last, the CRC-32 of the two maps as stored.
    std::string maps;
    // Starting at index 5 skips the version and the four stamp words. The CRC covers everything
    // from the shadow count to the last field of RUIN.
    for (size_t k = 5; k < fields.size(); ++k) maps += fields[k].bytes;
    // The check is the last thing in the stream. The size compare below confirms that nothing
    // follows it.
    fields.push_back({"content check", le32(crc32(maps))});
    expectLayout(stored, fields);
    EXPECT_EQ(stored.size(), sizeOf(fields));
    // The first record's fields begin right after the counts and the block name.
    EXPECT_EQ(sizeOf({fields.begin(), fields.begin() + 9}), 50u);
}

TEST(ShapeTableCache, ShadowEntriesKeepTheirOrderAndFirstEntriesWin)
{
    Brastel::Common::Bufferizer out;
    ShadowMap shadows;
    ShadowDescription d;
    // The six wings get the names "a" to "f", one letter each, so their stored order can be read
    // off directly.
    for (int k = 0; k < 6; ++k) d.wings[k] = std::string(1, static_cast<char>('a' + k));
    d.index = 4;
    shadows["w"] = d;
    serializeShadowMap(out, shadows);
    const void* bytes = nullptr;
    uint32_t size = 0;
    out.getBuffer(bytes, size);
    const std::string stored(static_cast<const char*>(bytes), size);
    // Count, key, the three first names, the three second names, the index.
    const std::string expected = std::string("\x01\0\0\0", 4) + std::string("\x01\0\0\0w", 5) +
                                 std::string("\x01\0\0\0a\x01\0\0\0c\x01\0\0\0e\x01\0\0\0b\x01\0\0\0d\x01\0\0\0f", 30) +
                                 std::string("\x04\0\0\0", 4);
    EXPECT_EQ(stored, expected);

    Brastel::Common::Bufferizer in(bytes, size);
    ShadowMap loaded;
    // An entry that already exists under the key being read in. After the read it still has index
    // 99, so an entry already in the map is not replaced by a stored one.
    loaded["w"].index = 99;
    serializeShadowMap(in, loaded);
    EXPECT_EQ(loaded["w"].index, 99);
}

namespace
{
class DamageStateTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // `house` has life 100 and `ruin.cmd` as its destroyed stage. `ruin` has life 50. Damage
        // beyond 100 swaps the shape, and a restore swaps it back.
        tables.write("objects.sht", "StructureTable\n{\n"
                                    " house { file = \"house.cmd\"; life = 100; desrt = \"ruin.cmd\"; index = 1; }\n"
                                    " ruin { file = \"ruin.cmd\"; life = 50; index = 2; }\n}\n");
        ASSERT_TRUE(tables.load());
        // The fake resource manager hands out these models for the upper-case file names under
        // which the shapes are stored.
        resources.models["HOUSE.CMD"] = &house;
        resources.models["RUIN.CMD"] = &ruin;
        // Each test needs a global register manager to give ids. `TearDown` deletes it, unless a
        // test has already replaced it.
        createRegisterManager();
    }
    void TearDown() override
    {
        if (globalRegisterManager) globalRegisterManager->deleteThis();
    }
    std::string path() const { return tables.dir.path() + "/state.bin"; }

    // The members are built in this order, so the common library is started before the table
    // folder, the resources and the object manager exist.
    CommonLibrary common;
    OutputCapture out;
    worldtest::ShapeTableFolder tables;
    worldtest::FakeResourceManager resources;
    worldtest::FakeObjectManager manager;
    worldtest::FakeModel house{worldtest::box(0, 0, 0, 4, 3, 10), 5.0f};
    worldtest::FakeModel ruin{worldtest::box(0, -1, 0, 4, 1, 10), 4.0f};
};
} // namespace

TEST_F(DamageStateTest, DamageDataIsStoredAndReadBack)
{
    Position at;
    at.origin = Vector3(5, 6, 7);
    auto* o = new lLandObject;
    o->init(getShapeByName("house.cmd"), at, 1, 0);
    // 30 damage out of a life of 100 leaves 70. This is the first damage, so it creates the
    // dynamic data that `peekDynData` returns.
    o->damage(30);
    lObjectDynData* d = o->peekDynData();
    ASSERT_NE(d, nullptr);
    {
        Stored s(path(), Persistor::Create);
        d->serialize(*s);
        s.close();
    }
    lObjectDynData copy;
    {
        Stored s(path(), Persistor::Read);
        // This read sets no factory on the persistor. There is no activity to create, and the test
        // expects the activity to come back null.
        copy.serialize(*s);
    }
    EXPECT_EQ(copy.getLife(), 70);
    // The name is looked up in either case and the test expects one shape object, so the initial
    // shape comes back as the same pointer.
    EXPECT_EQ(copy.getInitialShape(), getShapeByName("HOUSE.CMD"));
    EXPECT_EQ(copy.getInitialPosition().origin.z, 7.0f);
    // A default `Position` is expected to have an X axis with x equal to 1. The stored placement
    // kept it.
    EXPECT_EQ(copy.getInitialPosition().X.x, 1.0f);
    EXPECT_EQ(copy.getActivity(), nullptr);
}

// The pending activity goes through its serializable part; saving it leaves it with its owner.
TEST_F(DamageStateTest, DamageDataKeepsItsPendingActivity)
{
    Position at;
    auto* o = new lLandObject;
    o->init(getShapeByName("house.cmd"), at, 1, 0);
    o->damage(30);
    lObjectDynData* d = o->peekDynData();
    ASSERT_NE(d, nullptr);
    auto* repair = new wTime(3.0);
    repair->SetActivityName("repair");
    d->setActivity(repair);
    {
        Stored s(path(), Persistor::Create);
        d->serialize(*s);
        s.close();
    }
    // Saving must not take the activity away from the data or replace it: the same `wTime` is
    // still attached with its name.
    ASSERT_EQ(d->getActivity(), repair);
    EXPECT_EQ(repair->GetActivityName(), "repair");

    lObjectDynData copy;
    {
        Stored s(path(), Persistor::Read);
        Brastel::Common::FactoryManager* registry = nullptr;
        getRegistry(&registry);
        // The factory registry lets the reader create the stored activity object from its class.
        // The persistor is given its own reference, so the local one is released right after.
        s.persistor()->setFactory(registry);
        registry->Release();
        copy.serialize(*s);
    }
    auto* loaded = dynamic_cast<wTime*>(copy.getActivity());
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->GetActivityName(), "repair");
    EXPECT_DOUBLE_EQ(loaded->GetWakeUpTime(), 3.0);
    // The wake-up time and name come back, but the loaded activity is not planned. Scheduling it
    // is left outside of loading.
    EXPECT_FALSE(loaded->IsPlanned());
}

namespace
{
// A placement whose twelve floats all differ, so a swapped pair shows.
Position distinctPlacement()
{
    // Twelve different floats. Laid out by `placementFields`, any two that swap change at least
    // one compared field.
    Position at;
    at.X = Vector3(0.5f, 0.25f, 0.125f);
    at.Y = Vector3(2, 3, 4);
    at.Z = Vector3(5, 6, 7);
    at.origin = Vector3(10, 11, 12);
    return at;
}
// Twelve four-byte floats, 48 bytes: the X, Y, Z and origin vectors in turn, each as x, y and z.
// The field names read like "position X.y".
std::vector<Field> placementFields(const std::string& prefix, const Position& p)
{
    std::vector<Field> fields;
    const Vector3* axes[4] = {&p.X, &p.Y, &p.Z, &p.origin};
    const char* names[4] = {"X", "Y", "Z", "origin"};
    for (int a = 0; a < 4; ++a)
        for (int k = 0; k < 3; ++k)
        {
            const float v = k == 0 ? axes[a]->x : k == 1 ? axes[a]->y : axes[a]->z;
            fields.push_back({prefix + names[a] + "." + "xyz"[k], f32(v)});
        }
    return fields;
}
void append(std::vector<Field>& to, const std::vector<Field>& more)
{
    to.insert(to.end(), more.begin(), more.end());
}
} // namespace

TEST_F(DamageStateTest, DamageDataAndItsRegistryLieFieldByField)
{
    auto* o = new lLandObject;
    o->init(getShapeByName("house.cmd"), distinctPlacement(), 1, 0);
    o->damage(30);
    lObjectDynData* d = o->peekDynData();
    ASSERT_NE(d, nullptr);

    SCOPED_TRACE("the damage data alone");
    // The damage data alone is 94 bytes: life 4, placement 48, "HOUSE.CMD" with its length 13, and
    // the null activity record 29.
    std::vector<Field> dynFields = {{"life", le32(70)}};
    append(dynFields, placementFields("initial position ", distinctPlacement()));
    dynFields.push_back({"initial shape", str("HOUSE.CMD")});
    dynFields.push_back({"activity (none)", nullRecord});
    {
        Stored s(path(), Persistor::Create);
        d->serialize(*s);
        s.close();
    }
    const std::string alone = dataStream(path());
    expectLayout(alone, dynFields);
    EXPECT_EQ(alone.size(), sizeOf(dynFields));

    // This trace adds to the one above, which stays active, so later failures show both.
    SCOPED_TRACE("the registry of damaged objects");
    // Both objects so far were damaged before this manager was created. The expected count of 1
    // below covers only `other`, which is damaged after it.
    std::unique_ptr<lDynObjectManager, void (*)(lDynObjectManager*)> dyn(createDynObjectManager(),
                                                                         [](lDynObjectManager* m) { m->deleteThis(); });
    auto* other = new lLandObject;
    other->init(getShapeByName("house.cmd"), distinctPlacement(), 1, 0);
    other->damage(30);
    // `o` took id 1, so the second land object is expected to get id 2. The stored record holds
    // that id.
    ASSERT_EQ(other->getId(), 2);
    const Box3 b = other->getBox()->bounds();
    std::vector<Field> fields = {{"count", le32(1)}, {"type", le32(1)}, {"id", le32(2)}};
    append(fields, placementFields("position ", distinctPlacement()));
    // The record holds the placement twice, once as the position and once as the matrix rows, with
    // the same 48 bytes each time.
    append(fields, placementFields("matrix row ", distinctPlacement()));
    fields.push_back({"shape", str("HOUSE.CMD")});
    fields.push_back({"reserved", le32(0)});
    // The bounding box that the object reports, read back from the object itself, so the expected
    // bytes follow whatever the fake model's box is.
    for (auto [name, v] : {std::pair{"box min x", b.min.x}, {"box min y", b.min.y}, {"box min z", b.min.z},
                           {"box max x", b.max.x}, {"box max y", b.max.y}, {"box max z", b.max.z}})
        fields.push_back({name, f32(v)});
    {
        Stored s(path(), Persistor::Create);
        dyn->serialize(*s);
        s.close();
    }
    const std::string stored = dataStream(path());
    expectLayout(stored, fields);
    // No registration part, then the damage data by reference; its own data lies elsewhere.
    const size_t at = sizeOf(fields);
    const std::string className = "class lObjectDynData";
    ASSERT_GT(stored.size(), at + 4 + className.size());
    // After the fixed fields the record holds the damage data's class name as a string, that is, a
    // reference to the data and not the data itself.
    EXPECT_EQ(stored.substr(at, 4 + className.size()), str(className));
    // The data's own bytes, without the trailing null activity record (the first 65 of 94), must
    // show up somewhere after that reference.
    EXPECT_NE(stored.find(alone.substr(0, sizeOf(dynFields) - nullRecord.size()), at), std::string::npos);
    delete o;
    delete other;
}

TEST_F(DamageStateTest, TheRegistryStreamHoldsCountersThenObjects)
{
    // A map storage and a dynamic one, each with its counter moved past a freed id.
    auto* kept = new lLandObject;
    // Type 0x2 is expected to give ids from 8000001 upwards. The second object takes 8000002 and
    // is freed at once, so the stored next id is 8000003.
    kept->init(getShapeByName("house.cmd"), Position(), 0x2, 0);
    ASSERT_EQ(kept->getId(), 8000001);
    auto* freed = new lLandObject;
    freed->init(getShapeByName("house.cmd"), Position(), 0x2, 0);
    delete freed;
    auto* block = new lLandObject;
    // Type 0x20 is expected to give 0x1000100. With a step of 256, the next id becomes 0x1000200,
    // even though this object is deleted.
    block->init(getShapeByName("house.cmd"), Position(), 0x20, 0);
    ASSERT_EQ(block->getId(), 0x1000100);
    delete block;
    {
        Stored s(path(), Persistor::Create);
        // The mask 0x22 selects the two storages used here. It is set back before the wrapper
        // closes, so only this one `serialize` call uses 0x22.
        globalRegisterManager->setSerializeMask(0x22);
        globalRegisterManager->serialize(*s);
        globalRegisterManager->setSerializeMask(0x18236);
        s.close();
    }
    const std::string stored = dataStream(path());
    // First the counters of both storages, then the objects of each storage in turn: the single
    // remaining 0x2 object by id and class name.
    const std::vector<Field> fields = {
        {"0x2 step", le32(1)},          {"0x2 next id", le32(8000003)},
        {"0x20 step", le32(256)},       {"0x20 next id", le32(0x1000200)},
        {"0x2 object count", le32(1)},  {"0x2 first id", le32(8000001)},
        {"its object's class", str("class lLandObject")},
    };
    expectLayout(stored, fields);
    // The object's record ends where the next storage's count (0) begins.
    size_t at = sizeOf(fields);
    ASSERT_LT(at, stored.size());
    // After the class name comes one byte. When that byte is zero, 16 more bytes follow, as in
    // `nullRecord`, where a zero byte comes before the 16-byte identifier.
    at += 1 + (stored[at] == 0 ? 16 : 0);
    // Skips two length-prefixed strings of the object's record. It stops early if the stream is
    // too short, and then the check that follows fails.
    for (int s = 0; s < 2 && at + 4 <= stored.size(); ++s)
    {
        uint32_t n = 0;
        std::memcpy(&n, stored.data() + at, 4);
        at += 4 + n;
    }
    // Checked at the computed offset: the 0x20 storage's count is zero, because its only object
    // was deleted.
    expectLayout(stored, {{"0x20 object count", le32(0)}}, at);
}

TEST_F(DamageStateTest, TheRegistryOfDamagedObjectsRestoresASavedState)
{
    std::unique_ptr<lDynObjectManager, void (*)(lDynObjectManager*)> dyn(createDynObjectManager(),
                                                                         [](lDynObjectManager* m) { m->deleteThis(); });
    {
        Brastel::Common::Bufferizer empty;
        dyn->serialize(empty);
        const void* bytes = nullptr;
        uint32_t size = 0;
        empty.getBuffer(bytes, size);
        // An empty manager stores only its zero count, four zero bytes.
        EXPECT_EQ(std::string(static_cast<const char*>(bytes), size), std::string(4, '\0'));
    }

    auto* o = new lLandObject;
    o->init(getShapeByName("house.cmd"), Position(), 1, 0);
    // 120 damage exceeds the life of 100, so the house turns into its destroyed stage, `ruin.cmd`.
    o->damage(120);
    ASSERT_EQ(o->GetShape(), getShapeByName("ruin.cmd"));
    const float y = o->getPosition(0.0)->origin.y;
    {
        Stored s(path(), Persistor::Create);
        dyn->serialize(*s);
        s.close();
    }
    // Undoes the damage before the load, so the load has to bring the ruin back by itself.
    dyn->restoreAll();
    EXPECT_EQ(o->GetShape(), getShapeByName("house.cmd"));
    {
        Stored s(path(), Persistor::Read);
        Brastel::Common::FactoryManager* registry = nullptr;
        getRegistry(&registry);
        s.persistor()->setFactory(registry);
        registry->Release();
        dyn->serialize(*s);
    }
    // Loading puts back the ruin shape, the height it stood at, the ruin's life of 50, and dynamic
    // data that points back at `o` and remembers the house.
    EXPECT_EQ(o->GetShape(), getShapeByName("ruin.cmd"));
    EXPECT_EQ(o->getPosition(0.0)->origin.y, y);
    EXPECT_EQ(o->getLife(), 50);
    ASSERT_NE(o->peekDynData(), nullptr);
    EXPECT_EQ(o->peekDynData()->getOwner(), o);
    EXPECT_EQ(o->peekDynData()->getInitialShape(), getShapeByName("house.cmd"));
    // The id still maps to the same object, so the load reused the live object and did not create
    // a new one.
    EXPECT_EQ(globalRegisterManager->getObject(o->getId()), o);
    dyn->restoreAll();
    EXPECT_EQ(o->GetShape(), getShapeByName("house.cmd"));
}

TEST_F(DamageStateTest, RegistryCountersAreStoredForTheSerializeMask)
{
    auto* a = new lLandObject;
    a->init(getShapeByName("house.cmd"), Position(), 0x2, 0);
    // Type 0x2 is expected to give 8000001 as its first id. The stored counter then points past
    // it.
    ASSERT_EQ(a->getId(), 8000001);
    {
        Stored s(path(), Persistor::Create);
        globalRegisterManager->setSerializeMask(0x2);
        globalRegisterManager->serialize(*s);
        s.close();
    }
    // A fresh register manager starts with no objects and no counters. Everything that the checks
    // below find came from the file.
    globalRegisterManager->deleteThis();
    createRegisterManager();
    {
        Stored s(path(), Persistor::Read);
        Brastel::Common::FactoryManager* registry = nullptr;
        getRegistry(&registry);
        s.persistor()->setFactory(registry);
        registry->Release();
        // Reading with the factory set creates the stored object again under its old id and type.
        globalRegisterManager->serialize(*s);
    }
    globalRegisterManager->setSerializeMask(0x18236);
    auto* loaded = dynamic_cast<lLandObject*>(globalRegisterManager->getObject(8000001));
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->GetShape(), getShapeByName("house.cmd"));
    EXPECT_EQ(loaded->getType(), 0x2);
    // The counters came back: the next object of the range takes the next id.
    auto* b = new lLandObject;
    b->init(getShapeByName("house.cmd"), Position(), 0x2, 0);
    // The restored counter gives the next id in the range, 8000002, rather than a second 8000001.
    EXPECT_EQ(b->getId(), 8000002);
}

TEST(ShapeTableStartUp, PathsFromThePersistorsManagerAndPreloads)
{
    CommonLibrary common;
    ShapeTableFolder t;
    t.write("objects.sht", "StructureTable\n{\n a { file = \"a.cmd\"; load = {1, 0}; }\n"
                           " b { file = \"b.cmd\"; load = {0, 1}; }\n c { file = \"c.cmd\"; }\n}\n");
    const Brastel::Common::Identifier storage = Brastel::Common::defaultPersistorIdentifier();
    // Registers the table folder, the shadow table and the cache path under the names that the
    // start-up looks them up by.
    globalPersistorsManager->add("ShapeTablesFolder", storage, t.folder(), false);
    globalPersistorsManager->add("ShadowTable", storage, "shadows.sht", false);
    globalPersistorsManager->add("ShapesTableBin", storage, t.binary(), false);
    worldtest::FakeResourceManager resources;
    // `b` and `c` are copies of `a`, with the same box and radius. Only the request log tells the
    // three apart.
    worldtest::FakeModel a(worldtest::box(0, 0, 0, 1, 1, 1), 1.0f), b(a), c(a);
    resources.models = {{"A.CMD", &a}, {"B.CMD", &b}, {"C.CMD", &c}};

    OutputCapture out;
    // With `true` as its first argument, the start-up is expected to set the two folder strings
    // and create no type manager.
    startShapeTables(true, true);
    EXPECT_EQ(structuresFolder, "Vudur\\Terrain\\Structures\\High\\");
    EXPECT_EQ(surfaceTexturesFolder, "Vudur\\Terrain\\Surface\\High\\Textures\\");
    EXPECT_EQ(globalTypeObjectManager, nullptr);

    startShapeTables(false, true);
    ASSERT_NE(globalTypeObjectManager, nullptr);
    EXPECT_TRUE(std::filesystem::exists(t.binary()));
    // Only `a`, whose first load flag is set, is requested while the tables start.
    EXPECT_EQ(resources.requests, std::vector<std::string>{"6:A.CMD"});
    preloadMarkedShapes();
    // `b` has the second load flag, so the preload requests it. A second preload requests nothing
    // new.
    EXPECT_EQ(resources.requests, (std::vector<std::string>{"6:A.CMD", "6:B.CMD"}));
    preloadMarkedShapes();
    EXPECT_EQ(resources.requests.size(), 2u);
    // Destroys the type manager that start-up created, so it does not outlast the test.
    destroyTypeObjectManager(globalTypeObjectManager);
}

namespace
{
class Mover : public viMovingObject
{
public:
    // A moving object with only a position of its own. Its type decides the id range and the
    // storage.
    explicit Mover(int32_t type = 0) : viMovingObject(type, Vector3(1, 2, 3)) {}
    const Position* getPosition(double) override { return &position_; }
    // Until a model is set, the radius is 0. With the model set, it is the model's radius.
    void useModel(Graphics::Model* m) { model_ = m; }
};
} // namespace

TEST(MovingObjects, RegisteredStoredAndStored)
{
    CommonLibrary common;
    createRegisterManager();
    {
        // The fake manager and the model are declared before the movers, so both outlive them
        // until the end of the block.
        worldtest::FakeObjectManager manager;
        worldtest::FakeModel model(worldtest::box(-2, -2, -2, 2, 2, 2), 3.5f);
        auto* m = new Mover(0x20);
        // Type 0x20 is expected to give 0x1000100 as its first id. Construction also adds the
        // object to the manager.
        EXPECT_EQ(m->getId(), 0x1000100);
        EXPECT_TRUE(manager.holds(m));
        EXPECT_EQ(m->getSpeed(), 0.0f);
        EXPECT_EQ(m->getVelocity().lengthSquared(), 0.0f);
        EXPECT_EQ(m->getRadius(), 0.0f);
        m->useModel(&model);
        EXPECT_EQ(m->getRadius(), 3.5f);
        Matrix4 at(Vector3(9, 8, 7));
        m->setPosition(at);
        EXPECT_EQ(m->handlePoint().x, 9.0f);
        EXPECT_EQ(m->handleRadius(), 3.5f);

        testing_support::TempDir dir;
        const std::string path = dir.path() + "/mover.bin";
        {
            Stored s(path, Persistor::Create);
            m->serialize(*s);
            s.close();
        }
        Mover copy;
        {
            Stored s(path, Persistor::Read);
            // Read without a factory. The stored parent is the null reference, so no object has to
            // be created.
            copy.serialize(*s);
        }
        EXPECT_EQ(copy.handlePoint().z, 7.0f);
        EXPECT_EQ(copy.handleRadius(), 3.5f);
        EXPECT_EQ(copy.getType(), 0x20);
        // The copy keeps the stored id and type, and the test expects it to join the manager like
        // a new object.
        EXPECT_EQ(copy.getId(), 0x1000100);
        EXPECT_EQ(copy.getParent(), nullptr);
        // Loaded, it joined the manager as its type asks; it leaves before it goes.
        EXPECT_TRUE(manager.holds(&copy));
        // The copy lives on the stack. With its type set to 0 before the block ends, its
        // destruction runs as the test comment describes.
        copy.setType(0);
        delete m;
        // Only the pointer's value is compared, so no freed memory is read.
        EXPECT_FALSE(manager.holds(m));
    }
    globalRegisterManager->deleteThis();
}

// The handle's point and radius come first, through the handle's own operation, then the node;
// these are the bytes a moving object has always stored. Through either part, serializing and
// deleting take the whole object.
TEST(MovingObjects, StoredHandleThenNode)
{
    CommonLibrary common;
    createRegisterManager();
    {
        worldtest::FakeModel model(worldtest::box(-2, -2, -2, 2, 2, 2), 3.5f);
        auto* m = new Mover(0x20);
        m->useModel(&model);
        Matrix4 at(Vector3(9, 8, 7.25f));
        m->setPosition(at);
        testing_support::TempDir dir;
        const std::string path = dir.path() + "/mover.bin";
        {
            Stored s(path, Persistor::Create);
            m->serialize(*s);
            s.close();
        }
        const std::string stored = dataStream(path);
        // 65 bytes: the handle's point and radius (16), type, id, two words of all ones (16), the
        // null parent record (29) and a zero child count (4).
        const std::vector<Field> fields = {
            {"point x", f32(9)},          {"point y", f32(8)},       {"point z", f32(7.25f)},
            {"radius", f32(3.5f)},        {"type", le32(0x20)},      {"id", le32(0x1000100)},
            {"search serial", le32(~0u)}, {"child slot", le32(~0u)}, {"parent (none)", nullRecord},
            {"children (none)", le32(0)},
        };
        expectLayout(stored, fields);
        EXPECT_EQ(stored.size(), sizeOf(fields));

        Brastel::Common::Bufferizer part;
        // The qualified call runs only the handle's part. It must give exactly the first 16 bytes
        // of the full stream.
        m->MovingHandle::serialize(part);
        const void* bytes = nullptr;
        uint32_t size = 0;
        part.getBuffer(bytes, size);
        EXPECT_EQ(std::string(static_cast<const char*>(bytes), size), stored.substr(0, 16));

        MovingHandle* handle = m;
        {
            Stored s(path, Persistor::Create);
            // Through a `MovingHandle` pointer the call reaches the whole object, and the file
            // comes out byte for byte the same.
            handle->serialize(*s);
            s.close();
        }
        EXPECT_EQ(dataStream(path), stored);
        handle->deleteThis();
        // Deleting through the handle deletes the whole object, and the object leaves the register
        // manager with it.
        EXPECT_EQ(globalRegisterManager->getObject(0x1000100), nullptr);
    }
    globalRegisterManager->deleteThis();
}

TEST(MovingObjects, LeaveTheirTreeBeforeTheyGo)
{
    createRegisterManager();
    // A real object manager over a large cube. Its 0x20 storage is expected to hold the mover as a
    // node.
    viObjectManager* manager = createObjectManager(-1000, -1000, -1000, 1000, 1000, 1000);
    {
        worldtest::AssertCapture asserts;
        auto* m = new Mover(0x20);
        ASSERT_NE(m->getNode(), nullptr);
        viObjectStorage* storage = manager->storageByMask(0x20);
        ASSERT_NE(storage, nullptr);
        EXPECT_EQ(storage->GetCount(), 1);
        delete m;
        EXPECT_EQ(storage->GetCount(), 0);
        // Deleting the mover takes it out of its storage without any assert report.
        EXPECT_TRUE(worldtest::AssertCapture::reports().empty());
    }
    // The object manager is deleted before the register manager.
    manager->deleteThis();
    globalRegisterManager->deleteThis();
}

TEST_F(DamageStateTest, ASavedStateForAnObjectThatIsGoneIsSkipped)
{
    std::unique_ptr<lDynObjectManager, void (*)(lDynObjectManager*)> dyn(createDynObjectManager(),
                                                                         [](lDynObjectManager* m) { m->deleteThis(); });
    auto* gone = new lLandObject;
    gone->init(getShapeByName("house.cmd"), Position(), 1, 0);
    auto* kept = new lLandObject;
    kept->init(getShapeByName("house.cmd"), Position(), 1, 0);
    // `gone` gets id 1 and `kept` gets id 2. Both are damaged after the manager exists, so both
    // states are saved.
    gone->damage(10);
    kept->damage(20);
    {
        Stored s(path(), Persistor::Create);
        dyn->serialize(*s);
        s.close();
    }
    delete gone;
    // Restoring `kept` and deleting `gone` leave the manager with no damaged objects. Only the
    // file can bring them back.
    kept->restore();
    auto* impl = dynamic_cast<lDynObjectManagerImpl*>(dyn.get());
    EXPECT_EQ(impl->count(), 0u);
    {
        Stored s(path(), Persistor::Read);
        Brastel::Common::FactoryManager* registry = nullptr;
        getRegistry(&registry);
        s.persistor()->setFactory(registry);
        registry->Release();
        dyn->serialize(*s);
    }
    // The state whose object no longer exists is reported and skipped. The rest of the stream is
    // still read.
    EXPECT_TRUE(out.printed("no land object 1 for its saved damage state"));
    EXPECT_EQ(impl->count(), 1u);
    EXPECT_TRUE(impl->holds(kept));
    // Only `kept` comes back: 100 minus 20 gives a life of 80.
    EXPECT_EQ(kept->getLife(), 80);
}

TEST_F(DamageStateTest, LoadingAStateMovesTheObjectInTheManagersTrees)
{
    // A real manager: its land storage keeps objects in cells found by their boxes.
    viObjectManager_Implement* world = createObjectManager(-1e6f, -1e6f, -1e6f, 1e6f, 1e6f, 1e6f);
    // This manager is created after the world manager. The cleanup at the end releases objects,
    // then this manager, then the world.
    std::unique_ptr<lDynObjectManager, void (*)(lDynObjectManager*)> dyn(createDynObjectManager(),
                                                                         [](lDynObjectManager* m) { m->deleteThis(); });
    Position near;
    near.origin = Vector3(300, 0, 300);
    auto* saved = new lLandObject;
    saved->init(getShapeByName("house.cmd"), near, 1, 0);
    // Damaged at (300, 0, 300), so the stored state holds that placement and a life of 70.
    saved->damage(30);
    const int32_t savedId = saved->getId();
    {
        Stored s(path(), Persistor::Create);
        dyn->serialize(*s);
        s.close();
    }
    delete saved;

    // Enough neighbours far away to split the tree, so objects sit in cells by their boxes.
    std::vector<std::unique_ptr<lLandObject>> neighbours;
    // Twelve houses 100 units apart around x from 20000 to 21100, far from both test points.
    for (int i = 0; i < 12; ++i)
    {
        Position at;
        at.origin = Vector3(20000.0f + 100.0f * static_cast<float>(i), 0, 20000);
        neighbours.push_back(std::make_unique<lLandObject>());
        neighbours.back()->init(getShapeByName("house.cmd"), at, 1, 0);
    }
    // The same id stands elsewhere, in another cell, when the state comes back.
    Position far;
    far.origin = Vector3(-5000, 0, -5000);
    auto* o = new lLandObject;
    // Placed far away with type 0 and then registered under the saved id with type 1. The load
    // finds this object and has to move it across cells.
    o->init(getShapeByName("house.cmd"), far, 0, 0);
    ASSERT_TRUE(o->registerWithId(1, savedId));
    // Asks for up to four objects in a box around the point. The box reaches from one unit before
    // to 5 units past in x and 11 units past in z, enough to cover a house standing there.
    auto standingAt = [&](float x, float z) {
        viObject* items[4] = {};
        const int32_t n = world->queryBox(Vector3(x - 1, -10, z - 1), Vector3(x + 5, 10, z + 11), items, 4, 1);
        return std::vector<viObject*>(items, items + n);
    };
    ASSERT_EQ(standingAt(-5000, -5000), std::vector<viObject*>{o});
    {
        Stored s(path(), Persistor::Read);
        Brastel::Common::FactoryManager* registry = nullptr;
        getRegistry(&registry);
        s.persistor()->setFactory(registry);
        registry->Release();
        dyn->serialize(*s);
    }
    EXPECT_EQ(o->getPosition(0.0)->origin.x, 300.0f);
    EXPECT_EQ(o->getLife(), 70);
    // After the load the object is found at its stored place, and the old cell no longer holds it.
    EXPECT_EQ(standingAt(300, 300), std::vector<viObject*>{o});
    EXPECT_TRUE(standingAt(-5000, -5000).empty());
    // 13 is the twelve neighbours plus `o`, so the move did not add a second entry.
    EXPECT_EQ(world->storages()[0]->GetCount(), 13);
    // Gone, it is in no cell: a search where it stood before the load reads no freed object.
    delete o;
    // The queries run after `delete o`. Finding nothing at both places shows that the object left
    // its cell when it was destroyed.
    EXPECT_TRUE(standingAt(-5000, -5000).empty());
    EXPECT_TRUE(standingAt(300, 300).empty());
    EXPECT_EQ(world->storages()[0]->GetCount(), 12);
    // The neighbours and the damage manager go before the world manager that holds their storage.
    neighbours.clear();
    dyn.reset();
    world->deleteThis();
}
