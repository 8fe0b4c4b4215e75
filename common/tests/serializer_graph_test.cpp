// A graph with shared and null references saved and loaded through every serializer.
#include "PersistTestSupport.h"

#include "AssertCapture.h"
#include "common/Serializer/SerializerSupport.h"
#include "common/include/Serializer/CommonSerializer.h"
#include "common/include/Serializer/StorageSerializer.h"
#include "tools/testing/TempDir.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

using namespace persist_test;
using testing_support::ScopedCwd;
using testing_support::TempDir;

namespace
{
// root -> (a, b); a.left = b.left = shared; a.right = null; b.right = root (a cycle).
struct Graph
{
    Graph()
    {
        root = new TestNode(1, "root");
        a = new TestNode(2, "a");
        b = new TestNode(3, "b");
        shared = new TestNode(4, "shared");
        root->left = a.get();
        root->right = b.get();
        a->left = shared.get();
        b->left = shared.get();
        b->right = root.get();
    }
    platform::ComPtr<TestNode> root, a, b, shared;
};

void expectGraph(TestNode* root)
{
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->value, 1);
    EXPECT_EQ(root->label, "root");
    TestNode* a = root->left;
    TestNode* b = root->right;
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->label, "a");
    EXPECT_EQ(b->value, 3);
    ASSERT_NE(a->left, nullptr);
    EXPECT_EQ(a->left, b->left);  // one object for both references
    EXPECT_EQ(a->left->label, "shared");
    EXPECT_EQ(a->left->left, nullptr);
    EXPECT_EQ(a->right, nullptr);
    EXPECT_EQ(b->right, root);
}

struct Way
{
    const char* name;
    // saves the root as a reference (then a second value), loads it back and checks it
    std::function<void(const TempDir&)> run;
};
} // namespace

TEST(SerializerGraph, SharedNullAndCyclicReferencesThroughEverySerializer)
{
    const std::vector<Way> ways = {
        {"storage serializer",
         [](const TempDir& dir) {
             ScopedCwd cwd(dir.path());
             {
                 Graph g;
                 platform::ComPtr<StorageSerializer> out(new StorageSerializer("graph.stg", Persistor::Create));
                 TestNode* root = g.root.get();
                 serializePointer(*out, root);
                 int tail = 77;
                 *out << tail;
                 out->close();
             }
             platform::ComPtr<StorageSerializer> in(new StorageSerializer("graph.stg", Persistor::Read));
             in->setFactory(nodeFactory());
             TestNode* root = nullptr;
             serializePointer(*in, root);
             int tail = 0;
             *in << tail;
             EXPECT_EQ(tail, 77);
             expectGraph(root);
         }},
        {"common serializer",
         [](const TempDir& dir) {
             ScopedCwd cwd(dir.path());
             {
                 Graph g;
                 platform::ComPtr<CommonSerializer> out(new CommonSerializer("graph.cst", Persistor::Create));
                 TestNode* root = g.root.get();
                 serializePointer(*out, root);
                 int tail = 77;
                 *out << tail;
                 out->close();
             }
             platform::ComPtr<CommonSerializer> in(new CommonSerializer("graph.cst", Persistor::Read));
             in->setFactory(nodeFactory());
             TestNode* root = nullptr;
             serializePointer(*in, root);
             int tail = 0;
             *in << tail;
             EXPECT_EQ(tail, 77);
             expectGraph(root);
         }},
        {"common bufferizer",
         [](const TempDir&) {
             std::vector<unsigned char> block(4096);
             uint32_t used = 0;
             {
                 Graph g;
                 platform::ComPtr<CommonBufferizer> out(CommonBufferizer::Create());
                 out->Open(Persistor::Create, block.data(), static_cast<uint32_t>(block.size()));
                 TestNode* root = g.root.get();
                 serializePointer(*out, root);
                 int tail = 77;
                 *out << tail;
                 out->Close(used);
             }
             platform::ComPtr<CommonBufferizer> in(CommonBufferizer::Create());
             in->setFactory(nodeFactory());
             in->Open(Persistor::Read, block.data(), used);
             TestNode* root = nullptr;
             serializePointer(*in, root);
             int tail = 0;
             *in << tail;
             EXPECT_EQ(tail, 77);
             // what it loaded lives until Close
             expectGraph(root);
             uint32_t read = 0;
             in->Close(read);
             EXPECT_EQ(read, used);
         }},
        {"stream serializer",
         [](const TempDir&) {
             platform::ComPtr<IStream> stream;
             ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
             {
                 Graph g;
                 platform::ComPtr<StreamSerializer> out(StreamSerializer::Create());
                 out->Open(Persistor::Create, stream);
                 TestNode* root = g.root.get();
                 serializePointer(*out, root);
                 int tail = 77;
                 *out << tail;
             }
             LARGE_INTEGER zero{};
             stream->Seek(zero, STREAM_SEEK_SET, nullptr);
             platform::ComPtr<StreamSerializer> in(StreamSerializer::Create());
             in->setFactory(nodeFactory());
             in->Open(Persistor::Read, stream);
             TestNode* root = nullptr;
             serializePointer(*in, root);
             int tail = 0;
             *in << tail;
             EXPECT_EQ(tail, 77);
             expectGraph(root);
         }},
    };
    for (const Way& way : ways)
    {
        SCOPED_TRACE(way.name);
        TempDir dir;
        way.run(dir);
    }
}

TEST(SerializerGraph, BufferizerPutsTheObjectDataRightAfterItsRecord)
{
    platform::ComPtr<TestNode> node(new TestNode(5, "n"));
    unsigned char block[256];
    platform::ComPtr<CommonBufferizer> out(CommonBufferizer::Create());
    out->Open(Persistor::Create, block, sizeof block);
    TestNode* p = node.get();
    serializePointer(*out, p);
    serializePointer(*out, p);  // the second reference is the record alone
    uint32_t used = 0;
    out->Close(used);
    const std::string record = Bytes().record("class TestNode", "", "0").s;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(block), used),
              record + Bytes().u32(5).str("n").nullRecord().nullRecord().s + record);
}

namespace
{
// n nodes, each the left of the one before it; node i has the value i.
std::vector<platform::ComPtr<TestNode>> makeChain(size_t n)
{
    std::vector<platform::ComPtr<TestNode>> nodes;
    nodes.reserve(n);
    for (size_t i = 0; i < n; ++i)
    {
        nodes.emplace_back(new TestNode(static_cast<int32_t>(i), ""));
        if (i > 0) nodes[i - 1]->left = nodes[i].get();
    }
    return nodes;
}

// The number of nodes from head on, each holding its place in the chain counted from `first`.
size_t chainLength(TestNode* head, int32_t first)
{
    size_t n = 0;
    for (TestNode* at = head; at; at = at->left, ++n)
        if (at->value != first + static_cast<int32_t>(n) || at->right) return 0;
    return n;
}
} // namespace

// The storage serializer writes a graph one object after another; it loads it the same way, so a
// chain of any length that was written loads again.
TEST(SerializerGraph, StorageSerializerLoadsAChainOfAnyLength)
{
    const size_t length = 25000;   // deep enough that a recursive load overflows the stack
    TempDir dir;
    ScopedCwd cwd(dir.path());
    {
        auto nodes = makeChain(length);
        platform::ComPtr<StorageSerializer> out(new StorageSerializer("chain.stg", Persistor::Create));
        TestNode* head = nodes[0].get();
        serializePointer(*out, head);
        int tail = 77;
        *out << tail;
    }
    {
        platform::ComPtr<StorageSerializer> in(new StorageSerializer("chain.stg", Persistor::Read));
        in->setFactory(nodeFactory());
        TestNode* head = nullptr;
        serializePointer(*in, head);
        EXPECT_EQ(chainLength(head, 0), length);
        int tail = 0;
        *in << tail;
        EXPECT_EQ(tail, 77);
    }
    // from the middle, by name: the allocated names count from 1
    platform::ComPtr<StorageSerializer> in(new StorageSerializer("chain.stg", Persistor::Read));
    in->setFactory(nodeFactory());
    Persistable* loaded = nullptr;
    in->load(classIdentifier<TestNode>(), "class TestNode12501", &loaded);
    platform::ComPtr<TestNode> middle;
    middle.attach(dynamic_cast<TestNode*>(loaded));
    EXPECT_EQ(chainLength(middle.get(), 12500), length - 12500);
}

// The serializers that load a referred object inside the reference (its data in line after its
// record, or in a stream of its own) refuse on saving a graph deeper than they load, so what they
// write loads; deeper input is refused on loading.
TEST(SerializerGraph, NestingSerializersRefuseToWriteWhatTheyCouldNotLoad)
{
    const size_t longest = detail::maxNesting - 1;   // one more level for the last node's null references
    struct Way
    {
        const char* name;
        const char* refused;   // the text of a save one level too deep
        // saves the chain's head through a new serializer (the text thrown, "" for none)
        std::function<std::string(TestNode*)> save;
        // loads a head back
        std::function<TestNode*(std::vector<platform::ComPtr<Serializer>>&)> load;
    };
    TempDir dir;
    ScopedCwd cwd(dir.path());
    std::vector<unsigned char> block(128 * longest);
    uint32_t used = 0;
    platform::ComPtr<IStream> stream;
    const std::vector<Way> ways = {
        {"common bufferizer", "Serializer: nesting too deep",
         [&](TestNode* head) {
             platform::ComPtr<CommonBufferizer> out(CommonBufferizer::Create());
             out->Open(Persistor::Create, block.data(), static_cast<uint32_t>(block.size()));
             std::string thrown = thrownText([&] { serializePointer(*out, head); });
             out->Close(used);
             return thrown;
         },
         [&](std::vector<platform::ComPtr<Serializer>>& keep) {
             platform::ComPtr<CommonBufferizer> in(CommonBufferizer::Create());
             in->setFactory(nodeFactory());
             in->Open(Persistor::Read, block.data(), used);
             keep.emplace_back(in.get());
             TestNode* head = nullptr;
             serializePointer(*in, head);
             return head;
         }},
        {"stream serializer", "Serializer: nesting too deep",
         [&](TestNode* head) {
             stream.reset();
             CreateStreamOnHGlobal(nullptr, TRUE, &stream);
             platform::ComPtr<StreamSerializer> out(StreamSerializer::Create());
             out->Open(Persistor::Create, stream);
             return thrownText([&] { serializePointer(*out, head); });
         },
         [&](std::vector<platform::ComPtr<Serializer>>& keep) {
             LARGE_INTEGER zero{};
             stream->Seek(zero, STREAM_SEEK_SET, nullptr);
             platform::ComPtr<StreamSerializer> in(StreamSerializer::Create());
             in->setFactory(nodeFactory());
             in->Open(Persistor::Read, stream);
             keep.emplace_back(in.get());
             TestNode* head = nullptr;
             serializePointer(*in, head);
             return head;
         }},
        // its fill turns every text into its own
        {"common serializer", "Serializer: fill failed",
         [&](TestNode* head) {
             platform::ComPtr<CommonSerializer> out(new CommonSerializer("chain.cst", Persistor::Create));
             return thrownText([&] { serializePointer(*out, head); });
         },
         [&](std::vector<platform::ComPtr<Serializer>>& keep) {
             platform::ComPtr<CommonSerializer> in(new CommonSerializer("chain.cst", Persistor::Read));
             in->setFactory(nodeFactory());
             keep.emplace_back(in.get());
             TestNode* head = nullptr;
             serializePointer(*in, head);
             return head;
         }},
    };
    AssertCapture asserts;
    for (const Way& way : ways)
    {
        SCOPED_TRACE(way.name);
        {
            auto nodes = makeChain(longest);
            ASSERT_EQ(way.save(nodes[0].get()), "");
        }
        {
            std::vector<platform::ComPtr<Serializer>> keep;
            EXPECT_EQ(chainLength(way.load(keep), 0), longest);
        }
        auto nodes = makeChain(longest + 1);
        EXPECT_EQ(way.save(nodes[0].get()), way.refused);
    }

    // in-line data deeper than the bound: each record opens the next object's data
    Bytes deep;
    for (int i = 0; i < 2 * detail::maxNesting; ++i) deep.record("class TestNode", "", std::to_string(i)).u32(i).str("");
    for (int i = 0; i < 2 * detail::maxNesting; ++i) deep.nullRecord();
    platform::ComPtr<CommonBufferizer> in(CommonBufferizer::Create());
    in->setFactory(nodeFactory());
    in->Open(Persistor::Read, deep.s.data(), static_cast<uint32_t>(deep.s.size()));
    TestNode* head = nullptr;
    EXPECT_EQ(thrownText([&] { serializePointer(*in, head); }), "Serializer: nesting too deep");
}

// An owner may delete an object past the counts a serializer holds on it (as a scheduler deletes
// a finished task it loaded). The serializer then never touches it again: not when it meets the
// record again (which names nothing any more), not when it closes, not when it is released.
TEST(SerializerGraph, AnObjectDeletedPastItsCountIsLeftAloneByItsSerializer)
{
    struct Reader
    {
        const char* name;
        // loads the stored root, hands it to `drop`, reads the root's record once more, and closes
        std::function<void(const TempDir&, const std::function<void(TestNode*)>& drop)> run;
    };
    auto readTwice = [](Serializer& in, const std::function<void(TestNode*)>& drop) {
        TestNode* root = nullptr;
        serializePointer(in, root);
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(root->label, "root");
        drop(root);
        // the same record again: neither the deleted object nor a new one
        TestNode* again = nullptr;
        serializePointer(in, again);
        EXPECT_EQ(again, nullptr);
    };
    auto storeTwice = [](Serializer& out) {
        platform::ComPtr<TestNode> root(new TestNode(1, "root"));
        TestNode* p = root.get();
        serializePointer(out, p);
        serializePointer(out, p);
    };
    const std::vector<Reader> readers = {
        {"storage serializer",
         [&](const TempDir& dir, const std::function<void(TestNode*)>& drop) {
             ScopedCwd cwd(dir.path());
             {
                 platform::ComPtr<StorageSerializer> out(new StorageSerializer("d.stg", Persistor::Create));
                 storeTwice(*out);
                 out->close();
             }
             platform::ComPtr<StorageSerializer> in(new StorageSerializer("d.stg", Persistor::Read));
             in->setFactory(nodeFactory());
             readTwice(*in, drop);
             in->close();
         }},
        {"common serializer",
         [&](const TempDir& dir, const std::function<void(TestNode*)>& drop) {
             ScopedCwd cwd(dir.path());
             {
                 platform::ComPtr<CommonSerializer> out(new CommonSerializer("d.cst", Persistor::Create));
                 storeTwice(*out);
                 out->close();
             }
             platform::ComPtr<CommonSerializer> in(new CommonSerializer("d.cst", Persistor::Read));
             in->setFactory(nodeFactory());
             readTwice(*in, drop);
             in->close();
         }},
        {"common bufferizer",
         [&](const TempDir&, const std::function<void(TestNode*)>& drop) {
             std::vector<unsigned char> block(4096);
             uint32_t used = 0;
             {
                 platform::ComPtr<CommonBufferizer> out(CommonBufferizer::Create());
                 out->Open(Persistor::Create, block.data(), static_cast<uint32_t>(block.size()));
                 // the second reference is written as a record only: the reader meets it once more
                 storeTwice(*out);
                 out->Close(used);
             }
             platform::ComPtr<CommonBufferizer> in(CommonBufferizer::Create());
             in->setFactory(nodeFactory());
             in->Open(Persistor::Read, block.data(), used);
             TestNode* root = nullptr;
             serializePointer(*in, root);
             ASSERT_NE(root, nullptr);
             drop(root);
         }},
        {"stream serializer",
         [&](const TempDir&, const std::function<void(TestNode*)>& drop) {
             platform::ComPtr<IStream> stream;
             ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
             {
                 platform::ComPtr<StreamSerializer> out(StreamSerializer::Create());
                 out->Open(Persistor::Create, stream);
                 storeTwice(*out);
             }
             LARGE_INTEGER zero{};
             stream->Seek(zero, STREAM_SEEK_SET, nullptr);
             platform::ComPtr<StreamSerializer> in(StreamSerializer::Create());
             in->setFactory(nodeFactory());
             in->Open(Persistor::Read, stream);
             TestNode* root = nullptr;
             serializePointer(*in, root);
             ASSERT_NE(root, nullptr);
             drop(root);
         }},
    };
    for (const Reader& reader : readers)
    {
        SCOPED_TRACE(reader.name);
        TempDir dir;
        reader.run(dir, [](TestNode* loaded) { delete loaded; });
    }

    // A writer that defers an object's data to its commit writes nothing for one deleted before.
    TempDir dir;
    ScopedCwd cwd(dir.path());
    platform::ComPtr<StorageSerializer> out(new StorageSerializer("w.stg", Persistor::Create));
    auto* gone = new TestNode(5, "gone");
    gone->AddRef();
    TestNode* p = gone;
    serializePointer(*out, p);
    delete gone;
    out->close();
}

namespace
{
// What a reader makes of "class TestNode" records: the same stored form, with a hook of the test
// between the two references of a node's load, live instances counted, and the memory of the last
// one deleted handed to the next one made (as an allocator may do).
class ReadNode : public TestNode
{
public:
    ReadNode() { ++live; }
    ~ReadNode() override { --live; }
    void serialize(Serializer& s) override
    {
        s << value;
        serializeString(s, label);
        serializePointer(s, left);
        if (s.isLoading() && betweenReferences) betweenReferences(*this);
        serializePointer(s, right);
        // the last thing it does: the hook may delete it
        if (s.isLoading() && loaded) loaded(*this);
    }

    static void* operator new(size_t size)
    {
        if (slotTaken || size > sizeof(slot)) return ::operator new(size);
        slotTaken = true;
        return slot;
    }
    static void operator delete(void* p)
    {
        if (p == slot)
            slotTaken = false;
        else
            ::operator delete(p);
    }

    static inline int live = 0;
    static inline std::function<void(ReadNode&)> betweenReferences;
    static inline std::function<void(ReadNode&)> loaded;

private:
    alignas(TestNode) static inline unsigned char slot[sizeof(TestNode) + 64];
    static inline bool slotTaken = false;
};

platform::ComPtr<FactoryManager> readNodeFactory()
{
    platform::ComPtr<FactoryManager> manager(new FactoryManager);
    manager->addFactory(new StandardFactory<ReadNode>(classIdentifier<TestNode>()));
    return manager;
}

using Step = std::function<void(Serializer&)>;
// Writes; what it stores is kept alive until the writer is closed.
using Keep = std::vector<platform::ComPtr<TestNode>>;
using WriteStep = std::function<void(Serializer&, Keep&)>;

// Writes through one serializer of a kind and reads back through another, which reads TestNode
// records as ReadNode; the reader is released before it returns.
struct Kind
{
    const char* name;
    std::function<void(const TempDir&, const WriteStep& write, const Step& read)> run;
};

// A kind that writes a file by name and reads it back.
template <class FileSerializer>
std::function<void(const TempDir&, const WriteStep&, const Step&)> fileKind(const char* name)
{
    return [name](const TempDir& dir, const WriteStep& write, const Step& read) {
        ScopedCwd cwd(dir.path());
        {
            Keep keep;
            platform::ComPtr<FileSerializer> out(new FileSerializer(name, Persistor::Create));
            write(*out, keep);
            out->close();
        }
        platform::ComPtr<FileSerializer> in(new FileSerializer(name, Persistor::Read));
        in->setFactory(readNodeFactory());
        read(*in);
    };
}

std::vector<Kind> kinds()
{
    return {
        {"storage serializer", fileKind<StorageSerializer>("k.stg")},
        {"common serializer", fileKind<CommonSerializer>("k.cst")},
        {"common bufferizer",
         [](const TempDir&, const WriteStep& write, const Step& read) {
             std::vector<unsigned char> block(4096);
             uint32_t used = 0;
             {
                 Keep keep;
                 platform::ComPtr<CommonBufferizer> out(CommonBufferizer::Create());
                 out->Open(Persistor::Create, block.data(), static_cast<uint32_t>(block.size()));
                 write(*out, keep);
                 out->Close(used);
             }
             platform::ComPtr<CommonBufferizer> in(CommonBufferizer::Create());
             in->setFactory(readNodeFactory());
             in->Open(Persistor::Read, block.data(), used);
             read(*in);
         }},
        {"stream serializer",
         [](const TempDir&, const WriteStep& write, const Step& read) {
             platform::ComPtr<IStream> stream;
             ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
             {
                 Keep keep;
                 platform::ComPtr<StreamSerializer> out(StreamSerializer::Create());
                 out->Open(Persistor::Create, stream);
                 write(*out, keep);
             }
             LARGE_INTEGER zero{};
             stream->Seek(zero, STREAM_SEEK_SET, nullptr);
             platform::ComPtr<StreamSerializer> in(StreamSerializer::Create());
             in->setFactory(readNodeFactory());
             in->Open(Persistor::Read, stream);
             read(*in);
         }},
    };
}

TestNode* readNode(Serializer& in)
{
    TestNode* p = nullptr;
    serializePointer(in, p);
    return p;
}

void writeNodes(Serializer& out, const Keep& nodes)
{
    for (const platform::ComPtr<TestNode>& n : nodes)
    {
        TestNode* p = n.get();
        serializePointer(out, p);
    }
    int tail = 77;
    out << tail;
}

void expectTail(Serializer& in)
{
    int tail = 0;
    in << tail;
    EXPECT_EQ(tail, 77);
}
} // namespace

// A record met a second time refers back to the object read with the first (the writer puts an
// object's data down once). When the owner has deleted that object since, the reference names
// nothing: it reads as null, no object is made or loaded for it, and the data after it reads on.
TEST(SerializerGraph, AReferenceBackToADestroyedObjectReadsAsNull)
{
    struct Case
    {
        const char* name;
        WriteStep write;
        Step read;
        // only the storage serializer reads objects by value, and loads a referred object after
        // the one that refers to it
        bool storageOnly = false;
    };
    const std::vector<Case> cases = {
        {"deleted by its owner between two reads",
         [](Serializer& out, Keep& keep) {
             keep = {new TestNode(4, "a"), new TestNode(9, "unrelated")};
             writeNodes(out, {keep[0], keep[0], keep[1]});
         },
         [](Serializer& in) {
             TestNode* a = readNode(in);
             ASSERT_NE(a, nullptr);
             EXPECT_EQ(a->label, "a");
             delete a;
             EXPECT_EQ(readNode(in), nullptr);
             TestNode* other = readNode(in);
             ASSERT_NE(other, nullptr);
             EXPECT_EQ(other->label, "unrelated");
             EXPECT_EQ(other->value, 9);
             expectTail(in);
         }},
        {"deleted, its memory taken by the next object read",
         [](Serializer& out, Keep& keep) {
             keep = {new TestNode(4, "a"), new TestNode(9, "unrelated")};
             writeNodes(out, {keep[0], keep[1], keep[0]});
         },
         [](Serializer& in) {
             TestNode* a = readNode(in);
             const void* at = a;
             delete a;
             TestNode* other = readNode(in);
             ASSERT_EQ(static_cast<const void*>(other), at);
             EXPECT_EQ(other->label, "unrelated");
             EXPECT_EQ(readNode(in), nullptr);
             expectTail(in);
         }},
        {"deleted during the load that refers to it twice",
         [](Serializer& out, Keep& keep) {
             keep = {new TestNode(1, "p"), new TestNode(4, "a")};
             keep[0]->left = keep[0]->right = keep[1].get();
             writeNodes(out, {keep[0]});
         },
         [](Serializer& in) {
             ReadNode::betweenReferences = [](ReadNode& n) {
                 if (n.label != "p") return;
                 delete n.left;
                 n.left = nullptr;
             };
             TestNode* parent = readNode(in);
             ReadNode::betweenReferences = nullptr;
             ASSERT_NE(parent, nullptr);
             EXPECT_EQ(parent->label, "p");
             EXPECT_EQ(parent->right, nullptr);
             expectTail(in);
         }},
        {"deleted by its own load",
         [](Serializer& out, Keep& keep) {
             keep = {new TestNode(4, "a"), new TestNode(9, "unrelated")};
             writeNodes(out, {keep[0], keep[1], keep[0]});
         },
         [](Serializer& in) {
             ReadNode::loaded = [](ReadNode& n) {
                 if (n.label == "a") delete &n;
             };
             EXPECT_EQ(readNode(in), nullptr);
             ReadNode::loaded = nullptr;
             TestNode* other = readNode(in);
             ASSERT_NE(other, nullptr);
             EXPECT_EQ(other->label, "unrelated");
             EXPECT_EQ(readNode(in), nullptr);
             expectTail(in);
         }},
        {"read by value, the first holder deleted",
         [](Serializer& out, Keep& keep) {
             keep = {new TestNode(4, "a")};
             out << *keep[0];
             out << *keep[0];
             int tail = 77;
             out << tail;
         },
         [](Serializer& in) {
             auto* first = new ReadNode;
             first->AddRef();
             in << *first;
             EXPECT_EQ(first->value, 4);
             delete first;
             platform::ComPtr<ReadNode> second(new ReadNode);
             in << *second;
             EXPECT_EQ(second->value, 0);
             EXPECT_EQ(second->label, "");
             expectTail(in);
         },
         true},
        {"deleted by the load of an object it refers to",
         [](Serializer& out, Keep& keep) {
             keep = {new TestNode(1, "p"), new TestNode(4, "a")};
             keep[0]->left = keep[1].get();
             writeNodes(out, {keep[0]});
         },
         [](Serializer& in) {
             ReadNode* parent = nullptr;
             ReadNode::betweenReferences = [&](ReadNode& n) {
                 if (n.label == "p")
                     parent = &n;
                 else
                     delete std::exchange(parent, nullptr);
             };
             EXPECT_EQ(readNode(in), nullptr);
             ReadNode::betweenReferences = nullptr;
             expectTail(in);
         },
         true},
    };
    for (const Kind& kind : kinds())
        for (const Case& c : cases)
        {
            if (c.storageOnly && std::string(kind.name) != "storage serializer") continue;
            SCOPED_TRACE(std::string(kind.name) + ", " + c.name);
            TempDir dir;
            kind.run(dir, c.write, [&](Serializer& in) { EXPECT_EQ(thrownText([&] { c.read(in); }), ""); });
            ReadNode::betweenReferences = nullptr;
            ReadNode::loaded = nullptr;
            // what the reader made is gone with it
            EXPECT_EQ(ReadNode::live, 0);
            ReadNode::live = 0;
        }
}

// A memory or stream serializer opened again starts a new block, whose names start again at "0":
// the records of the block before name nothing in it, for a reader and for a writer.
TEST(SerializerGraph, AnInLineSerializerOpenedAgainStartsAfresh)
{
    struct Way
    {
        const char* name;
        // opens `s` on block i (0 or 1) of the case
        std::function<void(CommonSerializer& s, Persistor::Mode mode, int i)> open;
        std::function<platform::ComPtr<CommonSerializer>()> make;
    };
    std::vector<unsigned char> blocks[2] = {std::vector<unsigned char>(4096), std::vector<unsigned char>(4096)};
    uint32_t used[2] = {};
    platform::ComPtr<IStream> streams[2];
    const std::vector<Way> ways = {
        {"common bufferizer",
         [&](CommonSerializer& s, Persistor::Mode mode, int i) {
             auto& b = static_cast<CommonBufferizer&>(s);
             b.Open(mode, blocks[i].data(), mode == Persistor::Read ? used[i] : 4096);
         },
         [] { return platform::ComPtr<CommonSerializer>(CommonBufferizer::Create()); }},
        {"stream serializer",
         [&](CommonSerializer& s, Persistor::Mode mode, int i) {
             if (mode != Persistor::Read) CreateStreamOnHGlobal(nullptr, TRUE, &streams[i]);
             LARGE_INTEGER zero{};
             streams[i]->Seek(zero, STREAM_SEEK_SET, nullptr);
             static_cast<StreamSerializer&>(s).Open(mode, streams[i]);
         },
         [] { return platform::ComPtr<CommonSerializer>(StreamSerializer::Create()); }},
    };
    // ends the block being written through `s`
    auto end = [&](CommonSerializer& s, int i) {
        if (auto* b = dynamic_cast<CommonBufferizer*>(&s)) b->Close(used[i]);
    };
    for (const Way& way : ways)
    {
        SCOPED_TRACE(way.name);
        platform::ComPtr<TestNode> a(new TestNode(4, "a")), b(new TestNode(9, "b"));
        // one writer per block: each holds its own node named "0"
        for (int i = 0; i < 2; ++i)
        {
            platform::ComPtr<CommonSerializer> out = way.make();
            way.open(*out, Persistor::Create, i);
            writeNodes(*out, {i == 0 ? a : b});
            end(*out, i);
        }
        for (bool deleteFirst : {false, true})
        {
            SCOPED_TRACE(deleteFirst ? "the first block's node deleted" : "the first block's node kept");
            platform::ComPtr<CommonSerializer> in = way.make();
            in->setFactory(readNodeFactory());
            way.open(*in, Persistor::Read, 0);
            TestNode* first = readNode(*in);
            ASSERT_NE(first, nullptr);
            EXPECT_EQ(first->label, "a");
            expectTail(*in);
            if (deleteFirst) delete first;
            way.open(*in, Persistor::Read, 1);
            EXPECT_EQ(thrownText([&] {
                          TestNode* second = readNode(*in);
                          ASSERT_NE(second, nullptr);
                          EXPECT_EQ(second->label, "b");
                          EXPECT_EQ(second->value, 9);
                          expectTail(*in);
                      }),
                      "");
        }
        EXPECT_EQ(ReadNode::live, 0);
        ReadNode::live = 0;

        // one writer for both blocks, the same node in each: the second block holds its data too
        {
            platform::ComPtr<CommonSerializer> out = way.make();
            for (int i = 0; i < 2; ++i)
            {
                way.open(*out, Persistor::Create, i);
                writeNodes(*out, {a});
                end(*out, i);
            }
        }
        platform::ComPtr<CommonSerializer> in = way.make();
        in->setFactory(nodeFactory());
        way.open(*in, Persistor::Read, 1);
        EXPECT_EQ(thrownText([&] {
                      TestNode* again = readNode(*in);
                      ASSERT_NE(again, nullptr);
                      EXPECT_EQ(again->label, "a");
                      expectTail(*in);
                  }),
                  "");
    }
}
