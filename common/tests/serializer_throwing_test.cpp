// Objects whose serialize throws midway: a save or load that fails leaves the serializer as it was,
// so that the same call fails alike, and succeeds once the object stops throwing.
#include "PersistTestSupport.h"

#include "AssertCapture.h"
#include "common/include/Serializer/CommonSerializer.h"
#include "common/include/Serializer/StorageSerializer.h"
#include "tools/testing/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

using namespace persist_test;
using testing_support::ScopedCwd;
using testing_support::TempDir;

namespace
{
// Throws after its value while `failing` is set; its child is written after that. Throws after
// its child while `failingLate` is set.
class ThrowingNode : public Unknown<Serializable>
{
public:
    ThrowingNode();
    // The same method runs for saving and for loading, so value has already gone through the
    // serializer when either flag makes it throw. The tests check that those written or read bytes
    // are undone. What thrownText returns for these throws is compared against the thrown text.
    void serialize(Serializer& s) override
    {
        s << value;
        // Thrown before the child pointer is reached, so the child is neither written nor read on
        // this try.
        if (failing) throw "thrown midway";
        serializePointer(s, child);
        // Thrown only after the child has gone through, so a save has already handed the child
        // over when it fails.
        if (failingLate) throw "thrown late";
    }
    // Both flags are static, so they also act on ThrowingNode objects that a reader's factory
    // creates during a load, not only on the ones a test makes.
    static inline bool failing = false;
    static inline bool failingLate = false;
    int32_t value = 0;
    // Not owned: each test keeps the TestNode alive in its own ComPtr while it is written.
    TestNode* child = nullptr;
};
} // namespace

BRASTEL_CLASS_NAME(ThrowingNode, "class ThrowingNode");

namespace
{
// Stamps every instance with the identifier that the tests later pass to load, so a saved
// ThrowingNode can be found and recreated by that identifier.
ThrowingNode::ThrowingNode()
{
    setIdentifier(classIdentifier<ThrowingNode>());
}

// Each reader gets this manager, so it can create ThrowingNode objects on top of whatever
// nodeFactory() already makes.
platform::ComPtr<FactoryManager> factory()
{
    platform::ComPtr<FactoryManager> manager = nodeFactory();
    manager->addFactory(new StandardFactory<ThrowingNode>());
    return manager;
}

// Sets at most one of the two flags: FailingScope(true) sets failing, FailingScope(true, true)
// sets only failingLate, and FailingScope(false) clears both. The destructor clears both even when
// a failed EXPECT or an exception leaves the block, so the steps after the scope run without
// throwing.
struct FailingScope
{
    explicit FailingScope(bool on, bool late = false)
    {
        ThrowingNode::failing = on && !late;
        ThrowingNode::failingLate = on && late;
    }
    ~FailingScope() { ThrowingNode::failing = ThrowingNode::failingLate = false; }
};

// Rewinds first, so the whole stream is returned wherever the writer left the position. It then
// reads 512-byte chunks until Read fails or returns nothing, which leaves the position at the end.
std::string streamBytes(IStream* stream)
{
    LARGE_INTEGER zero{};
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    std::string all;
    char chunk[512];
    ULONG got = 0;
    while (SUCCEEDED(stream->Read(chunk, sizeof chunk, &got)) && got > 0) all.append(chunk, got);
    return all;
}

// Reads the whole file in binary, so byte-for-byte comparisons see every byte. A file that cannot
// be opened gives an empty string.
std::string fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
} // namespace

TEST(SerializerThrowing, AThrowingSaveCanBeMadeAgain)
{
    TempDir dir;
    ScopedCwd cwd(dir.path());
    // Runs the same steps once against a StorageSerializer on t.stg and once against a
    // CommonSerializer on t.cst.
    for (bool file : {true, false})
    {
        SCOPED_TRACE(file ? "storage" : "common");
        const std::string path = file ? "t.stg" : "t.cst";
        // Opening the same path in both modes lets the reader below see exactly what the writer
        // stored.
        auto make = [&](Persistor::Mode mode) {
            return file ? platform::ComPtr<Serializer>(new StorageSerializer(path, mode))
                        : platform::ComPtr<Serializer>(new CommonSerializer(path, mode));
        };
        platform::ComPtr<ThrowingNode> t(new ThrowingNode);
        platform::ComPtr<TestNode> c(new TestNode(5, "c"));
        t->value = 9;
        t->child = c.get();
        t->setName("t");
        {
            // close is never called here. Letting out go at the end of this block is what stores
            // the file that the reader opens below.
            platform::ComPtr<Serializer> out = make(Persistor::Create);
            {
                FailingScope failing(true);
                // the common serializer reports a text thrown inside as its own failure
                AssertCapture asserts;
                // Two tries in a row must fail in the same way. If the first try left half-done
                // state, the second would behave differently.
                for (int i = 0; i < 2; ++i)
                    EXPECT_EQ(thrownText([&] { out->save(t.get()); }), file ? "thrown midway" : "Serializer: fill failed") << i;
                // After the failed saves, neither object is left attached to a persistor, and the
                // name given before the saves is kept.
                EXPECT_EQ(t->getPersistor(), nullptr);
                EXPECT_EQ(t->getName(), "t");
                EXPECT_EQ(c->getPersistor(), nullptr);
            }
            // The flags are cleared by now, so the same writer must accept the very save that
            // failed twice.
            EXPECT_EQ(thrownText([&] { out->save(t.get()); }), "");
        }
        platform::ComPtr<Serializer> in = make(Persistor::Read);
        in->setFactory(factory());
        {
            // Loads fail as well, because the static flag also reaches the ThrowingNode the
            // factory creates. Only the fact that something is thrown is checked here.
            FailingScope failing(true);
            AssertCapture asserts;
            for (int i = 0; i < 2; ++i)
                EXPECT_NE(thrownText([&] {
                    Persistable* got = nullptr;
                    in->load(classIdentifier<ThrowingNode>(), "t", &got);
                    // Gives back any object that load handed out before failing, so nothing of the
                    // failed try stays alive.
                    if (got) got->Release();
                }), "") << "load " << i;
        }
        Persistable* got = nullptr;
        // The third load on the same reader succeeds, so the failed loads did not move it past the
        // record.
        EXPECT_EQ(thrownText([&] { in->load(classIdentifier<ThrowingNode>(), "t", &got); }), "");
        platform::ComPtr<ThrowingNode> loaded;
        // dynamic_cast yields null for anything that is not a ThrowingNode, which the ASSERT below
        // then reports.
        loaded.attach(dynamic_cast<ThrowingNode*>(got));
        ASSERT_TRUE(loaded);
        EXPECT_EQ(loaded->value, 9);
        ASSERT_TRUE(loaded->child);
        // The label comes from TestNode(5, "c"), so the child went through the save and the load
        // intact.
        EXPECT_EQ(loaded->child->label, "c");
    }
}

// A close or commit that fails while the deferred objects are written leaves the earlier file byte
// for byte, in either writing mode and when the writer is let go without a close; once nothing
// throws, the same writing is stored in full.
TEST(SerializerThrowing, AFailedCloseKeepsTheEarlierFile)
{
    // The three ways a failing writer is finished: close throws; the writer is just let go; or
    // commit throws and the writer is then let go.
    enum End
    {
        Close,
        Release,
        CommitThenRelease,
    };
    struct Case
    {
        const char* name;
        Persistor::Mode mode;
        End end;
    } cases[] = {
        {"create, closed", Persistor::Create, Close},
        {"create, released", Persistor::Create, Release},
        {"create, committed and released", Persistor::Create, CommitThenRelease},
        {"write, closed", Persistor::Write, Close},
        {"write, released", Persistor::Write, Release},
        {"write, committed and released", Persistor::Write, CommitThenRelease},
    };
    auto storeBytes = [] { return fileBytes("t.stg"); };
    // Folds both outcomes into one string: the loaded value as text, or "thrown: " plus the load's
    // error. For example, a name that is not in the file gives "thrown: Record not found".
    auto loaded = [](const std::string& name) -> std::string {
        platform::ComPtr<Serializer> in(new StorageSerializer("t.stg", Persistor::Read));
        in->setFactory(factory());
        Persistable* got = nullptr;
        std::string thrown = thrownText([&] { in->load(classIdentifier<ThrowingNode>(), name, &got); });
        platform::ComPtr<ThrowingNode> node;
        node.attach(dynamic_cast<ThrowingNode*>(got));
        return node ? std::to_string(node->value) : "thrown: " + thrown;
    };
    // Writes a head int and then t by reference. Even with failing set, this call is expected not
    // to throw: t's serialize runs only when the store is closed or committed. out is passed by
    // reference so the caller decides when it is let go.
    auto writeT = [](Persistor::Mode mode, platform::ComPtr<StorageSerializer>& out, ThrowingNode* t) {
        out = new StorageSerializer("t.stg", mode);
        int head = 3;
        *out << head;
        return thrownText([&] { serializePointer(*out, t); });
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Every case gets a fresh directory, so earlier cases leave no t.stg behind.
        TempDir dir;
        ScopedCwd cwd(dir.path());
        {
            // Builds the earlier file, holding one object named kept with value 1. The bytes of
            // that file are taken as before.
            platform::ComPtr<ThrowingNode> kept(new ThrowingNode);
            kept->value = 1;
            kept->setName("kept");
            platform::ComPtr<StorageSerializer> out(new StorageSerializer("t.stg", Persistor::Create));
            out->save(kept.get());
            ASSERT_EQ(thrownText([&] { out->close(); }), "");
        }
        const std::string before = storeBytes();
        platform::ComPtr<ThrowingNode> t(new ThrowingNode);
        t->value = 9;
        t->setName("t");
        {
            FailingScope failing(true);
            DPrintCapture printed;
            platform::ComPtr<StorageSerializer> out;
            // Nothing is thrown yet, because the object's write is deferred.
            EXPECT_EQ(writeT(c.mode, out, t.get()), "");
            if (c.end == Close)
            {
                // close runs the deferred write, and t's text passes through unchanged.
                EXPECT_EQ(thrownText([&] { out->close(); }), "thrown midway");
            }
            if (c.end == CommitThenRelease)
            {
                EXPECT_EQ(thrownText([&] { out->commit(); }), "thrown midway");
            }
            // For Release and CommitThenRelease, letting go runs the deferred write again. That
            // write fails, and the failure is printed with the file name instead of leaving the
            // destructor.
            out.reset();
            if (c.end != Close)
            {
                EXPECT_NE(printed.text().find("t.stg: thrown midway"), std::string::npos) << printed.text();
            }
        }
        // The earlier file is unchanged in both modes, even in Create, where a finished write
        // would have replaced it.
        EXPECT_TRUE(storeBytes() == before);
        EXPECT_EQ(loaded("kept"), "1");
        EXPECT_EQ(loaded("t"), "thrown: Record not found");

        // the writer that let it go gave it no name
        t->setName("t");
        // The same write with nothing throwing, finished by close, now stores t.
        platform::ComPtr<StorageSerializer> out;
        EXPECT_EQ(writeT(c.mode, out, t.get()), "");
        EXPECT_EQ(thrownText([&] { out->close(); }), "");
        EXPECT_EQ(loaded("t"), "9");
        // Write adds t next to kept, while Create replaces the file, so kept is gone in that mode.
        EXPECT_EQ(loaded("kept"), c.mode == Persistor::Write ? "1" : "thrown: Record not found");
    }
}

// A save through the common serializer that throws midway leaves the object's stream as it was:
// an object stored before keeps its data, a new one leaves no stream. The file closed after it
// equals, byte for byte, the one a writing without that save gives.
TEST(SerializerThrowing, AThrowingSaveLeavesTheStoredStreamsAsTheyWere)
{
    struct Case
    {
        const char* name;
        Persistor::Mode mode;
        // kept names an object already in the file; t names one that is not in it yet.
        const char* saved;   // the name of the object whose save throws
    } cases[] = {
        {"stored before, saved again", Persistor::Write, "kept"},
        {"new, written after the store", Persistor::Write, "t"},
        {"new, in a new store", Persistor::Create, "t"},
    };
    auto storeBytes = [] { return fileBytes("t.cst"); };
    // Makes a named ThrowingNode. The child may be null, in which case no child object is written.
    auto named = [](const char* name, int32_t value, TestNode* child) {
        platform::ComPtr<ThrowingNode> t(new ThrowingNode);
        t->value = value;
        t->child = child;
        t->setName(name);
        return t;
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // written[false] holds the bytes of the pass without the throwing save, written[true]
        // those of the pass with it. The bool indexes the array as 0 and 1.
        std::string written[2];
        for (bool throwing : {false, true})
        {
            TempDir dir;
            ScopedCwd cwd(dir.path());
            platform::ComPtr<TestNode> child(new TestNode(5, "c"));
            {
                // Each pass starts from the same first file: kept with value 1 and child c.
                platform::ComPtr<CommonSerializer> out(new CommonSerializer("t.cst", Persistor::Create));
                out->save(named("kept", 1, child.get()).get());
                ASSERT_EQ(thrownText([&] { out->close(); }), "");
            }
            platform::ComPtr<CommonSerializer> out(new CommonSerializer("t.cst", c.mode));
            // other is saved in both passes, so the failing save lands after a save that
            // succeeded.
            out->save(named("other", 3, nullptr).get());
            if (throwing)
            {
                FailingScope failing(true);
                AssertCapture asserts;
                // The value 100 differs from kept's 1, so any data that leaked from the failed
                // save would show up in the load below.
                EXPECT_EQ(thrownText([&] { out->save(named(c.saved, 100, nullptr).get()); }), "Serializer: fill failed");
            }
            EXPECT_EQ(thrownText([&] { out->close(); }), "");
            written[throwing] = storeBytes();

            platform::ComPtr<Serializer> in(new CommonSerializer("t.cst", Persistor::Read));
            in->setFactory(factory());
            Persistable* got = nullptr;
            // In Create mode the second writer replaced the file, so kept is missing. In Write
            // mode kept must still hold 1 and its child, even when the throwing save used its
            // name.
            EXPECT_EQ(thrownText([&] { in->load(classIdentifier<ThrowingNode>(), "kept", &got); }),
                      c.mode == Persistor::Write ? "" : "Serializer: fill failed. Name not found.");
            platform::ComPtr<ThrowingNode> kept;
            kept.attach(dynamic_cast<ThrowingNode*>(got));
            if (kept)
            {
                EXPECT_EQ(kept->value, 1);
                ASSERT_TRUE(kept->child);
                EXPECT_EQ(kept->child->label, "c");
            }
        }
        // The bytes must match exactly, not just the loaded values.
        EXPECT_TRUE(written[true] == written[false]);
    }
}

// A writer let go while an exception passes writes nothing of its unfinished use: the earlier file
// stays byte for byte, and a line says why. One made and let go while an exception is already under
// way (in a destructor that runs then) writes its file as usual.
TEST(SerializerThrowing, AWriterLetGoWhileAnExceptionPassesWritesNothing)
{
    struct Case
    {
        const char* name;
        bool common;
        Persistor::Mode mode;
    } cases[] = {
        {"storage, create", false, Persistor::Create},
        {"storage, write", false, Persistor::Write},
        {"common, create", true, Persistor::Create},
        {"common, write", true, Persistor::Write},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ScopedCwd cwd(dir.path());
        // Both serializers use one file name, so the printed line is the same text in every case.
        auto make = [&](Persistor::Mode mode) {
            return c.common ? platform::ComPtr<Serializer>(new CommonSerializer("t.x", mode))
                            : platform::ComPtr<Serializer>(new StorageSerializer("t.x", mode));
        };
        auto storeBytes = [] { return fileBytes("t.x"); };
        auto saveNamed = [](Serializer& out, const char* name, int32_t value) {
            platform::ComPtr<ThrowingNode> t(new ThrowingNode);
            t->value = value;
            t->setName(name);
            out.save(t.get());
        };
        auto loaded = [&](const char* name) -> std::string {
            platform::ComPtr<Serializer> in = make(Persistor::Read);
            in->setFactory(factory());
            Persistable* got = nullptr;
            std::string thrown = thrownText([&] { in->load(classIdentifier<ThrowingNode>(), name, &got); });
            platform::ComPtr<ThrowingNode> node;
            node.attach(dynamic_cast<ThrowingNode*>(got));
            return node ? std::to_string(node->value) : "thrown: " + thrown;
        };
        {
            platform::ComPtr<Serializer> out = make(Persistor::Create);
            saveNamed(*out, "kept", 1);
            ASSERT_EQ(thrownText([&] { out->close(); }), "");
        }
        const std::string before = storeBytes();
        {
            DPrintCapture printed;
            // out is made inside the try and let go while "given up" unwinds, with head and t
            // already written to it.
            try
            {
                platform::ComPtr<Serializer> out = make(c.mode);
                int head = 3;
                *out << head;
                saveNamed(*out, "t", 9);
                throw "given up";
            }
            catch (const char*)
            {
            }
            // The earlier file is unchanged even in Create mode, which would otherwise have
            // replaced it.
            EXPECT_TRUE(storeBytes() == before);
            EXPECT_NE(printed.text().find("t.x: not written: an exception passed"), std::string::npos) << printed.text();
        }
        EXPECT_EQ(loaded("kept"), "1");

        // Its destructor runs save while the second throw unwinds. The writer made inside it lives
        // and is let go entirely within that unwinding, yet it must store its file.
        struct SavesAtItsEnd
        {
            std::function<void()> save;
            ~SavesAtItsEnd() { save(); }
        };
        try
        {
            SavesAtItsEnd late{[&] {
                platform::ComPtr<Serializer> out = make(c.mode);
                saveNamed(*out, "late", 5);
            }};
            throw "given up";
        }
        catch (const char*)
        {
        }
        EXPECT_EQ(loaded("late"), "5");
        // In Create mode the late writer replaced the file, so kept is missing. The error text
        // then differs between the two serializers.
        EXPECT_EQ(loaded("kept"), c.mode == Persistor::Write ? "1" : c.common ? "thrown: Serializer: fill failed. Name not found." : "thrown: Record not found");
    }
}

// Written by reference in a block or a stream, a throwing object leaves the position as it was.
TEST(SerializerThrowing, AThrowingReferenceLeavesTheBlockAsItWas)
{
    // true writes into a 4096-byte CommonBufferizer block; false writes into an IStream through
    // StreamSerializer.
    for (bool block : {true, false})
    {
        SCOPED_TRACE(block ? "bufferizer" : "stream");
        std::vector<unsigned char> bytes(4096);
        uint32_t used = 0;
        platform::ComPtr<IStream> stream;
        // With a null handle and TRUE, CreateStreamOnHGlobal allocates fresh memory that is freed
        // when the stream is released.
        CreateStreamOnHGlobal(nullptr, TRUE, &stream);
        platform::ComPtr<ThrowingNode> t(new ThrowingNode);
        platform::ComPtr<TestNode> c(new TestNode(5, "c"));
        t->value = 9;
        t->child = c.get();
        platform::ComPtr<Serializer> out;
        if (block)
        {
            platform::ComPtr<CommonBufferizer> b(CommonBufferizer::Create());
            b->Open(Persistor::Create, bytes.data(), static_cast<uint32_t>(bytes.size()));
            out = b;
        }
        else
        {
            platform::ComPtr<StreamSerializer> s(StreamSerializer::Create());
            s->Open(Persistor::Create, stream.get());
            out = s;
        }
        // head and tail surround the reference, so any stray bytes from the failed tries would
        // shift tail when it is read.
        int head = 3;
        *out << head;
        {
            FailingScope failing(true);
            // Both failing tries must throw the same text. The successful write after them must
            // land right after head.
            for (int i = 0; i < 2; ++i)
            {
                ThrowingNode* w = t.get();
                EXPECT_EQ(thrownText([&] { serializePointer(*out, w); }), "thrown midway") << i;
            }
        }
        ThrowingNode* w = t.get();
        EXPECT_EQ(thrownText([&] { serializePointer(*out, w); }), "");
        int tail = 77;
        *out << tail;
        if (block)
            static_cast<CommonBufferizer&>(*out).Close(used);
        else
            static_cast<StreamSerializer&>(*out).Close();
        // Writing by reference leaves neither t nor c attached to a persistor.
        EXPECT_EQ(t->getPersistor(), nullptr);
        EXPECT_EQ(c->getPersistor(), nullptr);

        platform::ComPtr<Serializer> in;
        if (block)
        {
            platform::ComPtr<CommonBufferizer> b(CommonBufferizer::Create());
            b->Open(Persistor::Read, bytes.data(), used);
            in = b;
        }
        else
        {
            // The writer left the position at the end, so the stream is rewound before the reader
            // opens it.
            LARGE_INTEGER zero{};
            stream->Seek(zero, STREAM_SEEK_SET, nullptr);
            platform::ComPtr<StreamSerializer> s(StreamSerializer::Create());
            s->Open(Persistor::Read, stream.get());
            in = s;
        }
        in->setFactory(factory());
        int h = 0, tl = 0;
        ThrowingNode* r = nullptr;
        // Reads in the order the writes succeeded. tail coming back as 77 right after the object
        // shows that the failed tries left nothing in between.
        EXPECT_EQ(thrownText([&] {
            *in << h;
            serializePointer(*in, r);
            *in << tl;
        }), "");
        EXPECT_EQ(h, 3);
        EXPECT_EQ(tl, 77);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->value, 9);
        ASSERT_TRUE(r->child);
        EXPECT_EQ(r->child->label, "c");
    }
}

// A load through a listed store that throws midway fails alike when made again, and the reader
// goes on from where it was once the object stops throwing.
TEST(SerializerThrowing, AThrowingLoadThroughAListedStoreCanBeMadeAgain)
{
    TempDir dir;
    ScopedCwd cwd(dir.path());
    // t is first written into the listed store L0, then referred to from a.stg, so reading a.stg
    // loads t through that store.
    ScopedPersistors persistors;
    platform::ComPtr<ThrowingNode> t(new ThrowingNode);
    platform::ComPtr<TestNode> c(new TestNode(5, "c"));
    t->value = 9;
    t->child = c.get();
    {
        platform::ComPtr<Persistor> l0 = persistors.listedWriter("L0", "l0.stg");
        Serializer* w0 = dynamic_cast<Serializer*>(l0.get());
        ThrowingNode* tp = t.get();
        serializePointer(*w0, tp);
        platform::ComPtr<Serializer> a(new StorageSerializer("a.stg", Persistor::Create));
        ThrowingNode* tq = t.get();
        serializePointer(*a, tq);
        int tail = 77;
        *a << tail;
        // a.stg is closed before l0.stg.
        EXPECT_EQ(thrownText([&] { a->close(); }), "");
        EXPECT_EQ(thrownText([&] { l0->close(); }), "");
    }
    platform::ComPtr<Serializer> in(new StorageSerializer("a.stg", Persistor::Read));
    in->setFactory(factory());
    ThrowingNode* r = nullptr;
    {
        FailingScope failing(true);
        AssertCapture asserts;
        for (int i = 0; i < 2; ++i)
        {
            // r is reset on each try, so a failure that handed out an object would be caught
            // below.
            r = nullptr;
            EXPECT_EQ(thrownText([&] { serializePointer(*in, r); }), "thrown midway") << i;
            EXPECT_EQ(r, nullptr);
        }
    }
    r = nullptr;
    // With the flag cleared, the same reader loads t and then reads tail, so the failed loads did
    // not move it.
    EXPECT_EQ(thrownText([&] { serializePointer(*in, r); }), "");
    int tl = 0;
    *in << tl;
    EXPECT_EQ(tl, 77);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->value, 9);
    ASSERT_TRUE(r->child);
    EXPECT_EQ(r->child->label, "c");
}

// A save that fails after its objects were named hands their names out again, and leaves no bytes
// a first try would not: failing twice and then saving gives the store of a single save, and a
// stream keeps only what calls that succeeded wrote.
TEST(SerializerThrowing, AFailedSaveLeavesTheStoreAsAFirstTryWould)
{
    enum class Kind
    {
        Storage,
        Common,
        Block,
        Stream,
    };
    struct Row
    {
        const char* name;
        Kind kind;
        // Whether one successful save follows the failed ones. With false, only head and tail are
        // written.
        bool saveAfter;
    } rows[] = {
        {"storage", Kind::Storage, true},
        {"common", Kind::Common, true},
        {"bufferizer", Kind::Block, true},
        {"stream", Kind::Stream, true},
        {"stream, no save after the failures", Kind::Stream, false},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        // the bytes of the store after `failures` failed saves of t and, if asked, one that succeeds
        auto run = [&](int failures) {
            TempDir dir;
            ScopedCwd cwd(dir.path());
            platform::ComPtr<ThrowingNode> t(new ThrowingNode);
            platform::ComPtr<TestNode> c(new TestNode(5, "c"));
            t->value = 9;
            t->child = c.get();
            std::vector<unsigned char> block(4096);
            platform::ComPtr<IStream> stream;
            CreateStreamOnHGlobal(nullptr, TRUE, &stream);
            platform::ComPtr<Serializer> out;
            switch (row.kind)
            {
            case Kind::Storage: out = new StorageSerializer("t.stg", Persistor::Create); break;
            case Kind::Common: out = new CommonSerializer("t.cst", Persistor::Create); break;
            case Kind::Block:
            {
                platform::ComPtr<CommonBufferizer> b(CommonBufferizer::Create());
                b->Open(Persistor::Create, block.data(), static_cast<uint32_t>(block.size()));
                out = b;
                break;
            }
            case Kind::Stream:
            {
                platform::ComPtr<StreamSerializer> w(StreamSerializer::Create());
                w->Open(Persistor::Create, stream.get());
                out = w;
                break;
            }
            }
            int head = 3;
            *out << head;
            {
                // The late throw comes after the child has been written and named, so each failed
                // try has handed out names that must be taken back.
                FailingScope failing(true, true);
                AssertCapture asserts;
                // run(0) skips this loop, so it gives the store of a single save.
                for (int i = 0; i < failures; ++i) EXPECT_NE(thrownText([&] { out->save(t.get()); }), "") << i;
            }
            if (row.saveAfter)
            {
                EXPECT_EQ(thrownText([&] { out->save(t.get()); }), "");
            }
            int tail = 77;
            *out << tail;
            switch (row.kind)
            {
            case Kind::Storage:
                EXPECT_EQ(thrownText([&] { out->close(); }), "");
                return fileBytes("t.stg");
            case Kind::Common:
                EXPECT_EQ(thrownText([&] { out->close(); }), "");
                return fileBytes("t.cst");
            case Kind::Block:
            {
                uint32_t used = 0;
                static_cast<CommonBufferizer&>(*out).Close(used);
                // Only the used part of the block is compared, not its unused tail.
                return std::string(block.begin(), block.begin() + used);
            }
            case Kind::Stream: return streamBytes(stream.get());
            }
            return std::string();
        };
        const std::string once = run(0);
        // A non-empty result keeps the comparison below from passing on two empty strings.
        EXPECT_FALSE(once.empty());
        // Two failed saves followed by the usual ending must give exactly the bytes of a first
        // try.
        EXPECT_TRUE(run(2) == once);
    }
}
