// A graph with shared and null references saved and loaded through every serializer.
#include "PersistTestSupport.h"

#include "common/include/Serializer/CommonSerializer.h"
#include "common/include/Serializer/StorageSerializer.h"
#include "tools/testing/TempDir.h"

#include <gtest/gtest.h>

#include <functional>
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
             uint32_t read = 0;
             in->Close(read);
             EXPECT_EQ(read, used);
             expectGraph(root);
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
