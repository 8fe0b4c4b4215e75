// Serializers used on one store after another, and writers meeting objects that another
// persistor loaded or wrote: what each writes reads back, and no reader's store changes.
#include "PersistTestSupport.h"

#include "AssertCapture.h"
#include "common/include/Serializer/Bufferizer.h"
#include "common/include/Serializer/CommonSerializer.h"
#include "common/include/Serializer/StorageSerializer.h"
#include "tools/testing/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

using namespace persist_test;
using testing_support::ScopedCwd;
using testing_support::TempDir;

namespace
{
// Once given an action, runs it with the serializer from inside its next serialize.
class HookNode : public TestNode
{
public:
    HookNode(int32_t value, const std::string& label);
    HookNode();
    void serialize(Serializer& s) override
    {
        TestNode::serialize(s);
        if (!action) return;
        std::function<void(Serializer&)> run = std::move(action);
        action = nullptr;
        run(s);
    }
    static inline std::function<void(Serializer&)> action;
};

// Saves a child of its own from inside its serialize, between two values of its own, and loads it
// back there by its name.
class NestingNode : public Unknown<Serializable>
{
public:
    NestingNode();
    void serialize(Serializer& s) override
    {
        s << x;
        serializeString(s, innerName);
        if (s.isLoading())
        {
            inner = new TestNode;
            inner->setName(innerName);
            s.load(inner.get());
        }
        else
        {
            s.save(inner.get());
        }
        s << y;
    }
    int32_t x = 0;
    int32_t y = 0;
    std::string innerName;
    platform::ComPtr<TestNode> inner;
};
} // namespace

BRASTEL_CLASS_NAME(HookNode, "class HookNode");
BRASTEL_CLASS_NAME(NestingNode, "class NestingNode");

namespace
{
HookNode::HookNode()
{
    setIdentifier(classIdentifier<HookNode>());
}

HookNode::HookNode(int32_t value, const std::string& label) : HookNode()
{
    this->value = value;
    this->label = label;
}

NestingNode::NestingNode()
{
    setIdentifier(classIdentifier<NestingNode>());
}

platform::ComPtr<FactoryManager> storesFactory()
{
    platform::ComPtr<FactoryManager> manager = nodeFactory();
    manager->addFactory(new StandardFactory<HookNode>());
    manager->addFactory(new StandardFactory<NestingNode>());
    return manager;
}

// A kind of serializer with two stores of its own (0 and 1) to open it on.
class Kind
{
public:
    virtual ~Kind() = default;
    virtual const char* name() const = 0;
    virtual platform::ComPtr<Serializer> make() = 0;
    virtual void open(Serializer& s, Persistor::Mode mode, int store) = 0;
    // Opens a store for reading from where it stands.
    virtual void reopen(Serializer& s, int store) { open(s, Persistor::Read, store); }
    // Ends the writing of a store: a file is closed, a block's size is noted.
    virtual void end(Serializer& s, int store) = 0;
    // What the store holds now.
    virtual std::string bytes(int store) = 0;
    // Assignment and copy as the kind's own class makes them.
    virtual void assign(Serializer& target, Serializer& source) = 0;
    virtual platform::ComPtr<Serializer> copy(Serializer& source) = 0;
};

// The assignment and copy of a kind's class.
template <class Class>
class KindOf : public Kind
{
public:
    void assign(Serializer& target, Serializer& source) override
    {
        static_cast<Class&>(target) = static_cast<Class&>(source);
    }
    platform::ComPtr<Serializer> copy(Serializer& source) override
    {
        return platform::ComPtr<Serializer>(new Class(static_cast<Class&>(source)));
    }
};

// Runs in a scratch folder that is the current one.
template <class FileSerializer>
class FileKind : public KindOf<FileSerializer>
{
public:
    FileKind(const char* name, const char* extension) : name_(name), extension_(extension) {}
    const char* name() const override { return name_; }
    platform::ComPtr<Serializer> make() override { return platform::ComPtr<Serializer>(new FileSerializer); }
    void open(Serializer& s, Persistor::Mode mode, int store) override { s.open(path(store), mode); }
    void end(Serializer& s, int) override { s.close(); }
    std::string bytes(int store) override
    {
        std::ifstream in(path(store), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    std::string path(int store) const { return "s" + std::to_string(store) + extension_; }
    const char* name_;
    const char* extension_;
};

// Readers are handed the whole block, as a caller that does not know the size would.
class BlockKind : public KindOf<CommonBufferizer>
{
public:
    const char* name() const override { return "common bufferizer"; }
    platform::ComPtr<Serializer> make() override { return platform::ComPtr<Serializer>(CommonBufferizer::Create()); }
    void open(Serializer& s, Persistor::Mode mode, int store) override
    {
        static_cast<CommonBufferizer&>(s).Open(mode, blocks_[store].data(), static_cast<uint32_t>(blocks_[store].size()));
    }
    void end(Serializer& s, int store) override { static_cast<CommonBufferizer&>(s).Close(used_[store]); }
    std::string bytes(int store) override { return std::string(blocks_[store].begin(), blocks_[store].end()); }

private:
    std::vector<unsigned char> blocks_[2] = {std::vector<unsigned char>(4096), std::vector<unsigned char>(4096)};
    uint32_t used_[2] = {};
};

class StreamKind : public KindOf<StreamSerializer>
{
public:
    const char* name() const override { return "stream serializer"; }
    platform::ComPtr<Serializer> make() override { return platform::ComPtr<Serializer>(StreamSerializer::Create()); }
    void open(Serializer& s, Persistor::Mode mode, int store) override
    {
        if (mode != Persistor::Read) CreateStreamOnHGlobal(nullptr, TRUE, &streams_[store]);
        LARGE_INTEGER zero{};
        streams_[store]->Seek(zero, STREAM_SEEK_SET, nullptr);
        static_cast<StreamSerializer&>(s).Open(mode, streams_[store]);
    }
    void reopen(Serializer& s, int store) override { static_cast<StreamSerializer&>(s).Open(Persistor::Read, streams_[store]); }
    void end(Serializer& s, int) override { static_cast<StreamSerializer&>(s).Close(); }
    // Read from the start; the position of a serializer on it is put back.
    std::string bytes(int store) override
    {
        IStream* stream = streams_[store].get();
        LARGE_INTEGER zero{};
        ULARGE_INTEGER at{};
        stream->Seek(zero, STREAM_SEEK_CUR, &at);
        stream->Seek(zero, STREAM_SEEK_SET, nullptr);
        std::string all;
        char chunk[512];
        ULONG got = 0;
        while (SUCCEEDED(stream->Read(chunk, sizeof chunk, &got)) && got > 0) all.append(chunk, got);
        LARGE_INTEGER back{};
        back.QuadPart = static_cast<LONGLONG>(at.QuadPart);
        stream->Seek(back, STREAM_SEEK_SET, nullptr);
        return all;
    }

private:
    platform::ComPtr<IStream> streams_[2];
};

std::vector<std::unique_ptr<Kind>> kinds()
{
    std::vector<std::unique_ptr<Kind>> all;
    all.push_back(std::make_unique<FileKind<StorageSerializer>>("storage serializer", ".stg"));
    all.push_back(std::make_unique<FileKind<CommonSerializer>>("common serializer", ".cst"));
    all.push_back(std::make_unique<BlockKind>());
    all.push_back(std::make_unique<StreamKind>());
    return all;
}

void writeNodes(Serializer& out, const std::vector<TestNode*>& nodes)
{
    for (TestNode* n : nodes) serializePointer(out, n);
    int tail = 77;
    out << tail;
}

// Reads back the nodes that writeNodes wrote: "label=value" for each, with its left child's, and
// the tail; or the text thrown.
std::string readBack(Kind& kind, int store, size_t count)
{
    platform::ComPtr<Serializer> in = kind.make();
    in->setFactory(storesFactory());
    std::string seen;
    std::string thrown = thrownText([&] {
        kind.open(*in, Persistor::Read, store);
        for (size_t i = 0; i < count; ++i)
        {
            TestNode* n = nullptr;
            serializePointer(*in, n);
            if (!n)
            {
                seen += "null ";
                continue;
            }
            seen += n->label + "=" + std::to_string(n->value);
            if (n->left) seen += "(" + n->left->label + "=" + std::to_string(n->left->value) + ")";
            seen += " ";
        }
        int tail = 0;
        *in << tail;
        seen += "tail=" + std::to_string(tail);
    });
    return thrown.empty() ? seen : "thrown: " + thrown;
}
} // namespace

// A serializer opened on a second store writes in full what it met in the first: after writing the
// first, or after reading it, whether it was closed in between or opened at once.
TEST(SerializerStores, ASerializerOpenedOnAnotherStoreStartsAfresh)
{
    for (bool readFirst : {false, true})
        for (bool closeFirst : {true, false})
            for (const auto& kind : kinds())
            {
                SCOPED_TRACE(std::string(kind->name()) + (readFirst ? ", read the first store" : ", wrote the first store") +
                             (closeFirst ? ", closed before" : ", opened at once"));
                TempDir dir;
                ScopedCwd cwd(dir.path());
                platform::ComPtr<TestNode> a(new TestNode(4, "a")), child(new TestNode(5, "c"));
                a->left = child.get();
                platform::ComPtr<Serializer> s = kind->make();
                s->setFactory(nodeFactory());
                TestNode* met = a.get();
                std::vector<platform::ComPtr<TestNode>> held;
                if (readFirst)
                {
                    platform::ComPtr<Serializer> first = kind->make();
                    kind->open(*first, Persistor::Create, 0);
                    writeNodes(*first, {a.get()});
                    kind->end(*first, 0);
                    kind->open(*s, Persistor::Read, 0);
                    serializePointer(*s, met);
                    ASSERT_TRUE(met && met != a.get() && met->left);
                    // opened again, the serializer lets go of what it loaded
                    held = {met, met->left};
                }
                else
                {
                    kind->open(*s, Persistor::Create, 0);
                    writeNodes(*s, {a.get()});
                }
                if (closeFirst) kind->end(*s, 0);
                kind->open(*s, Persistor::Create, 1);
                EXPECT_EQ(thrownText([&] { writeNodes(*s, {met, met}); }), "");
                kind->end(*s, 1);
                EXPECT_EQ(readBack(*kind, 1, 2), "a=4(c=5) a=4(c=5) tail=77");
            }
}

// A writer puts the data of every object it meets first into its own store, whoever loaded or
// wrote the object: a reader still open keeps its store as it was, a writer still open on another
// store gets nothing of it, and what the writer wrote reads back beside an object new to it.
TEST(SerializerStores, AWriterStoresInItsOwnStoreWhatAnotherPersistorHandled)
{
    for (bool loaded : {true, false})
        for (const auto& first : kinds())
            for (const auto& writer : kinds())
            {
                SCOPED_TRACE(std::string(loaded ? "loaded by a " : "written by a ") + first->name() + ", written again by a " +
                             writer->name());
                TempDir dir;
                ScopedCwd cwd(dir.path());
                platform::ComPtr<TestNode> a(new TestNode(4, "a")), child(new TestNode(5, "c"));
                a->left = child.get();
                // the persistor that handled `met` stays open to the end
                platform::ComPtr<Serializer> handler = first->make();
                TestNode* met = a.get();
                if (loaded)
                {
                    platform::ComPtr<Serializer> out = first->make();
                    first->open(*out, Persistor::Create, 0);
                    writeNodes(*out, {a.get()});
                    first->end(*out, 0);
                    handler->setFactory(nodeFactory());
                    first->open(*handler, Persistor::Read, 0);
                    serializePointer(*handler, met);
                    ASSERT_NE(met, nullptr);
                }
                else
                {
                    first->open(*handler, Persistor::Create, 0);
                    writeNodes(*handler, {met});
                }
                const std::string before = first->bytes(0);

                platform::ComPtr<TestNode> fresh(new TestNode(9, "n"));
                platform::ComPtr<Serializer> out = writer->make();
                writer->open(*out, Persistor::Create, 1);
                EXPECT_EQ(thrownText([&] { writeNodes(*out, {fresh.get(), met, fresh.get()}); }), "");
                writer->end(*out, 1);
                EXPECT_TRUE(first->bytes(0) == before) << "the first store changed";
                // what the first one writes once the writer is done goes to its own store
                first->end(*handler, 0);
                handler.reset();
                EXPECT_EQ(readBack(*writer, 1, 3), "n=9 a=4(c=5) n=9 tail=77");
                EXPECT_EQ(readBack(*first, 0, 1), "a=4(c=5) tail=77");
            }
}

// A listed store that writes keeps the objects attached to it: a writer that meets one refers to
// it there, and its data is stored there once, whether the store has written it already or still
// waits to (an object it persisted at its top level).
TEST(SerializerStores, AnObjectOfAListedWriterIsStoredThereOnce)
{
    for (bool waiting : {false, true})
        for (const auto& kind : kinds())
        {
            SCOPED_TRACE(std::string(kind->name()) + (waiting ? ", persisted by the listed store" : ", attached to it"));
            TempDir dir;
            ScopedCwd cwd(dir.path());
            ScopedPersistors persistors;
            platform::ComPtr<Persistor> one = persistors.listedWriter("one", "one.stg");
            ASSERT_TRUE(one);
            Serializer& oneOut = dynamic_cast<Serializer&>(*one);
            platform::ComPtr<TestNode> x(new TestNode(5, "x"));
            Persistable* met = x.get();
            if (waiting)
                oneOut.persist(met);
            else
                x->setPersistor(one.get());

            // two writers, one after the other, while the listed store is open
            for (int store : {0, 1})
            {
                platform::ComPtr<Serializer> out = kind->make();
                kind->open(*out, Persistor::Create, store);
                EXPECT_EQ(thrownText([&] { writeNodes(*out, {x.get(), x.get()}); }), "") << "store " << store;
                kind->end(*out, store);
            }
            int tail = 77;
            if (waiting) oneOut << tail;
            EXPECT_EQ(thrownText([&] { one->commit(); }), "");
            EXPECT_EQ(dynamic_cast<StorageSerializer&>(*one).getOffsetTable().size(), 1u);
            one.reset();

            for (int store : {0, 1}) EXPECT_EQ(readBack(*kind, store, 2), "x=5 x=5 tail=77") << "store " << store;
            if (!waiting) continue;
            // the listed store's own values stay in their order
            platform::ComPtr<StorageSerializer> in(new StorageSerializer("one", Persistor::Read));
            in->setFactory(nodeFactory());
            TestNode* read = nullptr;
            int readTail = 0;
            EXPECT_EQ(thrownText([&] {
                          serializePointer(*in, read);
                          *in << readTail;
                      }),
                      "");
            ASSERT_NE(read, nullptr);
            EXPECT_EQ(read->label, "x");
            EXPECT_EQ(readTail, 77);
        }
}

// However an object comes to a persistor, it is detached when that persistor lets go of it: loaded
// by name, copied or assigned from a loaded object, refused by a writer (a second object under a
// name the store holds), given its persistor from outside, or held by a serializer assigned over.
// A new writer then stores it in full.
TEST(SerializerStores, NoObjectIsLeftOnAPersistorThatLetItGo)
{
    for (const auto& kind : kinds())
    {
        SCOPED_TRACE(kind->name());
        TempDir dir;
        ScopedCwd cwd(dir.path());
        // store 0 holds `a` saved directly (to load it by name), or referred to
        auto writeFirst = [&](bool byName) {
            platform::ComPtr<TestNode> a(new TestNode(4, "a"));
            platform::ComPtr<Serializer> out = kind->make();
            kind->open(*out, Persistor::Create, 0);
            std::string name;
            if (byName)
            {
                out->save(a.get());
                name = a->getName();
            }
            else
                writeNodes(*out, {a.get()});
            kind->end(*out, 0);
            return name;
        };
        auto writeAnew = [&](TestNode* object) {
            platform::ComPtr<Serializer> out = kind->make();
            kind->open(*out, Persistor::Create, 1);
            EXPECT_EQ(thrownText([&] { writeNodes(*out, {object}); }), "");
            kind->end(*out, 1);
            return readBack(*kind, 1, 1);
        };

        {
            SCOPED_TRACE("loaded by name");
            const std::string name = writeFirst(true);
            platform::ComPtr<TestNode> loaded;
            {
                platform::ComPtr<Serializer> in = kind->make();
                in->setFactory(nodeFactory());
                kind->open(*in, Persistor::Read, 0);
                Persistable* got = nullptr;
                in->load(classIdentifier<TestNode>(), name, &got);
                loaded.attach(dynamic_cast<TestNode*>(got));
                ASSERT_TRUE(loaded);
                EXPECT_EQ(loaded->label, "a");
            }
            EXPECT_EQ(loaded->getPersistor(), nullptr);
            EXPECT_EQ(writeAnew(loaded.get()), "a=4 tail=77");
        }
        {
            SCOPED_TRACE("copied and assigned");
            writeFirst(false);
            platform::ComPtr<TestNode> copy, assigned(new TestNode);
            {
                platform::ComPtr<Serializer> in = kind->make();
                in->setFactory(nodeFactory());
                kind->open(*in, Persistor::Read, 0);
                TestNode* met = nullptr;
                serializePointer(*in, met);
                ASSERT_NE(met, nullptr);
                ASSERT_EQ(met->getPersistor(), in.get());
                copy = platform::ComPtr<TestNode>(new TestNode(*met));
                *assigned = *met;
                for (TestNode* t : {copy.get(), assigned.get()})
                {
                    EXPECT_EQ(t->getPersistor(), nullptr);
                    EXPECT_EQ(t->getName(), "");
                }
            }
            EXPECT_EQ(writeAnew(copy.get()), "a=4 tail=77");
            EXPECT_EQ(writeAnew(assigned.get()), "a=4 tail=77");
        }
        {
            SCOPED_TRACE("written, and the store ended");
            platform::ComPtr<TestNode> a(new TestNode(4, "a"));
            platform::ComPtr<Serializer> out = kind->make();
            kind->open(*out, Persistor::Create, 0);
            writeNodes(*out, {a.get()});
            kind->end(*out, 0);
            EXPECT_EQ(a->getPersistor(), nullptr);
            EXPECT_EQ(a->getName(), "");
            // the caller is done with the store: a later save reaches nothing
            const std::string before = kind->bytes(0);
            {
                AssertCapture asserts;
                a->save();
                EXPECT_EQ(asserts.count(), 1u);
            }
            EXPECT_TRUE(kind->bytes(0) == before) << "the ended store changed";
            EXPECT_EQ(readBack(*kind, 0, 1), "a=4 tail=77");
            EXPECT_EQ(writeAnew(a.get()), "a=4 tail=77");
        }
        {
            SCOPED_TRACE("refused");
            platform::ComPtr<TestNode> first(new TestNode(1, "f")), second(new TestNode(2, "s"));
            first->setName("same");
            second->setName("same");
            {
                platform::ComPtr<Serializer> out = kind->make();
                kind->open(*out, Persistor::Create, 0);
                writeNodes(*out, {first.get()});
                AssertCapture asserts;
                EXPECT_EQ(thrownText([&] { writeNodes(*out, {second.get()}); }), "Record duplication detected");
                EXPECT_EQ(asserts.count(), 1u);
                // as it was
                EXPECT_EQ(second->getPersistor(), nullptr);
                EXPECT_EQ(second->getName(), "same");
                kind->end(*out, 0);
            }
            EXPECT_EQ(readBack(*kind, 0, 1), "f=1 tail=77");
            EXPECT_EQ(writeAnew(second.get()), "s=2 tail=77");
        }
        for (bool byConstructor : {true, false})
            for (bool ended : {true, false})
            {
                SCOPED_TRACE(std::string("given its persistor by ") + (byConstructor ? "its constructor" : "setPersistor") +
                             (ended ? ", the persistor ended and released" : ", the persistor released"));
                platform::ComPtr<Serializer> p = kind->make();
                kind->open(*p, Persistor::Create, 0);
                platform::ComPtr<TestNode> given;
                if (byConstructor)
                {
                    given = new TestNode(p.get(), "given");
                    given->value = 4;
                    given->label = "a";
                }
                else
                {
                    given = new TestNode(4, "a");
                    given->setName("given");
                    given->setPersistor(p.get());
                }
                ASSERT_EQ(given->getPersistor(), p.get());
                if (ended) kind->end(*p, 0);
                p.reset();
                ASSERT_EQ(given->getPersistor(), nullptr);
                EXPECT_EQ(given->getName(), "");
                EXPECT_EQ(writeAnew(given.get()), "a=4 tail=77");
            }
        {
            SCOPED_TRACE("loaded by a reader that is assigned over");
            writeFirst(false);
            platform::ComPtr<TestNode> met;
            {
                platform::ComPtr<Serializer> in = kind->make();
                in->setFactory(nodeFactory());
                kind->open(*in, Persistor::Read, 0);
                TestNode* got = nullptr;
                serializePointer(*in, got);
                ASSERT_NE(got, nullptr);
                met = got;
                platform::ComPtr<Serializer> fresh = kind->make();
                EXPECT_EQ(thrownText([&] { kind->assign(*in, *fresh); }), "");
                EXPECT_EQ(met->getPersistor(), nullptr);
            }
            ASSERT_EQ(met->getPersistor(), nullptr);
            EXPECT_EQ(writeAnew(met.get()), "a=4 tail=77");
        }
        {
            SCOPED_TRACE("written by a writer that is assigned over: its store is ended as by a close");
            platform::ComPtr<TestNode> a(new TestNode(4, "a"));
            platform::ComPtr<Serializer> out = kind->make();
            kind->open(*out, Persistor::Create, 0);
            writeNodes(*out, {a.get()});
            platform::ComPtr<Serializer> fresh = kind->make();
            EXPECT_EQ(thrownText([&] { kind->assign(*out, *fresh); }), "");
            EXPECT_EQ(a->getPersistor(), nullptr);
            EXPECT_EQ(readBack(*kind, 0, 1), "a=4 tail=77");
        }
    }

    // a persistor without a close of its own
    platform::ComPtr<TestNode> given(new TestNode(4, "a"));
    {
        platform::ComPtr<Bufferizer> plain(new Bufferizer);
        given->setPersistor(plain.get());
    }
    EXPECT_EQ(given->getPersistor(), nullptr);
}

// An end of use asked for from inside one of the serializer's own calls (from an object's
// serialize, while it is loaded or saved) is refused and changes nothing: the call goes on and
// what it loads or saves is whole. So is a copy of the serializer, or an assignment from it, which
// would take a state halfway through the call.
TEST(SerializerStores, AnEndOfUseDuringACallIsRefused)
{
    struct End
    {
        const char* name;
        std::function<void(Kind&, Serializer&)> run;
        bool storageOnly;
    };
    const End ends[] = {
        {"closed", [](Kind&, Serializer& s) { s.close(); }, false},
        {"ended as its kind ends", [](Kind& k, Serializer& s) { k.end(s, 0); }, false},
        {"opened on another store", [](Kind& k, Serializer& s) { k.open(s, Persistor::Create, 1); }, false},
        {"opened again on its store", [](Kind& k, Serializer& s) { k.reopen(s, 0); }, false},
        {"opened on a stream", [](Kind&, Serializer& s) { s.open(static_cast<IUnknown*>(nullptr), Persistor::Read); }, false},
        {"assigned a new one",
         [](Kind& k, Serializer& s) {
             platform::ComPtr<Serializer> fresh = k.make();
             k.assign(s, *fresh);
         },
         false},
        {"committed", [](Kind&, Serializer& s) { s.commit(); }, true},
        {"copied", [](Kind& k, Serializer& s) { k.copy(s); }, false},
        {"assigned to another one",
         [](Kind& k, Serializer& s) {
             platform::ComPtr<Serializer> other = k.make();
             k.assign(*other, s);
         },
         false},
    };
    for (bool loading : {true, false})
        for (const auto& kind : kinds())
            for (const End& end : ends)
            {
                if (end.storageOnly && std::string(kind->name()) != "storage serializer") continue;
                SCOPED_TRACE(std::string(kind->name()) + (loading ? " loading, " : " saving, ") + end.name);
                TempDir dir;
                ScopedCwd cwd(dir.path());
                platform::ComPtr<HookNode> h(new HookNode(7, "h"));
                platform::ComPtr<TestNode> a(new TestNode(4, "a")), c(new TestNode(5, "c"));
                h->left = a.get();
                a->left = c.get();
                std::vector<std::string> refused;
                auto arm = [&] {
                    HookNode::action = [&](Serializer& s) { refused.push_back(thrownText([&] { end.run(*kind, s); })); };
                };
                if (!loading) arm();
                {
                    platform::ComPtr<Serializer> out = kind->make();
                    kind->open(*out, Persistor::Create, 0);
                    EXPECT_EQ(thrownText([&] { writeNodes(*out, {h.get(), h.get()}); }), "");
                    EXPECT_EQ(thrownText([&] { kind->end(*out, 0); }), "");
                }
                if (loading) arm();
                EXPECT_EQ(readBack(*kind, 0, 2), "h=7(a=4) h=7(a=4) tail=77");
                EXPECT_EQ(refused, std::vector<std::string>{"Serializer: store in use"});
                HookNode::action = nullptr;
            }

    // The reader that a reader holds for a listed store serves its loads: a call of either is one
    // of both. h, loaded through that reader, is loaded again there while the reader that holds it
    // is closed; and while k, of the reader's own store, is loaded, the reader of h's store is
    // closed (the child c of h lives only there).
    TempDir dir;
    ScopedCwd cwd(dir.path());
    ScopedPersistors persistors;
    {
        platform::ComPtr<Persistor> listed = persistors.listedWriter("L0", "l0.stg");
        ASSERT_TRUE(listed);
        platform::ComPtr<HookNode> h(new HookNode(7, "h")), k(new HookNode(8, "k"));
        platform::ComPtr<TestNode> c(new TestNode(5, "c"));
        h->left = c.get();
        h->setPersistor(listed.get());
        platform::ComPtr<Serializer> out(new StorageSerializer("a.stg", Persistor::Create));
        writeNodes(*out, {h.get(), k.get()});
        EXPECT_EQ(thrownText([&] { out->close(); }), "");
        EXPECT_EQ(thrownText([&] { listed->close(); }), "");
    }
    platform::ComPtr<StorageSerializer> in(new StorageSerializer("a.stg", Persistor::Read));
    in->setFactory(storesFactory());
    TestNode* got = nullptr;
    serializePointer(*in, got);
    ASSERT_TRUE(got && got->getPersistor());
    Persistor* listedReader = got->getPersistor();
    ASSERT_NE(listedReader, in.get());
    for (bool assigned : {false, true})
    {
        SCOPED_TRACE(assigned ? "the reader assigned a new one" : "the reader closed");
        std::string refused = "none";
        HookNode::action = [&](Serializer&) {
            refused = thrownText([&] {
                if (assigned)
                    *in = StorageSerializer();
                else
                    in->close();
            });
        };
        EXPECT_EQ(thrownText([&] { got->load(); }), "");
        EXPECT_EQ(refused, "Serializer: store in use");
        HookNode::action = nullptr;
    }
    std::string refused = "none";
    HookNode::action = [&](Serializer&) { refused = thrownText([&] { listedReader->close(); }); };
    TestNode* k = nullptr;
    EXPECT_EQ(thrownText([&] { serializePointer(*in, k); }), "");
    HookNode::action = nullptr;
    EXPECT_EQ(refused, "Serializer: store in use");
    ASSERT_TRUE(k && got->left);
    EXPECT_EQ(k->label + " " + got->label + "(" + got->left->label + ")", "k h(c)");
    int tail = 0;
    *in << tail;
    EXPECT_EQ(tail, 77);
}

// A writer that is open is not copied, nor assigned to another serializer: both would write what
// waits to be written and the table, or the copy's writes would go where the source writes next. A
// reader may be copied, and so may a file writer once closed.
TEST(SerializerStores, AnOpenWriterIsNotCopied)
{
    for (const auto& kind : kinds())
    {
        const std::string kindName = kind->name();
        for (bool assigned : {false, true})
        {
            SCOPED_TRACE(kindName + (assigned ? ", assigned to another" : ", copied"));
            TempDir dir;
            ScopedCwd cwd(dir.path());
            platform::ComPtr<TestNode> a(new TestNode(4, "a")), c(new TestNode(5, "c")), b(new TestNode(6, "b"));
            a->left = c.get();
            platform::ComPtr<Serializer> out = kind->make(), other = kind->make();
            kind->open(*out, Persistor::Create, 0);
            kind->open(*other, Persistor::Create, 1);
            TestNode* met = a.get();
            serializePointer(*out, met);
            met = b.get();
            serializePointer(*other, met);
            const std::string thrown = thrownText([&] {
                if (assigned)
                    kind->assign(*other, *out);
                else
                    kind->copy(*out);
            });
            EXPECT_EQ(thrown, "Serializer: an open writer cannot be copied");
            int tail = 77;
            *out << tail;
            *other << tail;
            EXPECT_EQ(thrownText([&] { kind->end(*out, 0); }), "");
            EXPECT_EQ(thrownText([&] { kind->end(*other, 1); }), "");
            // a block or stream writer writes on where it stopped after its end, and so would a copy
            const bool writesOn = kindName == "common bufferizer" || kindName == "stream serializer";
            EXPECT_EQ(thrownText([&] { kind->copy(*out); }), writesOn ? "Serializer: an open writer cannot be copied" : "")
                << "after its end";
            EXPECT_EQ(readBack(*kind, 0, 1), "a=4(c=5) tail=77");
            EXPECT_EQ(readBack(*kind, 1, 1), "b=6 tail=77");

            platform::ComPtr<Serializer> in = kind->make();
            kind->open(*in, Persistor::Read, 0);
            EXPECT_EQ(thrownText([&] { kind->copy(*in); }), "") << "a reader";
        }
    }
}

// A store saves an object under a name of its own: one that another store gave it is made anew, so
// the names this store hands out later stay free.
TEST(SerializerStores, ASavedObjectTakesANameOfTheStoreThatSavesIt)
{
    const std::vector<std::pair<const char*, std::function<platform::ComPtr<Serializer>(Persistor::Mode)>>> savers = {
        {"storage serializer", [](Persistor::Mode mode) { return platform::ComPtr<Serializer>(new StorageSerializer("out.stg", mode)); }},
        {"common serializer", [](Persistor::Mode mode) { return platform::ComPtr<Serializer>(new CommonSerializer("out.cst", mode)); }},
    };
    for (const auto& first : kinds())
        for (const auto& [saverName, saver] : savers)
        {
            SCOPED_TRACE(std::string("named by a ") + first->name() + ", saved by a " + saverName);
            TempDir dir;
            ScopedCwd cwd(dir.path());
            platform::ComPtr<TestNode> x(new TestNode(1, "x")), y(new TestNode(2, "y"));
            platform::ComPtr<Serializer> other = first->make();
            first->open(*other, Persistor::Create, 0);
            Persistable* met = x.get();
            other->persist(met);
            ASSERT_FALSE(x->getName().empty());
            std::string names[2];
            {
                platform::ComPtr<Serializer> out = saver(Persistor::Create);
                EXPECT_EQ(thrownText([&] { out->save(x.get()); }), "");
                names[0] = x->getName();
                met = y.get();
                EXPECT_EQ(thrownText([&] { out->persist(met); }), "");
                names[1] = y->getName();
                EXPECT_EQ(thrownText([&] { out->close(); }), "");
            }
            first->end(*other, 0);
            platform::ComPtr<Serializer> in = saver(Persistor::Read);
            in->setFactory(nodeFactory());
            for (int i : {0, 1})
            {
                Persistable* got = nullptr;
                EXPECT_EQ(thrownText([&] { in->load(classIdentifier<TestNode>(), names[i], &got); }), "") << names[i];
                platform::ComPtr<TestNode> loaded;
                loaded.attach(dynamic_cast<TestNode*>(got));
                EXPECT_EQ(loaded ? loaded->label : "none", i == 0 ? "x" : "y");
            }
        }
}

// A reader keeps the readers of the listed stores that its records name until it is done with its
// store: what they loaded lives as long as what it was loaded under, and a record that names a
// store open in the load (the reader's own, or one opened for it) is read through the reader that
// has it open, as one object for every reference. Readers open at once each read a listed store
// that both name.
TEST(SerializerStores, AListedStoreIsReadThroughOneReaderForAWholeUse)
{
    for (const auto& kind : kinds())
    {
        SCOPED_TRACE(std::string("a listed store's object and its child, referred to by a ") + kind->name());
        TempDir dir;
        ScopedCwd cwd(dir.path());
        ScopedPersistors persistors;
        {
            platform::ComPtr<Persistor> listed = persistors.listedWriter("L0", "l0.stg");
            ASSERT_TRUE(listed);
            platform::ComPtr<TestNode> p(new TestNode(1, "p")), c(new TestNode(2, "c"));
            p->left = c.get();
            p->setPersistor(listed.get());
            for (int store : {0, 1})
            {
                platform::ComPtr<Serializer> out = kind->make();
                kind->open(*out, Persistor::Create, store);
                EXPECT_EQ(thrownText([&] { writeNodes(*out, {p.get(), p.get()}); }), "");
                kind->end(*out, store);
            }
            EXPECT_EQ(thrownText([&] { listed->close(); }), "");
        }
        EXPECT_EQ(readBack(*kind, 0, 2), "p=1(c=2) p=1(c=2) tail=77");

        platform::ComPtr<Serializer> readers[2] = {kind->make(), kind->make()};
        TestNode* met[2] = {};
        for (int store : {0, 1})
        {
            readers[store]->setFactory(nodeFactory());
            EXPECT_EQ(thrownText([&] {
                          kind->open(*readers[store], Persistor::Read, store);
                          serializePointer(*readers[store], met[store]);
                      }),
                      "")
                << "reader " << store;
        }
        for (TestNode* n : met)
        {
            ASSERT_TRUE(n && n->left);
            EXPECT_EQ(n->label + "=" + n->left->label, "p=c");
        }
        // each reader loads through a reader of its own
        EXPECT_NE(met[0], met[1]);
    }

    // Two listed stores written at once that refer to each other: a.stg holds y and refers to x in
    // b.stg, whose x refers back to y.
    TempDir dir;
    ScopedCwd cwd(dir.path());
    ScopedPersistors persistors;
    {
        platform::ComPtr<Persistor> w0 = persistors.listedWriter("L0", "a.stg"), w1 = persistors.listedWriter("L1", "b.stg");
        ASSERT_TRUE(w0 && w1);
        platform::ComPtr<TestNode> x(new TestNode(1, "x")), y(new TestNode(2, "y"));
        x->left = y.get();
        Serializer& out0 = dynamic_cast<Serializer&>(*w0);
        Serializer& out1 = dynamic_cast<Serializer&>(*w1);
        TestNode* met = y.get();
        serializePointer(out0, met);
        met = x.get();
        serializePointer(out1, met);
        serializePointer(out0, met);
        int tail = 77;
        out0 << tail;
        EXPECT_EQ(thrownText([&] { w1->close(); }), "");
        EXPECT_EQ(thrownText([&] { w0->close(); }), "");
    }
    for (const char* reader : {"L0", "a.stg"})
    {
        SCOPED_TRACE(std::string("read as ") + reader);
        platform::ComPtr<StorageSerializer> in(new StorageSerializer(reader, Persistor::Read));
        in->setFactory(nodeFactory());
        TestNode *y = nullptr, *x = nullptr;
        int tail = 0;
        EXPECT_EQ(thrownText([&] {
                      serializePointer(*in, y);
                      serializePointer(*in, x);
                      *in << tail;
                  }),
                  "");
        ASSERT_TRUE(x && y);
        EXPECT_EQ(y->label, "y");
        EXPECT_EQ(x->label, "x");
        EXPECT_EQ(x->left, y);
        EXPECT_EQ(tail, 77);
    }

    // A reader it holds whose use ended since (opened on another store, or assigned another
    // reader's state) serves the load no more: the next record of the listed store is read anew.
    for (bool assigned : {false, true})
    {
        SCOPED_TRACE(assigned ? "the held reader assigned another one" : "the held reader opened on another store");
        TempDir elsewhere;
        ScopedCwd there(elsewhere.path());
        ScopedPersistors listedHere;
        {
            platform::ComPtr<Persistor> listed = listedHere.listedWriter("L0", "l0.stg");
            ASSERT_TRUE(listed);
            platform::ComPtr<TestNode> c(new TestNode(1, "c")), d(new TestNode(2, "d")), z(new TestNode(9, "z"));
            c->setPersistor(listed.get());
            d->setPersistor(listed.get());
            platform::ComPtr<Serializer> out(new StorageSerializer("a.stg", Persistor::Create));
            writeNodes(*out, {c.get(), d.get()});
            EXPECT_EQ(thrownText([&] { out->close(); }), "");
            EXPECT_EQ(thrownText([&] { listed->close(); }), "");
            platform::ComPtr<Serializer> other(new StorageSerializer("other.stg", Persistor::Create));
            writeNodes(*other, {z.get()});
            EXPECT_EQ(thrownText([&] { other->close(); }), "");
        }
        platform::ComPtr<StorageSerializer> in(new StorageSerializer("a.stg", Persistor::Read));
        in->setFactory(nodeFactory());
        TestNode *c = nullptr, *d = nullptr;
        serializePointer(*in, c);
        ASSERT_TRUE(c && c->getPersistor() && c->getPersistor() != in.get());
        auto* held = dynamic_cast<StorageSerializer*>(c->getPersistor());
        ASSERT_TRUE(held);
        EXPECT_EQ(thrownText([&] {
                      if (assigned)
                          *held = StorageSerializer("other.stg", Persistor::Read);
                      else
                          held->open("other.stg", Persistor::Read);
                  }),
                  "");
        int tail = 0;
        EXPECT_EQ(thrownText([&] {
                      serializePointer(*in, d);
                      *in << tail;
                  }),
                  "");
        EXPECT_EQ(d ? d->label : "none", "d");
        EXPECT_EQ(tail, 77);
    }

    // A reader is not assigned the state of a reader it holds: its end of use would free the source.
    {
        TempDir elsewhere;
        ScopedCwd there(elsewhere.path());
        ScopedPersistors listedHere;
        {
            platform::ComPtr<Persistor> listed = listedHere.listedWriter("L0", "l0.stg");
            ASSERT_TRUE(listed);
            platform::ComPtr<TestNode> c(new TestNode(1, "c"));
            c->setPersistor(listed.get());
            platform::ComPtr<Serializer> out(new StorageSerializer("a.stg", Persistor::Create));
            writeNodes(*out, {c.get()});
            EXPECT_EQ(thrownText([&] { out->close(); }), "");
            EXPECT_EQ(thrownText([&] { listed->close(); }), "");
        }
        platform::ComPtr<StorageSerializer> in(new StorageSerializer("a.stg", Persistor::Read));
        in->setFactory(nodeFactory());
        TestNode* c = nullptr;
        serializePointer(*in, c);
        ASSERT_TRUE(c && c->getPersistor() && c->getPersistor() != in.get());
        auto* held = dynamic_cast<StorageSerializer*>(c->getPersistor());
        ASSERT_TRUE(held);
        EXPECT_EQ(thrownText([&] { *in = *held; }), "Serializer: a store cannot take the state of one it holds");
        EXPECT_TRUE(in->isOpened());
        EXPECT_EQ(c->getPersistor(), held);
    }
}

// A save made from inside an object's serialize keeps that object's data in one run: the object's
// values after it read back as they were saved, and the child saved inside loads by its name. (A
// saved object's data is not among the values read directly from a storage serializer, so the
// tail goes with the reference only.)
TEST(SerializerStores, ASaveInsideAnObjectsSaveLeavesItsDataInOneRun)
{
    for (bool direct : {true, false})
        for (const auto& kind : kinds())
        {
            SCOPED_TRACE(std::string(kind->name()) + (direct ? ", the object saved" : ", the object written as a reference"));
            TempDir dir;
            ScopedCwd cwd(dir.path());
            platform::ComPtr<NestingNode> n(new NestingNode);
            n->x = 11;
            n->y = 22;
            n->innerName = "in";
            n->inner = new TestNode(33, "i");
            n->inner->setName("in");
            {
                platform::ComPtr<Serializer> out = kind->make();
                kind->open(*out, Persistor::Create, 0);
                EXPECT_EQ(thrownText([&] {
                              if (direct)
                              {
                                  n->setName("outer");
                                  out->save(n.get());
                              }
                              else
                              {
                                  NestingNode* met = n.get();
                                  serializePointer(*out, met);
                                  int tail = 77;
                                  *out << tail;
                              }
                          }),
                          "");
                kind->end(*out, 0);
            }
            platform::ComPtr<Serializer> in = kind->make();
            in->setFactory(storesFactory());
            kind->open(*in, Persistor::Read, 0);
            platform::ComPtr<NestingNode> read;
            int tail = 0;
            EXPECT_EQ(thrownText([&] {
                          if (direct)
                          {
                              read = new NestingNode;
                              read->setName("outer");
                              in->load(read.get());
                          }
                          else
                          {
                              NestingNode* got = nullptr;
                              serializePointer(*in, got);
                              read = got;
                              *in << tail;
                          }
                      }),
                      "");
            ASSERT_TRUE(read);
            EXPECT_EQ(read->x, 11);
            EXPECT_EQ(read->y, 22);
            ASSERT_TRUE(read->inner);
            EXPECT_EQ(read->inner->value, 33);
            EXPECT_EQ(read->inner->label, "i");
            EXPECT_EQ(tail, direct ? 0 : 77);
        }
}

// A load made from inside an object's serialize while it is saved reads what the store holds, and
// what the saved object refers to is written after its data, which stays one run.
TEST(SerializerStores, ALoadInsideAnObjectsSaveReadsTheStore)
{
    for (const auto& kind : kinds())
    {
        // the memory and stream variants read and write at one place: a load there reads on
        const std::string kindName = kind->name();
        if (kindName != "storage serializer" && kindName != "common serializer") continue;
        SCOPED_TRACE(kindName);
        TempDir dir;
        ScopedCwd cwd(dir.path());
        platform::ComPtr<TestNode> first(new TestNode(1, "first")), c(new TestNode(5, "c"));
        platform::ComPtr<HookNode> h(new HookNode(7, "h"));
        first->setName("first");
        h->setName("h");
        h->left = c.get();
        std::string loaded = "none";
        HookNode::action = [&](Serializer& s) {
            platform::ComPtr<TestNode> again(new TestNode);
            again->setName("first");
            const std::string thrown = thrownText([&] { s.load(again.get()); });
            loaded = thrown.empty() ? again->label : "thrown: " + thrown;
        };
        {
            platform::ComPtr<Serializer> out = kind->make();
            kind->open(*out, Persistor::Create, 0);
            EXPECT_EQ(thrownText([&] {
                          out->save(first.get());
                          out->save(h.get());
                      }),
                      "");
            HookNode::action = nullptr;
            EXPECT_EQ(thrownText([&] { kind->end(*out, 0); }), "");
        }
        EXPECT_EQ(loaded, "first");
        platform::ComPtr<Serializer> in = kind->make();
        in->setFactory(storesFactory());
        kind->open(*in, Persistor::Read, 0);
        Persistable* got = nullptr;
        EXPECT_EQ(thrownText([&] { in->load(classIdentifier<HookNode>(), "h", &got); }), "");
        platform::ComPtr<HookNode> read;
        read.attach(dynamic_cast<HookNode*>(got));
        ASSERT_TRUE(read && read->left);
        EXPECT_EQ(read->label + "(" + read->left->label + ")", "h(c)");
    }
}
