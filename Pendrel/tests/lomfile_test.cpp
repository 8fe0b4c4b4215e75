// The model factory and .lom files: trees written and read back, the mesh data block, damaged files.
#include "MeshRecordBlock.h"
#include "ModelTestSupport.h"
#include "ResourceTestSupport.h"

#include "Pendrel/Include/Modeler/AnimTransformNode.h"
#include "Pendrel/Include/Modeler/FastNopNode.h"
#include "Pendrel/Include/Modeler/FileModelNode.h"
#include "Pendrel/Include/Modeler/GeometryNode.h"
#include "Pendrel/Include/Modeler/HelperNode.h"
#include "Pendrel/Include/Modeler/LodModelNode.h"
#include "Pendrel/Include/Modeler/ModelFactory.h"
#include "Pendrel/Include/Modeler/SegmentNode.h"
#include "Pendrel/Source/Modeler/CMD_Node.h"
#include "common/include/Serializer/CommonSerializer.h"
#include "platform/win32/comptr.h"
#include "tools/testing/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <functional>

using namespace Graphics;
using Brastel::Common::CommonBufferizer;
using Brastel::Common::Persistor;
using Brastel::Common::Serializer;

namespace
{
// 1 << 14 int32 words give 65536 bytes. The capacity is passed in bytes, and total returns how
// many bytes were written; only those are copied out.
std::vector<uint8_t> writeTree(FileModelNode& root)
{
    std::vector<int32_t> out(1 << 14);
    int32_t total = 0;
    EXPECT_TRUE(root.WriteToBuffer(out.data(), total, static_cast<int32_t>(out.size() * 4)));
    const auto* b = reinterpret_cast<const uint8_t*>(out.data());
    return std::vector<uint8_t>(b, b + total);
}

bool readTree(FileModelNode& root, const std::vector<uint8_t>& file)
{
    // consumed is not checked; only the success flag is returned.
    uint32_t consumed = 0;
    return root.ReadFromBuffer(file.data(), consumed, static_cast<int32_t>(file.size()));
}

// The bytes a serializer writes for whatever `write` stores.
std::string storedBytes(const std::function<void(Serializer&)>& write)
{
    // Opens a bufferizer for writing over a 4096-byte block; Close reports how many bytes were
    // used, and only those are returned.
    std::vector<unsigned char> block(4096);
    uint32_t used = 0;
    platform::ComPtr<CommonBufferizer> out(CommonBufferizer::Create());
    out->Open(Persistor::Create, block.data(), static_cast<uint32_t>(block.size()));
    write(*out);
    out->Close(used);
    return std::string(reinterpret_cast<const char*>(block.data()), used);
}

// The stored reference to an object of class `className` named `name` by the serializer.
std::string reference(const std::string& className, const std::string& name)
{
    // The record's name is the serializer's object number as text, such as "3" for lod in
    // buildTree.
    return storedBytes([&](Serializer& s) {
        Brastel::Common::Record r(Brastel::Common::Identifier(className), std::string(), name);
        Brastel::Common::serializeRecord(s, r);
    });
}

// Replaces the first appearance of `from` by `to` and stores the new payload size, so that only
// the change itself is damage.
bool patch(std::vector<uint8_t>& file, const std::string& from, const std::string& to)
{
    // The search starts at offset 8 to skip the header: its first four bytes are the version and
    // the next four the payload size.
    std::string text(file.begin(), file.end());
    const size_t at = text.find(from, 8);
    if (at == std::string::npos) return false;
    text.replace(at, from.size(), to);
    file.assign(text.begin(), text.end());
    // The payload size is rewritten so that a longer or shorter replacement keeps the header
    // consistent; swapping 4 bytes for 12 raises it by 8.
    const int32_t payload = static_cast<int32_t>(file.size() - 8);
    std::memcpy(file.data() + 4, &payload, 4);
    return true;
}

std::string u32(uint32_t v)
{
    // Four bytes in host order, the form that precedes each stored name, so u32(4) + "edge" is a
    // name of length 4.
    return std::string(reinterpret_cast<const char*>(&v), 4);
}

// root: "door" (animated, with a helper "seat"), "lod" (levels "near" and a range switch), "edge".
// The serializer numbers objects as it first writes them: door 0, seat 1, door's track 2, lod 3,
// near 4, gate 5, edge 6.
void buildTree(FileModelNode& root)
{
    auto* door = new AnimTransformNode(&root);
    door->SetName("door");
    // The position track reads argument 3, which is checked after reading.
    door->GetPositionTrack()->SetArgumentIndex(3);
    auto* seat = new HelperNode(door);
    seat->SetName("seat");
    auto* lod = new LodModelNode(&root);
    lod->SetName("lod");
    auto* near = new ModelNode(lod);
    near->SetName("near");
    // Level 0, the near node, is given distance 10 before the gate is added.
    lod->AddLevel(0, 10.0f);
    auto* gate = new FastNopNode(lod);
    gate->SetName("gate");
    // Sets a range of 0.25 to 0.75 on argument 2.
    gate->SetRange(0.25f, 0.75f, 2);
    auto* edge = new SegmentNode(&root);
    edge->SetName("edge");
    edge->SetTo(Vector3(0, 0, 5));
    // Masks are computed before writing, since the read test compares each child's masks with
    // these.
    root.UpdateMasks();
}
} // namespace

TEST(ModelFactoryTest, MakesEveryStoredClassByItsName)
{
    // The order matters: ClassNames must return exactly this list.
    const std::vector<std::string> expected = {
        "class Graphics::ModelNode",
        "class Graphics::Animation<int>",
        "class Graphics::Animation<float>",
        "class Graphics::Animation<class Vector3>",
        "class Graphics::Animation<class Quaternion>",
        "class Graphics::AnimTransformNode",
        "class Graphics::CMD_Node",
        "class Graphics::FileModelNode",
        "class Graphics::GeometryNode",
        "class Graphics::LodModelNode",
        "class Graphics::TransformNode",
        "class Graphics::SelectorNode",
        "class Graphics::EffectNode",
        "class Graphics::HelperNode",
        "class Graphics::SegmentNode",
        "class Graphics::MultiMaterialNode",
        "class Graphics::UserBoxNode",
        "class Graphics::BillboardNode",
        "class Graphics::FastNopNode",
    };
    EXPECT_EQ(ModelFactory::ClassNames(), expected);
    ModelFactory* factory = globalModelFactory();
    // The factory knows as many identifiers as the list has names.
    EXPECT_EQ(factory->requestIdentifiers().size(), expected.size());
    for (const std::string& name : expected)
    {
        SCOPED_TRACE(name);
        EXPECT_TRUE(factory->isPresent(Brastel::Common::Identifier(name)));
        Brastel::Common::Identifiable* made = factory->create(Brastel::Common::Identifier(name));
        ASSERT_NE(made, nullptr);
        // The object names itself as the factory does, so that what it writes reads back.
        EXPECT_EQ(made->getIdentifier().getClassName(), name);
        if (auto* node = dynamic_cast<ModelNode*>(made))
        {
            // A node made by the factory starts detached.
            EXPECT_EQ(node->GetParent(), nullptr);
        }
        delete made;
    }
    // Lookup is by full name, so an unknown class and a name without the class prefix both give
    // null.
    EXPECT_EQ(factory->create(Brastel::Common::Identifier("class Graphics::Nothing")), nullptr);
    EXPECT_EQ(factory->create(Brastel::Common::Identifier("Graphics::ModelNode")), nullptr);
}

TEST(LomFileTest, ATreeReadsBackWithNamesMasksOrderAndFields)
{
    FileModelNode root;
    buildTree(root);
    const std::vector<uint8_t> file = writeTree(root);
    // The header is two int32 words: the version, 100 here, and then the byte count after the
    // header.
    int32_t header[2];
    std::memcpy(header, file.data(), 8);
    EXPECT_EQ(header[0], 100);
    EXPECT_EQ(static_cast<uint32_t>(header[1]), file.size() - 8);
    EXPECT_EQ(root.GetPayloadSize(), file.size() - 8);
    // Writing leaves the children in their slots.
    ASSERT_EQ(root.GetChildCount(), 3);
    EXPECT_EQ(root.GetChild(0)->GetName(), "door");
    EXPECT_EQ(root.GetChild(0)->GetParent(), &root);

    FileModelNode read;
    ASSERT_TRUE(readTree(read, file));
    ASSERT_EQ(read.GetChildCount(), 3);
    const char* names[] = {"door", "lod", "edge"};
    for (int i = 0; i < 3; ++i)
    {
        SCOPED_TRACE(names[i]);
        ModelNode* child = read.GetChild(i);
        ASSERT_NE(child, nullptr);
        EXPECT_EQ(child->GetName(), names[i]);
        EXPECT_EQ(child->GetParent(), &read);
        EXPECT_EQ(child->GetIndex(), i);
        // The masks read back equal the ones UpdateMasks set before writing.
        EXPECT_EQ(child->GetMask(), root.GetChild(i)->GetMask());
        EXPECT_EQ(child->GetSubtreeMask(), root.GetChild(i)->GetSubtreeMask());
    }
    auto* door = dynamic_cast<AnimTransformNode*>(read.GetChild(0));
    ASSERT_NE(door, nullptr);
    EXPECT_EQ(door->GetArgumentIndex(), 3);
    EXPECT_EQ(door->GetChild(0)->GetName(), "seat");
    EXPECT_EQ(door->GetChild(0)->GetParent(), door);
    auto* lod = dynamic_cast<LodModelNode*>(read.GetChild(1));
    ASSERT_NE(lod, nullptr);
    EXPECT_EQ(lod->GetLevelDistance(0), 10.0f);
    // The gate follows near, so it is child 1 of lod.
    auto* gate = dynamic_cast<FastNopNode*>(lod->GetChild(1));
    ASSERT_NE(gate, nullptr);
    EXPECT_EQ(gate->GetIndex(), 1);
    EXPECT_EQ(gate->GetMaximum(), 0.75f);
    EXPECT_EQ(gate->GetArgumentIndex(), 2);
    modeltest::expectVector(dynamic_cast<SegmentNode*>(read.GetChild(2))->GetTo(), Vector3(0, 0, 5));

    // Written again, the tree gives the same bytes; read again, it replaces what the node held.
    EXPECT_EQ(writeTree(read), file);
    ASSERT_TRUE(readTree(read, file));
    EXPECT_EQ(read.GetChildCount(), 3);
}

TEST(LomFileTest, TheHeaderVersionIsNotCheckedButThePayloadSizeIs)
{
    FileModelNode root;
    buildTree(root);
    const std::vector<uint8_t> file = writeTree(root);
    struct Case
    {
        const char* name;
        int32_t version;
        int32_t payloadDelta;
        bool ok;
    };
    const Case cases[] = {
        {"version 0", 0, 0, true},
        {"one byte more", 100, 1, false},
        {"one byte less", 100, -1, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> changed = file;
        // The header is rewritten with the case's version and with the payload size off by the
        // delta; the tree bytes are untouched.
        const int32_t header[2] = {c.version, static_cast<int32_t>(file.size() - 8) + c.payloadDelta};
        std::memcpy(changed.data(), header, 8);
        restest::PrintCapture messages;
        FileModelNode read;
        // A wrong payload size fails the read even though the tree itself was read.
        EXPECT_EQ(readTree(read, changed), c.ok);
        // The tree itself was whole: it stays.
        EXPECT_EQ(read.GetChildCount(), 3);
    }
}

TEST(LomFileTest, TheStoredIndexAndParentOfANodeDoNotPlaceIt)
{
    FileModelNode root;
    buildTree(root);
    std::vector<uint8_t> file = writeTree(root);
    // "edge" (slot 2) stored with index 7 and "lod" as its parent.
    const std::string nullParent = storedBytes([](Serializer& s) {
        ModelNode* none = nullptr;
        Brastel::Common::serializePointer(s, none);
    });
    const std::string lodRef = reference("class Graphics::LodModelNode", "3");
    // The bytes edge is written with: its name with its length, a null parent pointer and slot
    // index 2.
    const std::string stored = u32(4) + "edge" + nullParent + u32(2);
    std::vector<uint8_t> changed = file;
    // ASSERT_TRUE proves those bytes were found, so the patch really changed the stored parent and
    // index.
    ASSERT_TRUE(patch(changed, stored, u32(4) + "edge" + lodRef + u32(7)));

    FileModelNode read;
    ASSERT_TRUE(readTree(read, changed));
    ModelNode* edge = read.GetChild(2);
    ASSERT_NE(edge, nullptr);
    // The reader places edge where it is held, ignoring the stored index 7 and parent lod, so lod
    // keeps its two children.
    EXPECT_EQ(edge->GetParent(), &read);
    EXPECT_EQ(edge->GetIndex(), 2);
    EXPECT_EQ(read.GetChild(1)->GetChildCount(), 2);
}

TEST(LomFileTest, ADamagedFileFailsItsLoadWithAMessage)
{
    FileModelNode root;
    buildTree(root);
    const std::vector<uint8_t> file = writeTree(root);
    // Stored references by object number, numbered as in buildTree.
    const std::string doorRef = reference("class Graphics::AnimTransformNode", "0");
    const std::string seatRef = reference("class Graphics::HelperNode", "1");
    const std::string lodRef = reference("class Graphics::LodModelNode", "3");
    const std::string edgeRef = reference("class Graphics::SegmentNode", "6");
    const std::string nullRef = storedBytes([](Serializer& s) {
        ModelNode* none = nullptr;
        Brastel::Common::serializePointer(s, none);
    });

    struct Case
    {
        const char* name;
        std::function<bool(std::vector<uint8_t>&)> damage;
    };
    const Case cases[] = {
        {"unknown class",
         [](std::vector<uint8_t>& f) { return patch(f, "class Graphics::HelperNode", "class Graphics::HelperNodX"); }},
        {"cut in the tree", [](std::vector<uint8_t>& f) { f.resize(f.size() / 2); return true; }},
        {"child count beyond the data",
         [](std::vector<uint8_t>& f) {
             // The first word after the header is overwritten with 0xFFFFFFFF, a count far beyond
             // what the data holds.
             const uint32_t many = 0xFFFFFFFFu;
             std::memcpy(f.data() + 8, &many, 4);
             return true;
         }},
        // "door" holds itself in place of "seat".
        {"node inside itself", [&](std::vector<uint8_t>& f) { return patch(f, seatRef, doorRef); }},
        // "lod" is stored again in place of "edge".
        {"node in two slots", [&](std::vector<uint8_t>& f) { return patch(f, edgeRef, lodRef); }},
        // "edge" names a parent of its own, which the data after it cannot make whole; the
        // objects made for it are not left behind.
        {"parent outside the tree",
         [&](std::vector<uint8_t>& f) {
             // Object number 99 is not in the tree, so this parent cannot be resolved.
             return patch(f, u32(4) + "edge" + nullRef, u32(4) + "edge" + reference("class Graphics::ModelNode", "99"));
         }},
        {"header only", [](std::vector<uint8_t>& f) { f.resize(4); return true; }},
        {"negative payload",
         [](std::vector<uint8_t>& f) {
             // A negative payload size, which no file length can match.
             const int32_t p = -5;
             std::memcpy(f.data() + 4, &p, 4);
             return true;
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> changed = file;
        ASSERT_TRUE(c.damage(changed));
        restest::PrintCapture messages;
        FileModelNode read;
        EXPECT_FALSE(readTree(read, changed));
        // Each failure prints a message starting with "FileModelNode: " and leaves no data block.
        EXPECT_NE(messages.text().find("FileModelNode: "), std::string::npos);
        EXPECT_EQ(read.GetDataBlock(), nullptr);
    }
}

namespace
{
Resource* makeFakeGeometry(int, const std::string&)
{
    // Ignores both arguments and hands out a fresh fake geometry.
    return new modeltest::FakeGeometry;
}
} // namespace

TEST(LomFileTest, GeometryNodesFindTheirMeshRecordsInTheDataBlock)
{
    restest::ManagerScope scope;
    // Registered under FakeGeometry, so the geometry nodes read from the file have a maker.
    resourcer->registerKind(resourceGeometry, "FakeGeometry", makeFakeGeometry);
    testing_support::TempDir dir;
    modeltest::FakeGeometry geometry;
    meshtest::RecordSpec spec = meshtest::unitSquare();
    // 24 bytes come before the mesh record in the block, matching the offset passed to SetDataRef.
    spec.lead = 24;
    const std::vector<unsigned char> block = meshtest::recordBlock(spec);

    FileModelNode root;
    auto* hull = new GeometryNode(new ModelNode(&root));
    hull->SetName("hull");
    hull->SetGeometry(&geometry);
    hull->SetDataRef(24, 0);
    ASSERT_TRUE(root.Save(dir / "hull.lom", std::vector<uint8_t>(block.begin(), block.end())));

    FileModelNode read;
    // Loaded by an upper-case spelling of the saved name.
    ASSERT_TRUE(read.Load(dir / "HULL.LOM"));
    ASSERT_EQ(read.GetDataBlockSize(), block.size());
    EXPECT_EQ(std::memcmp(read.GetDataBlock(), block.data(), block.size()), 0);
    auto* readHull = dynamic_cast<GeometryNode*>(read.GetChild(0)->GetChild(0));
    ASSERT_NE(readHull, nullptr);
    auto* readGeometry = dynamic_cast<modeltest::FakeGeometry*>(readHull->GetGeometry());
    ASSERT_NE(readGeometry, nullptr);
    // The read geometry points into the loaded data block, 24 bytes in, and spans the rest of the
    // block.
    EXPECT_EQ(readGeometry->image, read.GetDataBlock() + 24);
    EXPECT_EQ(readGeometry->imageSize, block.size() - 24);
    EXPECT_EQ(read.GetGeometryBank(), nullptr);

    restest::PrintCapture messages;
    EXPECT_FALSE(read.Load(dir / "missing.lom"));
    EXPECT_NE(messages.text().find("missing.lom"), std::string::npos);
}

TEST(LomFileTest, WritingStopsAtTheEndOfTheGivenBuffer)
{
    FileModelNode root;
    buildTree(root);
    const std::vector<uint8_t> file = writeTree(root);
    // Capacities below the header (0 and 7), the header alone (8), part of the tree (20) and one
    // byte short of the whole file.
    for (int32_t capacity : {0, 7, 8, 20, static_cast<int32_t>(file.size()) - 1})
    {
        SCOPED_TRACE(capacity);
        restest::PrintCapture messages;
        // Exactly the capacity is allocated, so that a write past it is caught.
        std::unique_ptr<uint8_t[]> bytes(new uint8_t[std::max(capacity, 1)]);
        int32_t total = -1;
        EXPECT_FALSE(root.WriteToBuffer(reinterpret_cast<int32_t*>(bytes.get()), total, capacity));
        // A failed write reports zero bytes, overwriting the -1.
        EXPECT_EQ(total, 0);
        EXPECT_NE(messages.text().find("FileModelNode: "), std::string::npos);
    }
    // The tree is still whole after the failed writes.
    EXPECT_EQ(writeTree(root), file);
}
