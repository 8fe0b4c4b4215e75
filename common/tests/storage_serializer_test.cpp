// The storage serializer: table and data stream bytes, names, versions, other persistors, and
// what it does with missing and foreign files.
#include "PersistTestSupport.h"

#include "AssertCapture.h"
#include "common/Serializer/SerializerSupport.h"
#include "common/include/Serializer/CommonSerializer.h"
#include "common/include/Serializer/StorageSerializer.h"
#include "platform/ole/storage.h"
#include "tools/testing/RunProcess.h"
#include "tools/testing/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace persist_test;
using testing_support::ScopedCwd;
using testing_support::TempDir;

namespace
{
std::u16string wide(const std::string& s)
{
    return std::u16string(s.begin(), s.end());
}

// Every stream of the root storage by name, read through the storage layer.
std::map<std::string, std::string> streamsOf(const std::string& path)
{
    std::map<std::string, std::string> out;
    platform::ComPtr<IStorage> root;
    // A file that StgOpenStorage cannot open yields an empty map instead of a failure, so a
    // comparison then sees every expected stream missing.
    if (FAILED(StgOpenStorage(wide(path).c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, &root))) return out;
    platform::ComPtr<IEnumSTATSTG> items;
    root->EnumElements(0, nullptr, 0, &items);
    STATSTG st;
    ULONG got = 0;
    // Elements are fetched one at a time. The enumerator allocates each name, which is copied and
    // then freed with CoTaskMemFree.
    while (items->Next(1, &st, &got) == S_OK && got == 1)
    {
        // Each UTF-16 unit is narrowed to one char, the reverse of wide(), which keeps ASCII
        // stream names as they were written.
        std::string name(st.pwcsName, st.pwcsName + std::char_traits<char16_t>::length(st.pwcsName));
        CoTaskMemFree(st.pwcsName);
        platform::ComPtr<IStream> s;
        root->OpenStream(wide(name).c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &s);
        std::string bytes;
        // Reads 512 bytes at a time until a read fails or returns nothing, so a stream of any
        // length is read whole.
        char buf[512];
        ULONG n = 0;
        while (SUCCEEDED(s->Read(buf, sizeof buf, &n)) && n > 0) bytes.append(buf, n);
        out[name] = bytes;
    }
    return out;
}

// The version string that each table starts with, also used as the name of the data stream.
const char* const kData = "StorageSerializer v.3";

// Writes the streams of a new compound file.
void makeStore(const std::string& path, const std::map<std::string, std::string>& streams)
{
    platform::ComPtr<IStorage> root;
    // STGM_CREATE replaces a file already there, so a loop can rebuild the same store for each
    // case. An ASSERT here only returns from this helper.
    ASSERT_EQ(StgCreateDocfile(wide(path).c_str(), STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_CREATE, 0, &root), S_OK);
    for (auto& [name, bytes] : streams)
    {
        platform::ComPtr<IStream> s;
        ASSERT_EQ(root->CreateStream(wide(name).c_str(), STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, &s), S_OK);
        ULONG n = 0;
        s->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &n);
    }
    // Committing puts the streams in the file before any serializer opens it.
    ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
}
} // namespace

// Values written directly land in the data stream as three 4-byte integers, 12 bytes. The table
// holds only the version string, an entry count of 0 and a name counter of 0: the 21 characters of
// the version plus their 4-byte length give 25, and the two counts bring it to 33.
TEST(StorageSerializer, ThreeIntegersMakeA33ByteTableAnd12ByteData)
{
    TempDir dir;
    ScopedCwd cwd(dir.path());
    {
        platform::ComPtr<StorageSerializer> out(new StorageSerializer("three.stg", Persistor::Create));
        int a = 1, b = 2, c = 3;
        *out << a << b << c;
    }
    auto streams = streamsOf(dir / "three.stg");
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams["Table"], Bytes().str(kData).u32(0).u32(0).s);
    EXPECT_EQ(streams["Table"].size(), 33u);
    EXPECT_EQ(streams[kData], Bytes().u32(1).u32(2).u32(3).s);
}

TEST(StorageSerializer, TableLayoutAndDataOrder)
{
    TempDir dir;
    ScopedCwd cwd(dir.path());
    {
        platform::ComPtr<TestNode> parent(new TestNode(10, "p"));
        platform::ComPtr<TestNode> child(new TestNode(20, "c"));
        // Both pointers refer to one child, so it must be written once and come back as one
        // object.
        parent->left = parent->right = child.get();
        platform::ComPtr<StorageSerializer> out(new StorageSerializer("t.stg", Persistor::Create));
        out->save(parent.get());
        // Saving names an unnamed object after its class plus a counter: the parent gets 1, and
        // the child, met through it, gets 2.
        EXPECT_EQ(parent->getName(), "class TestNode1");
    }
    // Each pointer is written as a record of class name, persistor name (empty for this store) and
    // object name.
    const std::string child = Bytes().record("class TestNode", "", "class TestNode2").s;
    const std::string parentData = Bytes().u32(10).str("p").raw(child).raw(child).s;
    const std::string childData = Bytes().u32(20).str("c").nullRecord().nullRecord().s;
    auto streams = streamsOf(dir / "t.stg");
    // the child's data once, after the parent's; its record twice
    EXPECT_EQ(streams[kData], parentData + childData);
    // The table holds the version string, the entry count, and each entry's record with the offset
    // of its data: 0 for the parent, parentData.size() for the child. Last comes the name counter,
    // 2.
    EXPECT_EQ(streams["Table"], Bytes()
                                    .str(kData)
                                    .u32(2)
                                    .record("class TestNode", "", "class TestNode1")
                                    .u32(0)
                                    .record("class TestNode", "", "class TestNode2")
                                    .u32(static_cast<uint32_t>(parentData.size()))
                                    .u32(2)
                                    .s);

    // loaded back by identifier and name
    platform::ComPtr<StorageSerializer> in(new StorageSerializer("t.stg", Persistor::Read));
    // Loading by class identifier constructs the objects through this factory.
    in->setFactory(nodeFactory());
    Persistable* loaded = nullptr;
    in->load(classIdentifier<TestNode>(), "class TestNode1", &loaded);
    platform::ComPtr<TestNode> parent;
    parent.attach(dynamic_cast<TestNode*>(loaded));
    ASSERT_TRUE(parent);
    EXPECT_EQ(parent->value, 10);
    ASSERT_NE(parent->left, nullptr);
    EXPECT_EQ(parent->left, parent->right);
    EXPECT_EQ(parent->left->value, 20);
}

// A second session in Write mode goes on from the stored name counter, so the next object is
// TestNode2. An object given the name of a stored record is refused in each of three ways. Every
// refusal throws the duplication text, raises one assertion and leaves again and holder without a
// persistor, so the session can still save and close.
TEST(StorageSerializer, NamesContinueAcrossOpeningsAndOldRecordsCannotBeWrittenAgain)
{
    TempDir dir;
    ScopedCwd cwd(dir.path());
    platform::ComPtr<TestNode> first(new TestNode(1, "one"));
    {
        platform::ComPtr<StorageSerializer> out(new StorageSerializer("n.stg", Persistor::Create));
        out->save(first.get());
    }
    platform::ComPtr<TestNode> second(new TestNode(2, "two"));
    {
        platform::ComPtr<StorageSerializer> out(new StorageSerializer("n.stg", Persistor::Write));
        out->save(second.get());
        EXPECT_EQ(second->getName(), "class TestNode2");
        platform::ComPtr<TestNode> again(new TestNode(3, "three"));
        // again takes the name that first already holds in the file.
        again->setName("class TestNode1");
        platform::ComPtr<TestNode> holder(new TestNode(4, "holder"));
        holder->left = again.get();
        // refused when it is met, saved or referred to, so the rest of the session is written
        const std::pair<const char*, std::function<void()>> ways[] = {
            {"saved", [&] { out->save(again.get()); }},
            {"referred to", [&] {
                 TestNode* ref = again.get();
                 serializePointer(*out, ref);
             }},
            {"referred to inside a saved object", [&] { out->save(holder.get()); }},
        };
        for (const auto& [way, call] : ways)
        {
            SCOPED_TRACE(way);
            AssertCapture asserts;
            EXPECT_EQ(thrownText(call), "Record duplication detected");
            EXPECT_EQ(asserts.count(), 1u);
            EXPECT_EQ(again->getPersistor(), nullptr);
            EXPECT_EQ(again->getName(), "class TestNode1");
            EXPECT_EQ(holder->getPersistor(), nullptr);
        }
        platform::ComPtr<TestNode> third(new TestNode(5, "five"));
        // A name the caller gives that the table lacks is taken as it is, making five the third
        // entry.
        third->setName("five");
        TestNode* ref = third.get();
        EXPECT_EQ(thrownText([&] { serializePointer(*out, ref); }), "");
        EXPECT_EQ(thrownText([&] { out->close(); }), "");
    }
    platform::ComPtr<StorageSerializer> in(new StorageSerializer("n.stg", Persistor::Read));
    // Three entries: the two counted names and five. Nothing refused was added.
    EXPECT_EQ(in->getOffsetTable().size(), 3u);
    for (auto [name, value] : {std::pair<const char*, int>{"class TestNode1", 1}, {"class TestNode2", 2}, {"five", 5}})
    {
        platform::ComPtr<TestNode> byName(new TestNode);
        byName->setName(name);
        // Loading into an object that carries a name fills it from the record of that name.
        EXPECT_EQ(thrownText([&] { in->load(byName.get()); }), "") << name;
        EXPECT_EQ(byName->value, value);
    }
}

// Writing an object by value renames it to "MOD", its own name and its counted class name joined,
// so "obj" becomes "MODobjclass TestNode1". Its data waits for commit, which adds the table entry
// and clears the name. Reading by value fills the given object and gives it that name back.
TEST(StorageSerializer, TopLevelObjectsByValueAreRenamed)
{
    TempDir dir;
    ScopedCwd cwd(dir.path());
    platform::ComPtr<TestNode> node(new TestNode(8, "v"));
    node->setName("obj");
    {
        platform::ComPtr<StorageSerializer> out(new StorageSerializer("v.stg", Persistor::Create));
        *out << *node;
        EXPECT_EQ(node->getName(), "MODobjclass TestNode1");
        EXPECT_EQ(out->getOffsetTable().size(), 0u);  // its data waits for the commit
        out->commit();
        EXPECT_EQ(node->getName(), "");  // detached once written
        EXPECT_EQ(out->getOffsetTable().size(), 1u);
    }
    auto streams = streamsOf(dir / "v.stg");
    const std::string record = Bytes().record("class TestNode", "", "MODobjclass TestNode1").s;
    // The data stream starts with the by-value object's record, ahead of its data.
    EXPECT_EQ(streams[kData].substr(0, record.size()), record);

    // read by value: fills the given object
    platform::ComPtr<StorageSerializer> in(new StorageSerializer("v.stg", Persistor::Read));
    platform::ComPtr<TestNode> target(new TestNode);
    *in << *target;
    EXPECT_EQ(target->value, 8);
    EXPECT_EQ(target->getName(), "MODobjclass TestNode1");
}

TEST(StorageSerializer, ChildOfAnotherPersistorGoesToItsStore)
{
    TempDir dir;
    ScopedCwd cwd(dir.path());
    ScopedPersistors persistors;
    {
        platform::ComPtr<Persistor> other = persistors.listedWriter("other", "other.stg");
        ASSERT_TRUE(other);
        platform::ComPtr<TestNode> child(new TestNode(5, "child"));
        child->setPersistor(other.get());
        platform::ComPtr<TestNode> parent(new TestNode(6, "parent"));
        parent->left = parent->right = child.get();
        platform::ComPtr<StorageSerializer> out(new StorageSerializer("main.stg", Persistor::Create));
        out->save(parent.get());
        out->close();
        // Both stores are closed so each file is complete before it is read.
        other->close();
    }
    auto mainStreams = streamsOf(dir / "main.stg");
    const std::string childRecord = Bytes().record("class TestNode", "other", "class TestNode1").s;
    // main.stg's data has the parent's value and label and the child's record twice, but none of
    // the child's data.
    EXPECT_EQ(mainStreams[kData], Bytes().u32(6).str("parent").raw(childRecord).raw(childRecord).s);
    auto otherStreams = streamsOf(dir / "other.stg");
    EXPECT_EQ(otherStreams[kData], Bytes().u32(5).str("child").nullRecord().nullRecord().s);

    {
        platform::ComPtr<StorageSerializer> in(new StorageSerializer("main.stg", Persistor::Read));
        in->setFactory(nodeFactory());
        Persistable* loaded = nullptr;
        in->load(classIdentifier<TestNode>(), "class TestNode1", &loaded);
        platform::ComPtr<TestNode> parent;
        parent.attach(dynamic_cast<TestNode*>(loaded));
        ASSERT_TRUE(parent && parent->left && parent->right);
        EXPECT_EQ(parent->left, parent->right);  // one object for both references
        EXPECT_EQ(parent->left->label, "child");
        EXPECT_EQ(parent->right->value, 5);
        // on the reader of "other" that this reader holds until it closes
        ASSERT_NE(parent->left->getPersistor(), nullptr);
        EXPECT_EQ(parent->left->getPersistor()->getName(), "other");
        // A reference kept on the child lets it outlive in->close(), so its persistor can be
        // checked after the reader closes.
        platform::ComPtr<TestNode> child(parent->left);
        in->close();
        EXPECT_EQ(child->getPersistor(), nullptr);  // never left on a destroyed persistor
    }

    // a stored persistor name that the table does not list is never opened as a path
    persistors->remove(std::string("other"));
    std::filesystem::remove(dir / "other.stg");
    platform::ComPtr<StorageSerializer> in(new StorageSerializer("main.stg", Persistor::Read));
    in->setFactory(nodeFactory());
    Persistable* loaded = nullptr;
    EXPECT_EQ(thrownText([&] { in->load(classIdentifier<TestNode>(), "class TestNode1", &loaded); }),
              "Serializer: unknown persistor");
    EXPECT_FALSE(std::filesystem::exists(dir / "other"));
    EXPECT_FALSE(std::filesystem::exists(dir / "other.stg"));
}

// A table whose version string ends in 4 is refused for reading and for writing, with the file's
// name, and the refused writer leaves the table as it was. A store with no Table stream opens for
// writing.
TEST(StorageSerializer, VersionAndMissingTable)
{
    TempDir dir;
    ScopedCwd cwd(dir.path());
    makeStore(dir / "v4.stg", {{"Table", Bytes().str("StorageSerializer v.4").u32(0).u32(0).s}});
    makeStore(dir / "bare.stg", {{"other", "x"}});
    // Two bytes, fewer than the four that the version's length takes.
    makeStore(dir / "short.stg", {{"Table", "\x15\0"}});
    EXPECT_EQ(thrownText([] { platform::ComPtr<StorageSerializer> s(new StorageSerializer("v4.stg", Persistor::Read)); }),
              "string:New version of docfile detected: v4.stg");
    EXPECT_EQ(thrownText([] { platform::ComPtr<StorageSerializer> s(new StorageSerializer("v4.stg", Persistor::Write)); }),
              "string:New version of docfile detected: v4.stg");
    // The refused Write open has not rewritten the table.
    EXPECT_EQ(streamsOf(dir / "v4.stg").at("Table"), Bytes().str("StorageSerializer v.4").u32(0).u32(0).s);
    EXPECT_EQ(thrownText([] { platform::ComPtr<StorageSerializer> s(new StorageSerializer("bare.stg", Persistor::Write)); }), "");
    // a table that ends before its version: a writer cannot tell which names it held
    EXPECT_EQ(thrownText([] { platform::ComPtr<StorageSerializer> s(new StorageSerializer("short.stg", Persistor::Write)); }),
              "string:short.stg cannot be written: damaged table");
}

// Opening for reading fails on a missing file, a text file and an empty one, without creating or
// changing any of them. Opening a text file for writing fails instead of replacing it.
TEST(StorageSerializer, ReadingNeverCreatesOrReplacesAFile)
{
    TempDir dir;
    ScopedCwd cwd(dir.path());
    dir.write("text.stg", "not a compound file");
    dir.write("empty.stg", "");
    struct Case
    {
        const char* file;
        Persistor::Mode mode;
        std::string thrown;
        std::string after;   // the file's bytes afterwards; "-" for no file
    };
    const std::vector<Case> cases = {
        {"missing.stg", Persistor::Read, "string:Failed to open docfile: missing.stg", "-"},
        {"text.stg", Persistor::Read, "string:Failed to open docfile: text.stg", "not a compound file"},
        {"text.stg", Persistor::Write, "string:Failed to create docfile: text.stg", "not a compound file"},
        {"empty.stg", Persistor::Read, "string:Failed to open docfile: empty.stg", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.file) + " mode " + std::to_string(c.mode));
        EXPECT_EQ(thrownText([&] { platform::ComPtr<StorageSerializer> s(new StorageSerializer(c.file, c.mode)); }), c.thrown);
        // The marker "-" means the file must still not exist.
        if (c.after == "-")
            EXPECT_FALSE(std::filesystem::exists(dir / c.file));
        else
            EXPECT_EQ(dir.read(c.file), c.after);
    }
    // writing makes a missing store
    EXPECT_EQ(thrownText([] { platform::ComPtr<StorageSerializer> s(new StorageSerializer("made.stg", Persistor::Write)); }), "");
    // A store that Write creates holds a Table stream from the start.
    EXPECT_EQ(streamsOf(dir / "made.stg").count("Table"), 1u);
}

// The path joins a UTF-8 directory name and a code page 1251 file name with a backslash. Both
// serializers must create the file under the UTF-8 spelling with '/', replace it on the second
// Create, and read the value 2 back through the mixed, the all-1251 and the all-UTF-8 path.
TEST(StorageSerializer, PathsMixingUtf8AndCodePage1251NamesFindTheirFiles)
{
    // "данные" in UTF-8 and in code page 1251, "сеть" in code page 1251 and in UTF-8.
    const std::string dataUtf8 = "\xD0\xB4\xD0\xB0\xD0\xBD\xD0\xBD\xD1\x8B\xD0\xB5";
    const std::string data1251 = "\xE4\xE0\xED\xED\xFB\xE5";
    const std::string net1251 = "\xF1\xE5\xF2\xFC", netUtf8 = "\xD1\x81\xD0\xB5\xD1\x82\xD1\x8C";
    TempDir dir;
    ScopedCwd cwd(dir.path());
    // Only the UTF-8 spelling of the directory exists, so the other spellings must be converted to
    // reach it.
    dir.mkdir(dataUtf8);
    struct Case
    {
        const char* kind;
        std::function<Persistor*(const std::string&, Persistor::Mode)> open;
        const char* ext;
    } cases[] = {
        {"storage",
         [](const std::string& p, Persistor::Mode m) -> Persistor* { return new StorageSerializer(p, m); }, ".stg"},
        {"common",
         [](const std::string& p, Persistor::Mode m) -> Persistor* { return new CommonSerializer(p, m); }, ".cst"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.kind);
        const std::string mixed = dataUtf8 + "\\" + net1251 + c.ext;
        for (int value : {1, 2})  // made, then replaced
        {
            platform::ComPtr<Persistor> out(c.open(mixed, Persistor::Create));
            *dynamic_cast<Serializer*>(out.get()) << value;
        }
        EXPECT_TRUE(std::filesystem::is_regular_file(dir / (dataUtf8 + "/" + netUtf8 + c.ext)));
        for (const std::string& path : {mixed, data1251 + "/" + net1251 + c.ext, dataUtf8 + "/" + netUtf8 + c.ext})
        {
            SCOPED_TRACE(path);
            int value = 0;
            EXPECT_EQ(thrownText([&] {
                          platform::ComPtr<Persistor> in(c.open(path, Persistor::Read));
                          *dynamic_cast<Serializer*>(in.get()) << value;
                      }),
                      "");
            EXPECT_EQ(value, 2);
        }
    }
    // Exactly two files, one per serializer, so no spelling made a second file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / dataUtf8), {}), 2);
}

// A serializer built with no file has no stream, so save fails at once. With one int stored, a
// load by an absent name throws, the first direct read returns the int, the next read runs past
// the 4 stored bytes and throws, and deallocate is not supported.
TEST(StorageSerializer, FailuresOfFill)
{
    TempDir dir;
    ScopedCwd cwd(dir.path());
    AssertCapture asserts;
    platform::ComPtr<StorageSerializer> closed(new StorageSerializer);
    platform::ComPtr<TestNode> node(new TestNode);
    EXPECT_EQ(thrownText([&] { closed->save(node.get()); }), "Serializer: fill failed because stream = 0");
    {
        platform::ComPtr<StorageSerializer> out(new StorageSerializer("f.stg", Persistor::Create));
        int x = 1;
        *out << x;
    }
    platform::ComPtr<StorageSerializer> in(new StorageSerializer("f.stg", Persistor::Read));
    node->setName("absent");
    EXPECT_EQ(thrownText([&] { in->load(node.get()); }), "Record not found");
    int x = 0, y = 0;
    *in << x;
    EXPECT_EQ(thrownText([&] { *in << y; }), "Read from stream failed");
    EXPECT_EQ(thrownText([&] { in->deallocate(Identifier("X"), "n"); }), "Not implemented yet");
}

// A call that fails leaves every object and table as before it, so the same call fails again the
// same way and a later one is not misled: a save refused as a duplicate, a load of a record without
// data, and a load that meets such a record inside the object it loads.
TEST(StorageSerializer, AFailedCallLeavesEveryObjectAsItWas)
{
    TempDir dir;
    ScopedCwd cwd(dir.path());
    // Wraps a load in thrownText. The result is held in a ComPtr either way and copied to out only
    // when one is given.
    auto loadByName = [](Persistor& in, const std::string& name, platform::ComPtr<TestNode>* out = nullptr) {
        return thrownText([&] {
            Persistable* got = nullptr;
            in.load(classIdentifier<TestNode>(), name, &got);
            platform::ComPtr<TestNode> loaded;
            loaded.attach(dynamic_cast<TestNode*>(got));
            if (out) *out = loaded;
        });
    };
    // One kind of serializer: how it opens dup.stg or dup.cst, the text that a refused reference
    // inside a saved object reaches the caller with, and the number of assertions the two refusals
    // raise in all.
    struct Saver
    {
        const char* name;
        std::function<platform::ComPtr<Serializer>(Persistor::Mode)> open;
        // the refusal of a reference inside the object saved, as it reaches the caller
        const char* refusedInside;
        size_t asserts;
    };
    const Saver savers[] = {
        {"storage serializer", [](Persistor::Mode mode) { return platform::ComPtr<Serializer>(new StorageSerializer("dup.stg", mode)); },
         "Record duplication detected", 2},
        {"common serializer", [](Persistor::Mode mode) { return platform::ComPtr<Serializer>(new CommonSerializer("dup.cst", mode)); },
         "Serializer: fill failed", 3},
    };
    for (const Saver& saver : savers)
    {
        SCOPED_TRACE(std::string("a save refused as a duplicate by a ") + saver.name);
        platform::ComPtr<TestNode> x(new TestNode(1, "x")), y(new TestNode(2, "y")), p(new TestNode(3, "p"));
        // x and y share the name n. x is saved first, so y is the duplicate, and p refers to y.
        x->setName("n");
        y->setName("n");
        p->setName("p");
        p->left = y.get();
        {
            platform::ComPtr<Serializer> out = saver.open(Persistor::Create);
            out->save(x.get());
            AssertCapture asserts;
            EXPECT_EQ(thrownText([&] { out->save(y.get()); }), "Record duplication detected");
            EXPECT_EQ(y->getPersistor(), nullptr);
            EXPECT_EQ(y->getName(), "n");
            // a reference to y is y, never the object the store holds under y's name
            EXPECT_EQ(thrownText([&] { out->save(p.get()); }), saver.refusedInside);
            EXPECT_EQ(asserts.count(), saver.asserts);
            for (TestNode* left : {p.get(), y.get()}) EXPECT_EQ(left->getPersistor(), nullptr);
            // Renamed, y is no longer a duplicate and p saves with it, so the refusals left
            // nothing that blocks a retry.
            y->setName("m");
            EXPECT_EQ(thrownText([&] { out->save(p.get()); }), "");
        }
        platform::ComPtr<Serializer> in = saver.open(Persistor::Read);
        in->setFactory(nodeFactory());
        platform::ComPtr<TestNode> loaded;
        // In the file, p's child is y, and the name n still loads x.
        EXPECT_EQ(loadByName(*in, "p", std::addressof(loaded)), "");
        ASSERT_TRUE(loaded && loaded->left);
        EXPECT_EQ(loaded->left->label, "y");
        EXPECT_EQ(loadByName(*in, "n", std::addressof(loaded)), "");
        EXPECT_EQ(loaded->label, "x");
    }
    {
        // A name the table lacks is refused the same way on each try, and the store's real record
        // still loads afterwards.
        SCOPED_TRACE("a record without data, loaded by name twice");
        {
            platform::ComPtr<TestNode> a(new TestNode(1, "a"));
            a->setName("a");
            platform::ComPtr<StorageSerializer> out(new StorageSerializer("one.stg", Persistor::Create));
            out->save(a.get());
        }
        platform::ComPtr<StorageSerializer> in(new StorageSerializer("one.stg", Persistor::Read));
        in->setFactory(nodeFactory());
        for (int i = 0; i < 2; ++i) EXPECT_EQ(loadByName(*in, "missing"), "Record not found") << "call " << i;
        EXPECT_EQ(loadByName(*in, "a"), "");
    }
    {
        SCOPED_TRACE("a table cut inside its second entry");
        // p named "a" with its child c named "b": the entry of b is cut short
        const std::string dataA = Bytes().u32(1).str("p").record("class TestNode", "", "b").nullRecord().s;
        const std::string data = dataA + Bytes().u32(2).str("c").nullRecord().nullRecord().s;
        const std::string table = Bytes().str(kData).u32(2).record("class TestNode", "", "a").u32(0).str("class TestNode").s;
        makeStore(dir / "cut.stg", {{"Table", table}, {kData, data}});
        DPrintCapture printed;
        platform::ComPtr<StorageSerializer> in(new StorageSerializer("cut.stg", Persistor::Read));
        in->setFactory(nodeFactory());
        // a fails twice alike, even though its own entry is whole, and b fails too.
        for (const char* name : {"a", "a", "b"}) EXPECT_EQ(loadByName(*in, name), "Record not found") << name;
        // the values read directly start where they did
        int first = 0;
        *in << first;
        // The direct read still starts at offset 0, where p's value 1 is.
        EXPECT_EQ(first, 1);
    }
}

// A failed save says why: what stands in the file's place, else the system's own reason (a stale
// handle of a network file system is no file changed while it was read).
TEST(StorageSerializer, AFailedSaveGivesItsReason)
{
    // Code 0 adds no reason, ESPIPE and ENODEV name what stands in the path, and ESTALE gets the
    // system's wording.
    struct Case
    {
        int code;
        const char* text;
    } cases[] = {
        {0, "out.stg cannot be written"},
        {ESPIPE, "out.stg cannot be written: it is a pipe, not a file"},
        {ENODEV, "out.stg cannot be written: it is a device, not a file"},
        {ESTALE, "out.stg cannot be written: Stale file handle"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(detail::notWrittenText("out.stg", c.code), c.text);
    }
}

// A store whose file another open holds is refused in each mode that open denies, and the refusal
// says the file is in use rather than a reason left over from elsewhere; the file stays as it was.
// So for each store kind that opens a file.
TEST(StoreFiles, AStoreAnotherOpenHoldsIsSaidToBeInUse)
{
    using Open = std::function<platform::ComPtr<Serializer>(Persistor::Mode)>;
    // Opens m.stg or m.cst in the given mode. Both kinds first store a value 7 so that a file
    // exists.
    const Open storage = [](Persistor::Mode m) { return platform::ComPtr<Serializer>(new StorageSerializer("m.stg", m)); };
    const Open common = [](Persistor::Mode m) { return platform::ComPtr<Serializer>(new CommonSerializer("m.cst", m)); };
    TempDir dir;
    ScopedCwd cwd(dir.path());
    for (const Open& make : {storage, common})
    {
        platform::ComPtr<Serializer> made = make(Persistor::Create);
        int value = 7;
        *made << value;
    }
    const std::string inUse = "the file is in use by another reader or writer";
    struct Case
    {
        const char* file;
        Open open;
        Persistor::Mode holder;
        Persistor::Mode opener;
        std::string thrown;
    };
    // With a holder open, the storage serializer refuses each listed second open except two
    // readers, with a text that follows the opener's mode: Create gives cannot be written, Write
    // gives Failed to create docfile, Read gives Failed to open docfile. The common serializer
    // says Create docfile failed for each.
    const std::vector<Case> cases = {
        {"m.stg", storage, Persistor::Read, Persistor::Create, "string:m.stg cannot be written: " + inUse},
        {"m.stg", storage, Persistor::Write, Persistor::Create, "string:m.stg cannot be written: " + inUse},
        {"m.stg", storage, Persistor::Create, Persistor::Create, "string:m.stg cannot be written: " + inUse},
        {"m.stg", storage, Persistor::Read, Persistor::Write, "string:Failed to create docfile: m.stg: " + inUse},
        {"m.stg", storage, Persistor::Write, Persistor::Write, "string:Failed to create docfile: m.stg: " + inUse},
        {"m.stg", storage, Persistor::Write, Persistor::Read, "string:Failed to open docfile: m.stg: " + inUse},
        {"m.stg", storage, Persistor::Create, Persistor::Read, "string:Failed to open docfile: m.stg: " + inUse},
        {"m.stg", storage, Persistor::Read, Persistor::Read, ""},
        {"m.cst", common, Persistor::Read, Persistor::Create, "string:Create docfile failed: m.cst: " + inUse},
        {"m.cst", common, Persistor::Write, Persistor::Create, "string:Create docfile failed: m.cst: " + inUse},
        {"m.cst", common, Persistor::Create, Persistor::Create, "string:Create docfile failed: m.cst: " + inUse},
        {"m.cst", common, Persistor::Read, Persistor::Write, "string:Create docfile failed: m.cst: " + inUse},
        {"m.cst", common, Persistor::Write, Persistor::Write, "string:Create docfile failed: m.cst: " + inUse},
        {"m.cst", common, Persistor::Write, Persistor::Read, "string:Create docfile failed: m.cst: " + inUse},
        {"m.cst", common, Persistor::Read, Persistor::Read, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.file) + " held in mode " + std::to_string(c.holder) + ", opened in mode " +
                     std::to_string(c.opener));
        const std::string before = dir.read(c.file);
        // The holder lives to the end of the iteration, so the file is held during the second open
        // and released before the next case.
        platform::ComPtr<Serializer> holder = c.open(c.holder);
        EXPECT_EQ(thrownText([&] { platform::ComPtr<Serializer> s = c.open(c.opener); }), c.thrown);
        // The refused open must not have changed a byte of the file.
        EXPECT_TRUE(dir.read(c.file) == before);
    }
}

// An independent reader of what the storage serializer writes: Debian's python3-olefile.
TEST(StorageSerializer, OlefileReadsTheStreams)
{
    // Skipped when the interpreter is absent, or when its olefile module is missing, which the
    // script reports by exiting with 77.
    const char* python = "/usr/bin/python3";
    if (!std::filesystem::exists(python)) GTEST_SKIP() << "no /usr/bin/python3";
    TempDir dir;
    {
        ScopedCwd cwd(dir.path());
        platform::ComPtr<TestNode> parent(new TestNode(10, "p"));
        platform::ComPtr<TestNode> child(new TestNode(20, "c"));
        parent->left = child.get();
        platform::ComPtr<StorageSerializer> out(new StorageSerializer("o.stg", Persistor::Create));
        int head = 0x11223344;
        *out << head;
        out->save(parent.get());
    }
    // The script fails on structural defects of the file, then prints each stream's name and bytes
    // in hex, one line per stream, sorted by name, so the data stream comes before Table.
    const char* script = R"(
import sys
try:
    import olefile
except ImportError:
    print("python3-olefile is not installed")
    sys.exit(77)
ole = olefile.OleFileIO(sys.argv[1], raise_defects=olefile.DEFECT_INCORRECT)
for entry in sorted(ole.listdir()):
    print("/".join(entry) + " " + ole.openstream(entry).read().hex())
)";
    auto r = testing_support::runProcess(python, {"-c", script, dir / "o.stg"}, dir.path());
    if (r.exitCode == 77) GTEST_SKIP() << r.out << "(make test installs it)";
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Lowercase hex, as Python's bytes.hex() prints it.
    auto hex = [](const std::string& s) {
        std::string out;
        const char* digits = "0123456789abcdef";
        for (unsigned char c : s) out += std::string{digits[c >> 4], digits[c & 15]};
        return out;
    };
    const std::string childRecord = Bytes().record("class TestNode", "", "class TestNode2").s;
    // The direct value comes first, then the parent's value and label, the child's record, a null
    // record for the empty right pointer, and then the child's data.
    const std::string data = Bytes().u32(0x11223344).u32(10).str("p").raw(childRecord).nullRecord().u32(20).str("c").nullRecord().nullRecord().s;
    // The parent's offset is 4, just past the direct value. The child's offset adds 4 for the
    // direct value, 4 for 10, 5 for p with its length, the child's record, and the 29-byte null
    // record.
    const std::string table = Bytes()
                                  .str(kData)
                                  .u32(2)
                                  .record("class TestNode", "", "class TestNode1")
                                  .u32(4)
                                  .record("class TestNode", "", "class TestNode2")
                                  .u32(4 + 4 + 5 + static_cast<uint32_t>(childRecord.size()) + 29)
                                  .u32(2)
                                  .s;
    EXPECT_EQ(r.out, std::string(kData) + " " + hex(data) + "\nTable " + hex(table) + "\n");
}

// allocate hands out stream numbers as text, 0 then 1. The object saved through a pointer is named
// 2: its record goes to Enter, its data to stream 0, and the header holds 3. commit is not
// supported, and a reader finds one class in the table and rejects the absent name 9.
TEST(CommonSerializer, StreamsTableAndNames)
{
    TempDir dir;
    ScopedCwd cwd(dir.path());
    {
        platform::ComPtr<CommonSerializer> out(new CommonSerializer("c.cst", Persistor::Create));
        EXPECT_EQ(out->allocate(Identifier("X")), "0");
        EXPECT_EQ(out->allocate(Identifier("X")), "1");
        platform::ComPtr<TestNode> node(new TestNode(3, "n"));
        TestNode* p = node.get();
        serializePointer(*out, p);
        EXPECT_EQ(thrownText([&] { out->commit(); }), "Not implemented");
    }
    auto streams = streamsOf(dir / "c.cst");
    EXPECT_EQ(streams["Enter"], Bytes().record("class TestNode", "", "2").s);
    EXPECT_EQ(streams["Header"], Bytes().u32(3).s);
    EXPECT_EQ(streams["0"], Bytes().u32(3).str("n").nullRecord().nullRecord().s);
    EXPECT_EQ(streams["Table"], Bytes().u32(1).str("class TestNode").byte(1).u32(1).str("2").u32(0).u32(1).s);

    platform::ComPtr<CommonSerializer> in(new CommonSerializer("c.cst", Persistor::Read));
    EXPECT_EQ(in->getStreamTable().size(), 1u);
    platform::ComPtr<TestNode> absent(new TestNode);
    absent->setName("9");
    EXPECT_EQ(thrownText([&] { in->load(absent.get()); }), "Serializer: fill failed. Name not found.");
}

// A serialize that throws a std::string or a string literal, as asString selects, reaches the
// caller as fill failed either way.
TEST(CommonSerializer, TextsThrownInEitherFormBecomeFillFailed)
{
    struct Throwing : Unknown<Serializable>
    {
        bool asString = false;
        void serialize(Serializer&) override
        {
            if (asString) throw std::string("inner");
            throw "inner";
        }
    };
    TempDir dir;
    ScopedCwd cwd(dir.path());
    AssertCapture asserts;
    platform::ComPtr<CommonSerializer> out(new CommonSerializer("x.cst", Persistor::Create));
    for (bool asString : {false, true})
    {
        platform::ComPtr<Throwing> object(new Throwing);
        object->setIdentifier(Identifier("class Throwing"));
        object->asString = asString;
        EXPECT_EQ(thrownText([&] { out->save(object.get()); }), "Serializer: fill failed");
    }
}

// Reading a missing file and writing over a plain text file both fail, and neither file is created
// or changed.
TEST(CommonSerializer, ReadingNeverCreatesAFile)
{
    TempDir dir;
    ScopedCwd cwd(dir.path());
    dir.write("text.cst", "plain");
    EXPECT_EQ(thrownText([] { platform::ComPtr<CommonSerializer> s(new CommonSerializer("none.cst", Persistor::Read)); }),
              "Create docfile failed");
    EXPECT_EQ(thrownText([] { platform::ComPtr<CommonSerializer> s(new CommonSerializer("text.cst", Persistor::Write)); }),
              "Create docfile failed");
    EXPECT_FALSE(std::filesystem::exists(dir / "none.cst"));
    EXPECT_EQ(dir.read("text.cst"), "plain");
}

// Write mode: direct values and new objects go after the data already stored, so the objects of
// the first save still load after the second.
TEST(StorageSerializer, WriteModeAppendsAndEarlierObjectsStillLoad)
{
    TempDir dir;
    ScopedCwd cwd(dir.path());
    {
        platform::ComPtr<TestNode> first(new TestNode(1, "one"));
        platform::ComPtr<StorageSerializer> out(new StorageSerializer("a.stg", Persistor::Create));
        int head = 0x0A;
        *out << head;
        out->save(first.get());
    }
    {
        platform::ComPtr<TestNode> second(new TestNode(2, "two"));
        platform::ComPtr<StorageSerializer> out(new StorageSerializer("a.stg", Persistor::Write));
        int more = 0x0B;
        *out << more;
        out->save(second.get());
    }
    const std::string firstData = Bytes().u32(1).str("one").nullRecord().nullRecord().s;
    const std::string secondData = Bytes().u32(2).str("two").nullRecord().nullRecord().s;
    auto streams = streamsOf(dir / "a.stg");
    // Each session's direct value comes before its object's data: 0x0A, first, 0x0B, second.
    EXPECT_EQ(streams[kData], Bytes().u32(0x0A).raw(firstData).u32(0x0B).raw(secondData).s);
    // Offsets count those values: first starts at 4, past 0x0A, and second at 8 +
    // firstData.size(), past both values and first's data.
    EXPECT_EQ(streams["Table"], Bytes()
                                    .str(kData)
                                    .u32(2)
                                    .record("class TestNode", "", "class TestNode1")
                                    .u32(4)
                                    .record("class TestNode", "", "class TestNode2")
                                    .u32(8 + static_cast<uint32_t>(firstData.size()))
                                    .u32(2)
                                    .s);

    platform::ComPtr<StorageSerializer> in(new StorageSerializer("a.stg", Persistor::Read));
    in->setFactory(nodeFactory());
    const std::pair<const char*, int32_t> expected[] = {{"class TestNode1", 1}, {"class TestNode2", 2}};
    for (auto& [objectName, value] : expected)
    {
        SCOPED_TRACE(objectName);
        Persistable* loaded = nullptr;
        in->load(classIdentifier<TestNode>(), objectName, &loaded);
        platform::ComPtr<TestNode> node;
        node.attach(dynamic_cast<TestNode*>(loaded));
        ASSERT_TRUE(node);
        EXPECT_EQ(node->value, value);
        EXPECT_EQ(node->label, value == 1 ? "one" : "two");
    }
    int head = 0;
    *in << head;
    EXPECT_EQ(head, 0x0A);   // direct values read from the start
}

// Deferred objects are written in the order their references were first met (breadth first), so
// the same graph always gives the same bytes.
TEST(StorageSerializer, DeferredObjectsAreWrittenInTheOrderFirstMet)
{
    TempDir dir;
    ScopedCwd cwd(dir.path());
    {
        // root -> (a, b); a -> (c, null); b -> (d, c)
        platform::ComPtr<TestNode> root(new TestNode(1, "root")), a(new TestNode(2, "a")), b(new TestNode(3, "b")),
            c(new TestNode(4, "c")), d(new TestNode(5, "d"));
        root->left = a.get();
        root->right = b.get();
        a->left = c.get();
        b->left = d.get();
        b->right = c.get();
        platform::ComPtr<StorageSerializer> out(new StorageSerializer("o.stg", Persistor::Create));
        out->save(root.get());
    }
    // Names follow the order of first meeting: root 1, its children a 2 and b 3, then a's left c 4
    // before b's left d 5. c, met again through b, keeps 4.
    auto ref = [](int n) { return Bytes().record("class TestNode", "", "class TestNode" + std::to_string(n)).s; };
    const std::string data[] = {
        Bytes().u32(1).str("root").raw(ref(2)).raw(ref(3)).s, Bytes().u32(2).str("a").raw(ref(4)).nullRecord().s,
        Bytes().u32(3).str("b").raw(ref(5)).raw(ref(4)).s,    Bytes().u32(4).str("c").nullRecord().nullRecord().s,
        Bytes().u32(5).str("d").nullRecord().nullRecord().s,
    };
    Bytes table;
    table.str(kData).u32(5);
    uint32_t offset = 0;
    // Each entry's offset is the total size of the data before it, so entry 2 starts at
    // data[0].size().
    for (int n = 1; n <= 5; ++n)
    {
        table.record("class TestNode", "", "class TestNode" + std::to_string(n)).u32(offset);
        offset += static_cast<uint32_t>(data[n - 1].size());
    }
    table.u32(5);
    auto streams = streamsOf(dir / "o.stg");
    EXPECT_EQ(streams[kData], data[0] + data[1] + data[2] + data[3] + data[4]);
    EXPECT_EQ(streams["Table"], table.s);
}

// A table that ends early is reported with the file's name when the store opens, instead of
// surfacing later as "Record not found"; a complete or a new (empty) table says nothing. A writer
// of a table that lost only its name counter names new objects past every name the table holds; one
// whose entries are lost cannot tell which names are kept and is refused, the store left as it was.
TEST(StorageSerializer, DamagedTableIsReportedWhenTheStoreOpens)
{
    TempDir dir;
    ScopedCwd cwd(dir.path());
    {
        platform::ComPtr<TestNode> first(new TestNode(1, "one")), second(new TestNode(2, "two"));
        platform::ComPtr<StorageSerializer> out(new StorageSerializer("whole.stg", Persistor::Create));
        out->save(first.get());
        out->save(second.get());
    }
    auto streams = streamsOf(dir / "whole.stg");
    const std::string table = streams["Table"];
    // 25 bytes of version string and 4 of entry count give 29. Adding the first entry's record and
    // its 4-byte offset gives where the second entry starts, so firstEntry + 7 falls inside it.
    const size_t firstEntry = 29 + Bytes().record("class TestNode", "", "class TestNode1").s.size() + 4;
    const std::string refused = "string:cut.stg cannot be written: damaged table";
    struct Case
    {
        const char* name;
        size_t length;
        bool reported;
        std::string written;   // the name a new object gets, or what the writer's open throws
        bool keptFound;        // the objects kept load by their names afterwards
    };
    // An empty table counts as new: the writer starts again at TestNode1, and the kept objects
    // cannot be found. A cut that loses only the counter, wholly or in part, still leads to
    // TestNode3.
    const std::vector<Case> cases = {
        {"whole", table.size(), false, "class TestNode3", true},
        {"empty", 0, false, "class TestNode1", false},
        {"inside the version's length", 2, true, refused, false},
        {"inside the version", 10, true, refused, false},
        {"before the entry count", 25, true, refused, false},
        {"after the entry count", 29, true, refused, false},
        {"inside the second entry", firstEntry + 7, true, refused, false},
        {"10 bytes cut", table.size() - 10, true, refused, false},
        {"without the name counter", table.size() - 4, true, "class TestNode3", true},
        {"inside the name counter", table.size() - 1, true, "class TestNode3", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Every case starts from the whole streams and changes only the table.
        auto cut = streams;
        cut["Table"] = table.substr(0, c.length);
        makeStore(dir / "cut.stg", cut);
        const std::string reported = c.reported ? "StorageSerializer: damaged table in cut.stg: Read from stream failed\n" : "";
        {
            DPrintCapture out;
            platform::ComPtr<StorageSerializer> in;
            // Opening for reading never throws here; the damage is only printed.
            EXPECT_EQ(thrownText([&] { in = new StorageSerializer("cut.stg", Persistor::Read); }), "");
            EXPECT_EQ(out.text(), reported);
        }

        platform::ComPtr<TestNode> added(new TestNode(3, "three"));
        std::string addedName;
        {
            DPrintCapture out;
            platform::ComPtr<StorageSerializer> writer;
            const std::string thrown = thrownText([&] {
                writer = new StorageSerializer("cut.stg", Persistor::Write);
                writer->save(added.get());
                addedName = added->getName();
                writer->close();
            });
            EXPECT_EQ(out.text(), reported);
            EXPECT_EQ(thrown.empty() ? addedName : thrown, c.written);
        }
        const auto after = streamsOf(dir / "cut.stg");
        // No name means the writer's open was refused, and the file must be exactly as makeStore
        // wrote it.
        if (addedName.empty())
        {
            EXPECT_EQ(after, cut);
            continue;
        }
        // appended: the data kept is where it was
        EXPECT_EQ(after.at(kData).substr(0, streams[kData].size()), streams[kData]);
        EXPECT_GT(after.at(kData).size(), streams[kData].size());
        platform::ComPtr<StorageSerializer> in(new StorageSerializer("cut.stg", Persistor::Read));
        std::vector<std::pair<std::string, int32_t>> stored;
        if (c.keptFound) stored = {{"class TestNode1", 1}, {"class TestNode2", 2}};
        if (!addedName.empty()) stored.emplace_back(addedName, 3);
        for (const auto& [name, value] : stored)
        {
            platform::ComPtr<TestNode> byName(new TestNode);
            byName->setName(name);
            EXPECT_EQ(thrownText([&] { in->load(byName.get()); }), "") << name;
            EXPECT_EQ(byName->value, value) << name;
        }
    }
}

// New names go on past the counter, or past every name of a table that lost it, pass over the names
// the store holds and stop before the last number: a counter never hands out or wraps round to a
// kept name, which would refuse every new object as a duplicate.
TEST(StorageSerializer, NewNamesNeverTakeKeptOnes)
{
    TempDir dir;
    ScopedCwd cwd(dir.path());
    const std::string data = Bytes().u32(1).str("kept").nullRecord().nullRecord().s;
    const std::string noneLeft = "Serializer: no free number left";
    struct Case
    {
        const char* name;
        const char* keptName;
        std::optional<uint32_t> counter;   // none: the table lost it
        std::vector<std::string> saved;    // the names of two new objects, or what saving throws
    };
    // With counter 4294967293, the first new name takes 4294967294, and the next would be the
    // largest uint32_t, which is never handed out. With TestNode2 kept and counter 1, 2 is passed
    // over for 3 and then 4.
    const std::vector<Case> cases = {
        {"last name kept, counter lost", "class TestNode4294967295", std::nullopt, {noneLeft, noneLeft}},
        {"name before the last kept, counter lost", "class TestNode4294967294", std::nullopt, {noneLeft, noneLeft}},
        {"counter at the last name", "class TestNode1", 4294967295u, {noneLeft, noneLeft}},
        {"counter one before", "class TestNode1", 4294967293u, {"class TestNode4294967294", noneLeft}},
        {"a name a caller gave ahead of the counter", "class TestNode2", 1u, {"class TestNode3", "class TestNode4"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Bytes table;
        table.str(kData).u32(1).record("class TestNode", "", c.keptName).u32(0);
        // A case with no counter leaves the table ending right after its entry.
        if (c.counter) table.u32(*c.counter);
        makeStore(dir / "n.stg", {{"Table", table.s}, {kData, data}});
        std::vector<std::string> saved;
        {
            DPrintCapture out;
            platform::ComPtr<StorageSerializer> writer(new StorageSerializer("n.stg", Persistor::Write));
            for (int i = 0; i < 2; ++i)
            {
                platform::ComPtr<TestNode> added(new TestNode(2, "new"));
                const std::string thrown = thrownText([&] { writer->save(added.get()); });
                saved.push_back(thrown.empty() ? added->getName() : thrown);
            }
            // Closing succeeds even when both saves were refused.
            EXPECT_EQ(thrownText([&] { writer->close(); }), "");
        }
        EXPECT_EQ(saved, c.saved);
        platform::ComPtr<StorageSerializer> in(new StorageSerializer("n.stg", Persistor::Read));
        platform::ComPtr<TestNode> kept(new TestNode);
        kept->setName(c.keptName);
        // The kept record still loads, with value 1.
        EXPECT_EQ(thrownText([&] { in->load(kept.get()); }), "");
        EXPECT_EQ(kept->value, 1);
    }
}

// A table that ends early is reported with the file's name; so is a damaged allocation counter. A
// writer gives a new object a name past every name the table holds and a stream past every number
// the table and the store hold, whatever the counters say; one whose table lost entries cannot tell
// which names are kept and is refused, the store left as it was.
TEST(CommonSerializer, DamagedTableAndHeaderAreReported)
{
    TempDir dir;
    ScopedCwd cwd(dir.path());
    {
        platform::ComPtr<TestNode> first(new TestNode(1, "one")), second(new TestNode(2, "two"));
        platform::ComPtr<CommonSerializer> out(new CommonSerializer("whole.cst", Persistor::Create));
        // Two pointers give two objects, named 0 and 1, each with a stream of its own.
        TestNode* p = first.get();
        serializePointer(*out, p);
        p = second.get();
        serializePointer(*out, p);
    }
    auto streams = streamsOf(dir / "whole.cst");
    const std::string table = streams["Table"];
    const std::string damaged = "CommonSerializer: damaged table in cut.cst: Read from stream failed\n";
    const std::string refused = "string:cut.cst cannot be written: damaged table";
    struct Case
    {
        const char* name;
        std::string stream;
        size_t length;
        std::string reported;   // by a writer; a reader reads no header
        std::string written;    // the name a new object gets, or what the writer's open throws
        bool keptFound;         // the objects kept load by their names afterwards
    };
    // Each case that writes gives the new object the name 2, past 0 and 1, even with an empty
    // table, a lost counter or a damaged header. Only lost entries make the writer refuse.
    const std::vector<Case> cases = {
        {"whole table", "Table", table.size(), "", "2", true},
        {"empty table", "Table", 0, "", "2", false},
        {"inside the entry count", "Table", 3, damaged, refused, false},
        {"inside the class name", "Table", 10, damaged, refused, false},
        {"inside the second name", "Table", table.size() - 9, damaged, refused, false},
        {"10 bytes cut", "Table", table.size() - 10, damaged, refused, false},
        {"without the stream counter", "Table", table.size() - 4, damaged, "2", true},
        {"whole header", "Header", 4, "", "2", true},
        {"empty header", "Header", 0, "", "2", true},
        {"inside the header", "Header", 2, "CommonSerializer: damaged header in cut.cst: Read from stream failed\n", "2", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto cut = streams;
        // Only one stream, Table or Header, is cut in each case.
        cut[c.stream] = cut[c.stream].substr(0, c.length);
        makeStore(dir / "cut.cst", cut);
        {
            DPrintCapture out;
            platform::ComPtr<CommonSerializer> in;
            EXPECT_EQ(thrownText([&] { in = new CommonSerializer("cut.cst", Persistor::Read); }), "");
            EXPECT_EQ(out.text(), c.stream == "Table" ? c.reported : "");
        }

        platform::ComPtr<TestNode> added(new TestNode(3, "three"));
        std::string addedName;
        {
            DPrintCapture out;
            platform::ComPtr<CommonSerializer> writer;
            const std::string thrown = thrownText([&] {
                writer = new CommonSerializer("cut.cst", Persistor::Write);
                TestNode* p = added.get();
                serializePointer(*writer, p);
                addedName = added->getName();
                writer->close();
            });
            EXPECT_EQ(out.text(), c.reported);
            EXPECT_EQ(thrown.empty() ? addedName : thrown, c.written);
        }
        auto after = streamsOf(dir / "cut.cst");
        if (addedName.empty())
        {
            EXPECT_EQ(after, cut);
            continue;
        }
        // a stream of its own: the kept ones are as they were
        EXPECT_EQ(after["0"], streams["0"]);
        EXPECT_EQ(after["1"], streams["1"]);
        platform::ComPtr<CommonSerializer> in(new CommonSerializer("cut.cst", Persistor::Read));
        in->setFactory(nodeFactory());
        // The new name maps to stream 2, past the numbers the kept streams use.
        EXPECT_EQ(in->getStreamTable().at(classIdentifier<TestNode>()).at(addedName), 2u);
        EXPECT_EQ(after["2"], Bytes().u32(3).str("three").nullRecord().nullRecord().s);
        std::vector<std::pair<std::string, int32_t>> stored = {{addedName, 3}};
        // The kept objects load by the names 0 and 1 only when the table entries survived.
        if (c.keptFound) stored.insert(stored.begin(), {{"0", 1}, {"1", 2}});
        for (const auto& [name, value] : stored)
        {
            Persistable* got = nullptr;
            EXPECT_EQ(thrownText([&] { in->load(classIdentifier<TestNode>(), name, &got); }), "") << name;
            platform::ComPtr<TestNode> loaded;
            loaded.attach(dynamic_cast<TestNode*>(got));
            EXPECT_EQ(loaded ? loaded->value : -1, value) << name;
        }
    }
}

// Write mode: values written directly go after the entry stream's end, so the records of the first
// save are still read first, and both objects load.
TEST(CommonSerializer, WriteModeAppendsToTheEntryAndEarlierObjectsStillLoad)
{
    TempDir dir;
    ScopedCwd cwd(dir.path());
    // Two sessions, Create then Write, each save one object through a pointer. Enter gets both
    // records in order, and each object gets its own stream.
    const std::pair<int32_t, const char*> saved[] = {{3, "one"}, {4, "two"}};
    for (int i = 0; i < 2; ++i)
    {
        platform::ComPtr<TestNode> node(new TestNode(saved[i].first, saved[i].second));
        platform::ComPtr<CommonSerializer> out(new CommonSerializer("w.cst", i == 0 ? Persistor::Create : Persistor::Write));
        TestNode* p = node.get();
        serializePointer(*out, p);
    }
    auto streams = streamsOf(dir / "w.cst");
    EXPECT_EQ(streams["Enter"], Bytes().record("class TestNode", "", "0").record("class TestNode", "", "1").s);
    EXPECT_EQ(streams["0"], Bytes().u32(3).str("one").nullRecord().nullRecord().s);
    EXPECT_EQ(streams["1"], Bytes().u32(4).str("two").nullRecord().nullRecord().s);

    platform::ComPtr<CommonSerializer> in(new CommonSerializer("w.cst", Persistor::Read));
    in->setFactory(nodeFactory());
    for (auto& [value, label] : saved)
    {
        SCOPED_TRACE(label);
        TestNode* p = nullptr;
        // Reading pointers in turn follows Enter from its start, so the first save's object comes
        // back first.
        serializePointer(*in, p);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->value, value);
        EXPECT_EQ(p->label, label);
    }
}

namespace
{
// A storage whose streams can neither be opened nor created: every call fails with one code.
class RefusingStorage : public IStorage
{
public:
    explicit RefusingStorage(HRESULT code) : code_(code) {}
    HRESULT QueryInterface(REFIID, void** out) override
    {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The count starts at 0, so the first AddRef makes 1, and the Release that brings it back to 0
    // deletes the object.
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override
    {
        ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT CreateStream(const OLECHAR*, DWORD, DWORD, DWORD, IStream** out) override { return refuse(out); }
    HRESULT OpenStream(const OLECHAR*, void*, DWORD, DWORD, IStream** out) override { return refuse(out); }
    HRESULT CreateStorage(const OLECHAR*, DWORD, DWORD, DWORD, IStorage**) override { return code_; }
    HRESULT OpenStorage(const OLECHAR*, IStorage*, DWORD, SNB, DWORD, IStorage**) override { return code_; }
    HRESULT CopyTo(DWORD, const IID*, SNB, IStorage*) override { return code_; }
    HRESULT MoveElementTo(const OLECHAR*, IStorage*, const OLECHAR*, DWORD) override { return code_; }
    HRESULT Commit(DWORD) override { return code_; }
    HRESULT Revert() override { return code_; }
    HRESULT EnumElements(DWORD, void*, DWORD, IEnumSTATSTG**) override { return code_; }
    HRESULT DestroyElement(const OLECHAR*) override { return code_; }
    HRESULT RenameElement(const OLECHAR*, const OLECHAR*) override { return code_; }
    HRESULT SetElementTimes(const OLECHAR*, const FILETIME*, const FILETIME*, const FILETIME*) override { return code_; }
    HRESULT SetClass(REFCLSID) override { return code_; }
    HRESULT SetStateBits(DWORD, DWORD) override { return code_; }
    HRESULT Stat(STATSTG*, DWORD) override { return code_; }

private:
    // Nulls the out stream before failing, which the test checks after each call.
    HRESULT refuse(IStream** out)
    {
        *out = nullptr;
        return code_;
    }
    HRESULT code_;
    ULONG refs_ = 0;
};

// Brings CommonSerializer's openStream into reach of the test, over a given storage opened in Read
// mode.
class StreamOpener : public CommonSerializer
{
public:
    explicit StreamOpener(IStorage* storage) : CommonSerializer(storage, nullptr, "refusing", Persistor::Read) {}
    using CommonSerializer::openStream;
};
} // namespace

TEST(CommonSerializer, OpenStreamNamesTheStorageError)
{
    struct Case
    {
        HRESULT code;
        const char* text;
    };
    // Codes with no text of their own fall back to Create file failed.
    const std::vector<Case> cases = {
        {STG_E_INVALIDFUNCTION,
         "The specified combination of grfMode flags is not supported. For example, if this method is called without the STGM_SHARE_EXCLUSIVE flag. "},
        {STG_E_TOOMANYOPENFILES, "The stream was not created because there are too many open files. "},
        {STG_E_ACCESSDENIED, "Insufficient permissions to create stream. "},
        {STG_E_INSUFFICIENTMEMORY, "The stream was not created due to a lack of memory. "},
        {STG_E_INVALIDPOINTER, "The pointer specified for the stream object was invalid. "},
        {STG_E_FILEALREADYEXISTS,
         "The name specified for the stream already exists in the storage object and the grfmode flag includes the flag STGM_FAILIFTHERE. "},
        {STG_E_INVALIDPARAMETER, "One of the parameters was invalid. "},
        {STG_E_INVALIDNAME, "Invalid value for pwcsName. "},
        {STG_E_INVALIDFLAG, "The value specified for the grfMode flag is not a valid STGM enumeration value. "},
        {STG_E_REVERTED, "The storage object has been invalidated by a revert operation above it in the transaction tree. "},
        {STG_E_FILENOTFOUND, "Create file failed"},
        {STG_E_MEDIUMFULL, "Create file failed"},
        {E_FAIL, "Create file failed"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        platform::ComPtr<StreamOpener> opener(new StreamOpener(new RefusingStorage(c.code)));
        // Each mode gets the same text, and the out stream stays null.
        for (Persistor::Mode mode : {Persistor::Create, Persistor::Read, Persistor::Write})
        {
            IStream* out = nullptr;
            EXPECT_EQ(thrownText([&] { opener->openStream(mode, "0", &out); }), c.text);
            EXPECT_EQ(out, nullptr);
        }
    }
}

// A reference into another store loads inside the reference. A store that refers to itself that
// way cannot be opened twice; a chain of stores deeper than the nesting bound is refused cleanly.
TEST(StorageSerializer, EndlessHopsBetweenStoresAreRefused)
{
    TempDir dir;
    ScopedCwd cwd(dir.path());
    ScopedPersistors persistors;
    // Stores s0 to s(maxNesting + 5). Each holds one object n whose left pointer refers to n in
    // the next store; s0 refers to itself, and the last refers to none.
    const int stores = detail::maxNesting + 5;
    for (int i = 0; i <= stores; ++i)
    {
        const std::string name = "s" + std::to_string(i);
        const std::string next = i == 0 ? name : "s" + std::to_string(i + 1);   // s0 refers to itself
        // Each store is listed under its own name, so a record naming it resolves to its file.
        persistors->add(name, defaultPersistorIdentifier(), name + ".stg", false);
        Bytes data;
        data.u32(i).str("");
        // The data is value i, an empty label, the left record, and a null right record appended
        // below.
        if (i < stores)
            data.record("class TestNode", next, "n");
        else
            data.nullRecord();
        makeStore(dir / (name + ".stg"),
                  {{"Table", Bytes().str(kData).u32(1).record("class TestNode", "", "n").u32(0).u32(1).s},
                   {kData, data.nullRecord().s}});
    }
    // s0 names its own file: the reader that has it open reads the reference, as one to itself
    const std::pair<const char*, std::string> cases[] = {
        {"s0.stg", ""},
        {"s1.stg", "Serializer: nesting too deep"},
    };
    for (auto& [file, thrown] : cases)
    {
        SCOPED_TRACE(file);
        platform::ComPtr<StorageSerializer> in(new StorageSerializer(file, Persistor::Read));
        in->setFactory(nodeFactory());
        Persistable* got = nullptr;
        EXPECT_EQ(thrownText([&] { in->load(classIdentifier<TestNode>(), "n", &got); }), thrown);
        platform::ComPtr<TestNode> loaded;
        loaded.attach(dynamic_cast<TestNode*>(got));
        // For s0 the loaded object is its own left. For s1 the load fails and returns no object.
        EXPECT_EQ(loaded.get(), thrown.empty() ? loaded->left : nullptr);
    }
}

namespace
{
// A list held by value: each node reads its next one in place, before it goes on.
class ValueNode : public Unknown<Serializable>
{
public:
    ValueNode();
    // A next node missing when loading is created first, so a fresh head can read a whole list.
    void serialize(Serializer& s) override
    {
        s << value << hasNext;
        if (!hasNext) return;
        if (s.isLoading() && !next) next = new ValueNode;
        s << *next;
    }
    int32_t value = 0;
    bool hasNext = false;
    platform::ComPtr<ValueNode> next;
};

// A list whose node saves its next one from inside its serialize, and loads it there by name.
class SavedNode : public Unknown<Serializable>
{
public:
    SavedNode();
    // nextName is written before the nested save, so the reader learns which record to load from
    // inside this load.
    void serialize(Serializer& s) override
    {
        s << value << hasNext;
        if (!hasNext) return;
        serializeString(s, nextName);
        if (s.isLoading())
        {
            next = new SavedNode;
            next->setName(nextName);
            s.load(next.get());
        }
        else
        {
            s.save(next.get());
        }
    }
    int32_t value = 0;
    bool hasNext = false;
    std::string nextName;
    platform::ComPtr<SavedNode> next;
};
} // namespace

BRASTEL_CLASS_NAME(ValueNode, "class ValueNode");
BRASTEL_CLASS_NAME(SavedNode, "class SavedNode");

namespace
{
ValueNode::ValueNode()
{
    setIdentifier(classIdentifier<ValueNode>());
}

SavedNode::SavedNode()
{
    setIdentifier(classIdentifier<SavedNode>());
}

// Builds length nodes whose values run 0, 1, ..., length - 1, each except the last flagged as
// having a next one.
platform::ComPtr<ValueNode> valueList(int length)
{
    platform::ComPtr<ValueNode> head(new ValueNode);
    ValueNode* at = head.get();
    for (int i = 1; i < length; ++i)
    {
        at->hasNext = true;
        at->next = new ValueNode;
        at = at->next.get();
        at->value = i;
    }
    return head;
}

// Counts nodes while each value equals its position; a wrong value gives -1. The comma step
// advances and counts together, so a list 0, 1, 2 gives 3.
int valueListLength(ValueNode* head)
{
    int n = 0;
    for (ValueNode* at = head; at; at = at->hasNext ? at->next.get() : nullptr, ++n)
        if (at->value != n) return -1;
    return n;
}
} // namespace

// By-value members load inside their reader, so their nesting is bounded; the writer refuses a
// nesting the reader would refuse, and a deeper stored one is refused cleanly.
TEST(StorageSerializer, ByValueNestingIsBoundedAlikeOnSavingAndLoading)
{
    TempDir dir;
    ScopedCwd cwd(dir.path());
    const int longest = detail::maxNesting + 1;   // the top-level object is no member
    {
        // A list of maxNesting + 1 nodes saves and loads by value. One more node is refused at
        // commit, when the by-value data is written.
        platform::ComPtr<ValueNode> head = valueList(longest);
        platform::ComPtr<StorageSerializer> out(new StorageSerializer("values.stg", Persistor::Create));
        *out << *head;
        EXPECT_EQ(thrownText([&] { out->commit(); }), "");
    }
    {
        platform::ComPtr<StorageSerializer> in(new StorageSerializer("values.stg", Persistor::Read));
        platform::ComPtr<ValueNode> head(new ValueNode);
        EXPECT_EQ(thrownText([&] { *in << *head; }), "");
        EXPECT_EQ(valueListLength(head.get()), longest);
    }
    {
        platform::ComPtr<ValueNode> head = valueList(longest + 1);
        platform::ComPtr<StorageSerializer> out(new StorageSerializer("deeper.stg", Persistor::Create));
        *out << *head;
        EXPECT_EQ(thrownText([&] { out->commit(); }), "Serializer: nesting too deep");
    }

    // stored deeper than the bound
    const int stored = detail::maxNesting + 5;
    auto name = [](int i) { return "v" + std::to_string(i); };
    Bytes data, table;
    data.record("class ValueNode", "", name(0));
    table.str(kData).u32(stored);
    for (int i = 0; i < stored; ++i)
    {
        // Each entry's offset is the data size before that node's value. The data opens with v0's
        // record, so v0 does not start at 0.
        table.record("class ValueNode", "", name(i)).u32(static_cast<uint32_t>(data.s.size()));
        // After its value, each node writes a one-byte flag and then, if it has a next node, that
        // node's record.
        data.u32(i).byte(i + 1 < stored);
        if (i + 1 < stored) data.record("class ValueNode", "", name(i + 1));
    }
    // The name counter is 0.
    makeStore(dir / "deep.stg", {{"Table", table.u32(0).s}, {kData, data.s}});
    platform::ComPtr<StorageSerializer> in(new StorageSerializer("deep.stg", Persistor::Read));
    platform::ComPtr<ValueNode> head(new ValueNode);
    EXPECT_EQ(thrownText([&] { *in << *head; }), "Serializer: nesting too deep");
}

// A save made inside an object's serialize is written after that object's data and loaded inside
// its load, as a by-value member: its nesting is bounded alike, and a store whose object loads
// itself by name is refused cleanly.
TEST(StorageSerializer, SavesInsideASaveAreBoundedAlikeOnSavingAndLoading)
{
    TempDir dir;
    ScopedCwd cwd(dir.path());
    // Built from the tail, so each node can take the name of the one after it.
    auto savedList = [](int length) {
        std::vector<platform::ComPtr<SavedNode>> nodes(length);
        for (int i = length - 1; i >= 0; --i)
        {
            nodes[i] = new SavedNode;
            nodes[i]->value = i;
            nodes[i]->setName("v" + std::to_string(i));
            if (i + 1 == length) continue;
            nodes[i]->hasNext = true;
            nodes[i]->nextName = nodes[i + 1]->getName();
            nodes[i]->next = nodes[i + 1];
        }
        return nodes[0];
    };
    const int longest = detail::maxNesting + 1;   // the saved object is no nested one
    for (int length : {longest, longest + 1})
    {
        SCOPED_TRACE(length);
        platform::ComPtr<SavedNode> head = savedList(length);
        platform::ComPtr<StorageSerializer> out(new StorageSerializer("saved.stg", Persistor::Create));
        const std::string thrown = thrownText([&] { out->save(head.get()); });
        EXPECT_EQ(thrown, length == longest ? "" : "Serializer: nesting too deep");
        // Closing works even after a save refused for depth.
        EXPECT_EQ(thrownText([&] { out->close(); }), "");
        if (!thrown.empty()) continue;
        platform::ComPtr<StorageSerializer> in(new StorageSerializer("saved.stg", Persistor::Read));
        platform::ComPtr<SavedNode> read(new SavedNode);
        read->setName("v0");
        EXPECT_EQ(thrownText([&] { in->load(read.get()); }), "");
        int n = 0;
        for (SavedNode* at = read.get(); at && at->value == n; at = at->next.get()) ++n;
        EXPECT_EQ(n, length);
    }

    // v0 loads v0 again
    Bytes data, table;
    // v0's data says it has a next node named v0, so loading v0 loads itself again until the
    // nesting bound stops it.
    data.u32(0).byte(1).str("v0");
    table.str(kData).u32(1).record("class SavedNode", "", "v0").u32(0).u32(0);
    makeStore(dir / "self.stg", {{"Table", table.s}, {kData, data.s}});
    platform::ComPtr<StorageSerializer> in(new StorageSerializer("self.stg", Persistor::Read));
    platform::ComPtr<SavedNode> read(new SavedNode);
    read->setName("v0");
    EXPECT_EQ(thrownText([&] { in->load(read.get()); }), "Serializer: nesting too deep");
}
