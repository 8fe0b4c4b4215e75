// Random sequences of writers of every kind, listed and not, over a few stores at once: shared and
// cyclic objects, refused writes, copies, and objects that save a child of their own and ask for an
// end of use or a copy of a serializer of their call from inside their serialize; every store is
// read back by a new reader (with failed loads and refused ends of use between its reads) and
// holds what was written to it.
#include "PersistTestSupport.h"

#include "AssertCapture.h"
#include "common/include/Serializer/CommonSerializer.h"
#include "common/include/Serializer/StorageSerializer.h"
#include "tools/testing/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

using namespace persist_test;
using testing_support::ScopedCwd;
using testing_support::TempDir;

namespace
{
enum class Kind
{
    Storage,
    Common,
    Block,
    Stream,
};

const char* kindName(Kind kind)
{
    switch (kind)
    {
    case Kind::Storage: return "storage";
    case Kind::Common: return "common";
    case Kind::Block: return "bufferizer";
    case Kind::Stream: return "stream";
    }
    return "";
}

// A node that saves a new child of its own from inside its serialize, between its values and one
// after them, and loads it back there by its name; then runs the action it was given, once, with
// the serializer and itself.
class ActingNode : public TestNode
{
public:
    ActingNode();
    ActingNode(int32_t value, const std::string& label);
    void serialize(Serializer& s) override
    {
        TestNode::serialize(s);
        std::string innerName;
        if (s.isLoading())
        {
            serializeString(s, innerName);
            platform::ComPtr<TestNode> inner(new TestNode);
            inner->setName(innerName);
            s.load(inner.get());
            innerValue = inner->value;
            innerLabel = inner->label;
        }
        else
        {
            innerName = "in" + std::to_string(++innerNames);
            serializeString(s, innerName);
            platform::ComPtr<TestNode> inner(new TestNode(value + 1000, label + "'"));
            inner->setName(innerName);
            s.save(inner.get());
        }
        s << after;
        if (!action) return;
        std::function<void(Serializer&, ActingNode&)> run = std::move(action);
        action = nullptr;
        run(s, *this);
    }

    int32_t after = 0;   // the value again, saved after the child
    int32_t innerValue = 0;
    std::string innerLabel;
    static inline int innerNames = 0;
    static inline std::function<void(Serializer&, ActingNode&)> action;
};
} // namespace

BRASTEL_CLASS_NAME(ActingNode, "class ActingNode");

namespace
{
ActingNode::ActingNode()
{
    setIdentifier(classIdentifier<ActingNode>());
}

ActingNode::ActingNode(int32_t value, const std::string& label) : ActingNode()
{
    this->value = value;
    this->label = label;
    after = value;
}

// An end of use of the serializer that runs the action, or a copy of it: refused, since it is
// inside a call of it. While reading, 6 ends the use of `peer`, another persistor that serves the
// same load (the reader, or a reader it holds for a listed store), when there is one.
void endUse(Serializer& s, int which, Persistor* peer)
{
    if (which == 6 && peer)
    {
        peer->close();
        return;
    }
    switch (which)
    {
    case 0: s.close(); break;
    case 1: s.open(std::string("elsewhere"), Persistor::Create); break;
    case 2:
        if (auto* b = dynamic_cast<CommonBufferizer*>(&s))
            *b = CommonBufferizer();
        else if (auto* t = dynamic_cast<StreamSerializer*>(&s))
            *t = StreamSerializer();
        else if (auto* c = dynamic_cast<CommonSerializer*>(&s))
            *c = CommonSerializer();
        else if (auto* g = dynamic_cast<StorageSerializer*>(&s))
            *g = StorageSerializer();
        break;
    case 4:
        if (auto* b = dynamic_cast<CommonBufferizer*>(&s))
            CommonBufferizer copy(*b);
        else if (auto* t = dynamic_cast<StreamSerializer*>(&s))
            StreamSerializer copy(*t);
        else if (auto* c = dynamic_cast<CommonSerializer*>(&s))
            CommonSerializer copy(*c);
        else if (auto* g = dynamic_cast<StorageSerializer*>(&s))
            StorageSerializer copy(*g);
        break;
    case 5:
        if (auto* b = dynamic_cast<CommonBufferizer*>(&s))
            CommonBufferizer() = *b;
        else if (auto* t = dynamic_cast<StreamSerializer*>(&s))
            StreamSerializer() = *t;
        else if (auto* c = dynamic_cast<CommonSerializer*>(&s))
            CommonSerializer() = *c;
        else if (auto* g = dynamic_cast<StorageSerializer*>(&s))
            StorageSerializer() = *g;
        break;
    default:
        if (auto* b = dynamic_cast<CommonBufferizer*>(&s))
        {
            uint32_t size = 0;
            b->Close(size);
        }
        else if (auto* t = dynamic_cast<StreamSerializer*>(&s))
            t->Close();
        else
            s.open(static_cast<IUnknown*>(nullptr), Persistor::Read);
        break;
    }
}

Identifier listedCommonClass()
{
    return Identifier(std::string(), GUID{0x5EC0A11D, 0x0001, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 1}});
}

// What a reader of a store meets, in order: an int, or an object of the pool (-1 for null).
struct Item
{
    bool isInt;
    int value;
};

struct Store
{
    Store(const char* name, Kind kind, bool listed) : name(name), kind(kind), listed(listed) {}

    std::string name;
    Kind kind;
    bool listed;
    std::vector<Item> items;
    // names of records of its own, while it is written: a new object under one is refused
    std::vector<std::string> ownNames;
    platform::ComPtr<Serializer> writer;
    bool written = false;
    std::vector<unsigned char> block = std::vector<unsigned char>(1 << 16);
    uint32_t used = 0;
    platform::ComPtr<IStream> stream;
};

// Whether a node read back matches one of the pool: the same value and label, and children that
// match, a pair met again on the way counting as matching (the graphs may have cycles).
bool matches(const TestNode* read, const TestNode* expected, std::set<std::pair<const TestNode*, const TestNode*>>& assumed)
{
    if (!read || !expected) return read == expected;
    if (!assumed.insert({read, expected}).second) return true;
    const auto* acting = dynamic_cast<const ActingNode*>(read);
    if (const auto* e = dynamic_cast<const ActingNode*>(expected))
    {
        if (!acting || acting->after != e->value || acting->innerValue != e->value + 1000 || acting->innerLabel != e->label + "'")
            return false;
    }
    else if (acting)
    {
        return false;
    }
    return read->value == expected->value && read->label == expected->label && matches(read->left, expected->left, assumed) &&
           matches(read->right, expected->right, assumed);
}

class Sequence
{
public:
    // `wide`: three listed storage stores and two listed common ones, up to seven stores at once;
    // `acting`: a third of the objects are ActingNodes, and ends of use are asked for from inside
    // their serialize (drawn apart, so the sequences without them stay as they were)
    Sequence(uint32_t seed, bool wide, bool acting) : random(seed), acting(acting), extra(seed)
    {
        ActingNode::innerNames = 0;
        persistors->addFactory(new StandardFactory<CommonSerializer>(listedCommonClass()));
        persistors->add("L0", defaultPersistorIdentifier(), "l0.stg", false);
        persistors->add("L1", defaultPersistorIdentifier(), "l1.stg", false);
        persistors->add("C0", listedCommonClass(), "c0.cst", false);
        stores = {{"s0.stg", Kind::Storage, false}, {"s1.cst", Kind::Common, false}, {"block", Kind::Block, false},
                  {"stream", Kind::Stream, false},  {"L0", Kind::Storage, true},     {"L1", Kind::Storage, true},
                  {"C0", Kind::Common, true}};
        if (wide)
        {
            persistors->add("L2", defaultPersistorIdentifier(), "l2.stg", false);
            persistors->add("C1", listedCommonClass(), "c1.cst", false);
            stores.emplace_back("L2", Kind::Storage, true);
            stores.emplace_back("C1", Kind::Common, true);
        }
        // three to five (seven when wide) of the stores take part
        std::shuffle(stores.begin(), stores.end(), random);
        stores.erase(stores.begin() + pick(3, wide ? 7 : 5), stores.end());
        const int count = pick(4, 8);
        for (int i = 0; i < count; ++i)
        {
            const int32_t value = pick(0, 999);
            const std::string label = "n" + std::to_string(i);
            if (acting && draw(0, 2) == 0)
                pool.emplace_back(new ActingNode(value, label));
            else
                pool.emplace_back(new TestNode(value, label));
        }
        for (auto& node : pool)
        {
            node->left = pickNode();
            node->right = pickNode();
        }
    }

    ~Sequence() { ActingNode::action = nullptr; }
    Sequence(const Sequence&) = delete;
    Sequence& operator=(const Sequence&) = delete;

    // Ends of use asked for from inside a serialize.
    int asked = 0;

    void write()
    {
        const int steps = pick(10, 30);
        for (int step = 0; step < steps; ++step)
        {
            std::vector<Store*> open, fresh;
            for (Store& s : stores)
            {
                if (s.writer) open.push_back(&s);
                if (!s.written && !s.writer) fresh.push_back(&s);
            }
            const int choice = pick(0, 9);
            if (!fresh.empty() && (open.empty() || choice == 0))
                begin(*fresh[pick(0, static_cast<int>(fresh.size()) - 1)]);
            else if (!open.empty() && choice == 1)
                end(*open[pick(0, static_cast<int>(open.size()) - 1)]);
            else if (!open.empty())
                act(*open[pick(0, static_cast<int>(open.size()) - 1)]);
        }
        for (Store& s : stores)
            if (s.writer) end(s);
        for (auto& node : pool) EXPECT_EQ(node->getPersistor(), nullptr) << node->label << " is left on a persistor";
    }

    // the listed stores first: they refer to each other most
    void readAll()
    {
        for (bool listed : {true, false})
            for (Store& s : stores)
                if (s.written && s.listed == listed) read(s);
    }

private:
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); }
    int draw(int low, int high) { return std::uniform_int_distribution<int>(low, high)(extra); }

    // Now and then, the next ActingNode's serialize asks the serializer that runs it to end its use,
    // or to be copied.
    void maybeArm(bool reading)
    {
        if (!acting || ActingNode::action || draw(0, reading ? 1 : 5) != 0) return;
        // while reading, half of them ask another persistor of the same load
        const int which = reading && draw(0, 1) == 0 ? 6 : draw(0, 5);
        ActingNode::action = [this, which](Serializer& s, ActingNode& node) {
            ++asked;
            EXPECT_EQ(thrownText([&] { endUse(s, which, peerOf(s, node)); }), "Serializer: store in use") << "end of use " << which;
        };
    }
    // The reader when a reader it holds runs the call, else the persistor of the node's children or
    // of a node read before, when it is another.
    Persistor* peerOf(Serializer& s, ActingNode& node)
    {
        if (!readingBy) return nullptr;
        if (&s != readingBy) return readingBy;
        std::vector<TestNode*> seen = {node.left, node.right};
        for (TestNode* n : readNodes) seen.insert(seen.end(), {n, n->left, n->right});
        for (TestNode* n : seen)
            if (n && n->getPersistor() && n->getPersistor() != &s) return n->getPersistor();
        return nullptr;
    }
    TestNode* pickNode() { return pick(0, 3) == 0 ? nullptr : pool[pick(0, static_cast<int>(pool.size()) - 1)].get(); }

    // Half of the time an object that another writer holds, when there is one.
    int pickIndex(const Store& s)
    {
        std::vector<int> held;
        for (size_t i = 0; i < pool.size(); ++i)
        {
            Persistor* holder = pool[i]->getPersistor();
            if (holder && holder != s.writer.get()) held.push_back(static_cast<int>(i));
        }
        if (!held.empty() && pick(0, 1) == 0) return held[pick(0, static_cast<int>(held.size()) - 1)];
        return pick(0, static_cast<int>(pool.size()) - 1);
    }

    void begin(Store& s)
    {
        SCOPED_TRACE(std::string("opening ") + s.name);
        s.written = true;
        if (s.listed)
        {
            platform::ComPtr<Persistor> listed;
            persistors->query(&listed, s.name, Persistor::Create);
            s.writer = dynamic_cast<Serializer*>(listed.get());
            ASSERT_TRUE(s.writer);
            return;
        }
        switch (s.kind)
        {
        case Kind::Storage: s.writer = new StorageSerializer(s.name, Persistor::Create); break;
        case Kind::Common: s.writer = new CommonSerializer(s.name, Persistor::Create); break;
        case Kind::Block:
        {
            platform::ComPtr<CommonBufferizer> b(CommonBufferizer::Create());
            b->Open(Persistor::Create, s.block.data(), static_cast<uint32_t>(s.block.size()));
            s.writer = b.get();
            break;
        }
        case Kind::Stream:
        {
            platform::ComPtr<StreamSerializer> w(StreamSerializer::Create());
            ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &s.stream), S_OK);
            w->Open(Persistor::Create, s.stream);
            s.writer = w.get();
            break;
        }
        }
    }

    void end(Store& s)
    {
        SCOPED_TRACE(std::string("ending ") + s.name);
        Serializer* writer = s.writer.get();
        if (s.kind == Kind::Block)
            static_cast<CommonBufferizer*>(writer)->Close(s.used);
        else if (s.kind == Kind::Stream)
            static_cast<StreamSerializer*>(writer)->Close();
        else
            EXPECT_EQ(thrownText([&] { writer->close(); }), "");
        for (auto& node : pool) EXPECT_NE(node->getPersistor(), writer) << node->label << " is left on " << s.name;
        s.ownNames.clear();
        s.writer.reset();
    }

    void persistNode(Store& s, int index)
    {
        TestNode* node = index < 0 ? nullptr : pool[index].get();
        EXPECT_EQ(thrownText([&] { serializePointer(*s.writer, node); }), "") << "writing " << index << " to " << s.name;
        s.items.push_back(Item{false, index});
        // the twins made under these names are of TestNode's class
        if (node && node->getPersistor() == s.writer.get() && !dynamic_cast<ActingNode*>(node)) s.ownNames.push_back(node->getName());
    }

    void act(Store& s)
    {
        SCOPED_TRACE(s.name);
        maybeArm(false);
        const int choice = pick(0, 9);
        if (choice <= 4)
        {
            persistNode(s, pick(0, 7) == 0 ? -1 : pickIndex(s));
        }
        else if (choice == 5)
        {
            int value = pick(0, 1 << 20);
            *s.writer << value;
            s.items.push_back(Item{true, value});
        }
        else if (choice == 6)
        {
            // a copy is another object, with the source's data and children
            const TestNode& source = *pool[pick(0, static_cast<int>(pool.size()) - 1)];
            if (const auto* a = dynamic_cast<const ActingNode*>(&source))
                pool.emplace_back(new ActingNode(*a));
            else
                pool.emplace_back(new TestNode(source));
            persistNode(s, static_cast<int>(pool.size()) - 1);
        }
        else if (!s.ownNames.empty())
        {
            refuse(s, choice == 9);
        }
    }

    // A new object under a record the store holds is refused, and so is an object that refers to
    // it where the reference is written at once; both stay as they were, and the store too.
    void refuse(Store& s, bool nested)
    {
        const bool atOnce = s.kind != Kind::Storage;
        if (nested && !atOnce) return;
        const std::string taken = s.ownNames[pick(0, static_cast<int>(s.ownNames.size()) - 1)];
        platform::ComPtr<TestNode> twin(new TestNode(pick(0, 999), "twin")), holder(new TestNode(pick(0, 999), "holder"));
        twin->setName(taken);
        twin->left = pickNode();
        holder->left = twin.get();
        holder->right = pickNode();
        TestNode* written = nested ? holder.get() : twin.get();
        {
            AssertCapture asserts;
            const std::string thrown = thrownText([&] { serializePointer(*s.writer, written); });
            // a nested refusal may reach the caller as the failed fill of the object it lies in
            if (nested)
                EXPECT_NE(thrown, "") << "nested twin of " << taken;
            else
                EXPECT_EQ(thrown, "Record duplication detected") << "twin of " << taken;
            EXPECT_GE(asserts.count(), 1u);
        }
        EXPECT_EQ(twin->getPersistor(), nullptr);
        EXPECT_EQ(twin->getName(), taken);
        EXPECT_EQ(holder->getPersistor(), nullptr);
        EXPECT_EQ(holder->getName(), "");
        // fit for any later write
        twin->setName(std::string());
        pool.push_back(twin);
        pool.push_back(holder);
    }

    platform::ComPtr<Serializer> reader(Store& s)
    {
        platform::ComPtr<Serializer> in;
        switch (s.kind)
        {
        case Kind::Storage: in = new StorageSerializer(s.name, Persistor::Read); break;
        case Kind::Common: in = new CommonSerializer(s.name, Persistor::Read); break;
        case Kind::Block:
        {
            platform::ComPtr<CommonBufferizer> b(CommonBufferizer::Create());
            b->Open(Persistor::Read, s.block.data(), s.used);
            in = b.get();
            break;
        }
        case Kind::Stream:
        {
            LARGE_INTEGER zero{};
            s.stream->Seek(zero, STREAM_SEEK_SET, nullptr);
            platform::ComPtr<StreamSerializer> r(StreamSerializer::Create());
            r->Open(Persistor::Read, s.stream);
            in = r.get();
            break;
        }
        }
        platform::ComPtr<FactoryManager> factory = nodeFactory();
        factory->addFactory(new StandardFactory<ActingNode>());
        in->setFactory(factory);
        return in;
    }

    void read(Store& s)
    {
        SCOPED_TRACE(std::string("reading ") + s.name + " (" + kindName(s.kind) + ")");
        platform::ComPtr<Serializer> in;
        std::string thrown = thrownText([&] { in = reader(s); });
        ASSERT_EQ(thrown, "");
        readingBy = in.get();
        readNodes.clear();
        std::vector<TestNode*> byIndex(pool.size(), nullptr);
        const bool byName = s.kind == Kind::Storage || s.kind == Kind::Common;
        for (size_t i = 0; i < s.items.size(); ++i)
        {
            SCOPED_TRACE("item " + std::to_string(i));
            if (byName && i == s.items.size() / 2)
                for (int again = 0; again < 2; ++again)
                {
                    Persistable* got = nullptr;
                    EXPECT_NE(thrownText([&] { in->load(classIdentifier<TestNode>(), "no such", &got); }), "");
                    EXPECT_EQ(got, nullptr);
                }
            maybeArm(true);
            const Item& item = s.items[i];
            if (item.isInt)
            {
                int value = 0;
                ASSERT_EQ(thrownText([&] { *in << value; }), "");
                EXPECT_EQ(value, item.value);
                continue;
            }
            TestNode* node = nullptr;
            ASSERT_EQ(thrownText([&] { serializePointer(*in, node); }), "");
            if (item.value < 0)
            {
                EXPECT_EQ(node, nullptr);
                continue;
            }
            std::set<std::pair<const TestNode*, const TestNode*>> assumed;
            EXPECT_TRUE(matches(node, pool[item.value].get(), assumed)) << "object " << item.value;
            // every reference to one object of the store reads as one object
            if (!byIndex[item.value]) byIndex[item.value] = node;
            readNodes.push_back(node);
            EXPECT_EQ(node, byIndex[item.value]) << "object " << item.value;
        }
        if (s.kind == Kind::Block)
        {
            uint32_t consumed = 0;
            static_cast<CommonBufferizer&>(*in).Close(consumed);
            EXPECT_EQ(consumed, s.used);
        }
    }

    TempDir dir;
    ScopedCwd cwd{dir.path()};
    ScopedPersistors persistors;
    std::mt19937 random;
    bool acting;
    std::mt19937 extra;
    // the reader of the store being read, and the nodes it gave
    Persistor* readingBy = nullptr;
    std::vector<TestNode*> readNodes;
    std::vector<platform::ComPtr<TestNode>> pool;
    std::vector<Store> stores;
};
} // namespace

// Seeds that found a fault are named; the others sweep on. Each row is a set of stores.
TEST(SerializerRandom, WritersOfEveryKindOverSharedStoresReadBackWhatTheyWrote)
{
    struct Row
    {
        bool wide;
        uint32_t seeds;
        std::map<uint32_t, const char*> found;
        bool acting = false;
    };
    const Row rows[] = {
        {false,
         40,
         {
             {1, "a refused reference left the object that holds it attached and named"},
             {3, "objects left on a bufferizer after Close"},
             {4, "a load that failed answered the same call again"},
             {18, "children loaded through a listed store freed with its reader"},
             {34, "a listed store referring back to one open in the load could not be read"},
         }},
        {true, 20, {}},
        {false,
         100,
         {
             {5, "a serializer copied halfway through a call of its own"},
             {49, "the reader held for a listed store closed while the reader that holds it loads"},
         },
         true},
        {true, 40, {}, true},
    };
    int asked = 0, nested = 0;
    for (const Row& row : rows)
        for (uint32_t seed = 1; seed <= row.seeds; ++seed)
        {
            auto named = row.found.find(seed);
            SCOPED_TRACE(std::string(row.wide ? "wide" : "narrow") + (row.acting ? ", acting" : "") + ", seed " +
                         std::to_string(seed) + (named != row.found.end() ? std::string(": ") + named->second : ""));
            Sequence sequence(seed, row.wide, row.acting);
            sequence.write();
            sequence.readAll();
            asked += sequence.asked;
            nested += ActingNode::innerNames;
            if (::testing::Test::HasFailure()) return;
        }
    EXPECT_GT(asked, 0);
    EXPECT_GT(nested, 0);
}
