// The storage serializer: table and data stream bytes, names, versions, other persistors, and
// what it does with missing and foreign files.
#include "PersistTestSupport.h"

#include "AssertCapture.h"
#include "common/include/Serializer/CommonSerializer.h"
#include "common/include/Serializer/StorageSerializer.h"
#include "platform/ole/storage.h"
#include "tools/testing/RunProcess.h"
#include "tools/testing/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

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
    if (FAILED(StgOpenStorage(wide(path).c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, &root))) return out;
    platform::ComPtr<IEnumSTATSTG> items;
    root->EnumElements(0, nullptr, 0, &items);
    STATSTG st;
    ULONG got = 0;
    while (items->Next(1, &st, &got) == S_OK && got == 1)
    {
        std::string name(st.pwcsName, st.pwcsName + std::char_traits<char16_t>::length(st.pwcsName));
        CoTaskMemFree(st.pwcsName);
        platform::ComPtr<IStream> s;
        root->OpenStream(wide(name).c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &s);
        std::string bytes;
        char buf[512];
        ULONG n = 0;
        while (SUCCEEDED(s->Read(buf, sizeof buf, &n)) && n > 0) bytes.append(buf, n);
        out[name] = bytes;
    }
    return out;
}

const char* const kData = "StorageSerializer v.3";

// Writes the streams of a new compound file.
void makeStore(const std::string& path, const std::map<std::string, std::string>& streams)
{
    platform::ComPtr<IStorage> root;
    ASSERT_EQ(StgCreateDocfile(wide(path).c_str(), STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_CREATE, 0, &root), S_OK);
    for (auto& [name, bytes] : streams)
    {
        platform::ComPtr<IStream> s;
        ASSERT_EQ(root->CreateStream(wide(name).c_str(), STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, &s), S_OK);
        ULONG n = 0;
        s->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &n);
    }
    ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
}
} // namespace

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
        parent->left = parent->right = child.get();
        platform::ComPtr<StorageSerializer> out(new StorageSerializer("t.stg", Persistor::Create));
        out->save(parent.get());
        EXPECT_EQ(parent->getName(), "class TestNode1");
    }
    const std::string child = Bytes().record("class TestNode", "", "class TestNode2").s;
    const std::string parentData = Bytes().u32(10).str("p").raw(child).raw(child).s;
    const std::string childData = Bytes().u32(20).str("c").nullRecord().nullRecord().s;
    auto streams = streamsOf(dir / "t.stg");
    // the child's data once, after the parent's; its record twice
    EXPECT_EQ(streams[kData], parentData + childData);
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
        again->setName("class TestNode1");
        AssertCapture asserts;
        EXPECT_EQ(thrownText([&] { out->save(again.get()); }), "Record duplication detected");
        EXPECT_EQ(asserts.count(), 1u);
    }
    platform::ComPtr<StorageSerializer> in(new StorageSerializer("n.stg", Persistor::Read));
    EXPECT_EQ(in->getOffsetTable().size(), 2u);
    platform::ComPtr<TestNode> byName(new TestNode);
    byName->setName("class TestNode2");
    in->load(byName.get());
    EXPECT_EQ(byName->value, 2);
    EXPECT_EQ(byName->label, "two");
}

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
    persistors->add("other", defaultPersistorIdentifier(), "other.stg", false);
    {
        platform::ComPtr<Persistor> other;
        persistors->query(&other, "other", Persistor::Create);
        ASSERT_TRUE(other);
        platform::ComPtr<TestNode> child(new TestNode(5, "child"));
        child->setPersistor(other.get());
        platform::ComPtr<TestNode> parent(new TestNode(6, "parent"));
        parent->left = parent->right = child.get();
        platform::ComPtr<StorageSerializer> out(new StorageSerializer("main.stg", Persistor::Create));
        out->save(parent.get());
        out->close();
        other->close();
    }
    auto mainStreams = streamsOf(dir / "main.stg");
    const std::string childRecord = Bytes().record("class TestNode", "other", "class TestNode1").s;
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
        EXPECT_NE(parent->left, parent->right);  // loaded anew for each reference
        EXPECT_EQ(parent->left->label, "child");
        EXPECT_EQ(parent->right->value, 5);
        EXPECT_EQ(parent->left->getPersistor(), nullptr);  // never left on a destroyed persistor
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

TEST(StorageSerializer, VersionAndMissingTable)
{
    TempDir dir;
    ScopedCwd cwd(dir.path());
    makeStore(dir / "v4.stg", {{"Table", Bytes().str("StorageSerializer v.4").u32(0).u32(0).s}});
    makeStore(dir / "bare.stg", {{"other", "x"}});
    makeStore(dir / "short.stg", {{"Table", "\x15\0"}});
    EXPECT_EQ(thrownText([] { platform::ComPtr<StorageSerializer> s(new StorageSerializer("v4.stg", Persistor::Read)); }),
              "string:New version of docfile detected: v4.stg");
    EXPECT_EQ(thrownText([] { platform::ComPtr<StorageSerializer> s(new StorageSerializer("v4.stg", Persistor::Write)); }),
              "string:New version of docfile detected: v4.stg");
    EXPECT_EQ(streamsOf(dir / "v4.stg").at("Table"), Bytes().str("StorageSerializer v.4").u32(0).u32(0).s);
    EXPECT_EQ(thrownText([] { platform::ComPtr<StorageSerializer> s(new StorageSerializer("bare.stg", Persistor::Write)); }), "");
    EXPECT_EQ(thrownText([] { platform::ComPtr<StorageSerializer> s(new StorageSerializer("short.stg", Persistor::Write)); }), "");
}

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
        if (c.after == "-")
            EXPECT_FALSE(std::filesystem::exists(dir / c.file));
        else
            EXPECT_EQ(dir.read(c.file), c.after);
    }
    // writing makes a missing store
    EXPECT_EQ(thrownText([] { platform::ComPtr<StorageSerializer> s(new StorageSerializer("made.stg", Persistor::Write)); }), "");
    EXPECT_EQ(streamsOf(dir / "made.stg").count("Table"), 1u);
}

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

// An independent reader of what the storage serializer writes: Debian's python3-olefile.
TEST(StorageSerializer, OlefileReadsTheStreams)
{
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
    auto hex = [](const std::string& s) {
        std::string out;
        const char* digits = "0123456789abcdef";
        for (unsigned char c : s) out += std::string{digits[c >> 4], digits[c & 15]};
        return out;
    };
    const std::string childRecord = Bytes().record("class TestNode", "", "class TestNode2").s;
    const std::string data = Bytes().u32(0x11223344).u32(10).str("p").raw(childRecord).nullRecord().u32(20).str("c").nullRecord().nullRecord().s;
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
