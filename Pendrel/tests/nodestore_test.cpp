// Node trees and tracks written through the buffer serializer and read back by class identifier.
#include "ModelTestSupport.h"

#include "Pendrel/Include/Modeler/AnimTransformNode.h"
#include "Pendrel/Include/Modeler/BillboardNode.h"
#include "Pendrel/Include/Modeler/EffectNode.h"
#include "Pendrel/Include/Modeler/GeometryNode.h"
#include "Pendrel/Include/Modeler/HelperNode.h"
#include "Pendrel/Include/Modeler/LodModelNode.h"
#include "Pendrel/Include/Modeler/ModelFactory.h"
#include "Pendrel/Include/Modeler/MultiMaterialNode.h"
#include "Pendrel/Include/Modeler/SegmentNode.h"
#include "Pendrel/Include/Modeler/SelectorNode.h"
#include "Pendrel/Include/Modeler/UserBoxNode.h"
#include "ResourceTestSupport.h"
#include "common/include/Factory.h"
#include "common/include/Serializer/CommonSerializer.h"
#include "platform/win32/comptr.h"

#include <gtest/gtest.h>

using namespace Graphics;
using Brastel::Common::CommonBufferizer;
using Brastel::Common::Persistor;
using modeltest::expectVector;
using modeltest::FakeGeometry;
using modeltest::FakeMaterial;
using modeltest::makeFakeGeometry;

namespace
{
// Writes the node as the single object of a buffer and reads it back as a new object.
ModelNode* roundTrip(ModelNode* node, std::vector<unsigned char>& block, uint32_t& used)
{
    // A 64 KiB zeroed block. The caller passes it in and keeps it after the call.
    block.assign(1 << 16, 0);
    {
        platform::ComPtr<CommonBufferizer> out(CommonBufferizer::Create());
        out->Open(Persistor::Create, block.data(), static_cast<uint32_t>(block.size()));
        Brastel::Common::serializePointer(*out, node);
        out->Close(used);
    }
    ModelNode* read = nullptr;
    platform::ComPtr<CommonBufferizer> in(CommonBufferizer::Create());
    in->setFactory(globalModelFactory());
    // Opened for exactly the `used` bytes written, not the whole block.
    in->Open(Persistor::Read, block.data(), used);
    Brastel::Common::serializePointer(*in, read);
    uint32_t consumed = 0;
    in->Close(consumed);
    // The read takes exactly the bytes the write produced, neither stopping early nor running past
    // them.
    EXPECT_EQ(consumed, used);
    // The caller owns the new tree and deletes it.
    return read;
}
} // namespace

TEST(NodeStoreTest, ATreeKeepsNamesMasksOrderAndFields)
{
    restest::ManagerScope scope;
    ModelNode root;
    root.SetName("root");
    auto* t = new TransformNode(&root);
    t->SetName("arm");
    t->SetMatrix(Matrix4(Vector3(1, 2, 3)));
    auto* anim = new AnimTransformNode(t);
    anim->SetName("door");
    AnimationKey<Vector3> k;
    k.value = Vector3(0, 4, 0);
    anim->GetPositionTrack()->AddKey(k);
    // The index set on the position track is read back through the node's own GetArgumentIndex.
    anim->GetPositionTrack()->SetArgumentIndex(5);
    auto* lod = new LodModelNode(&root);
    lod->AddLevel(0, 50.0f);
    auto* selector = new SelectorNode(lod);
    selector->SetShowAll(false);
    selector->GetSelector()->SetArgumentIndex(2);
    auto* segment = new SegmentNode(&root);
    segment->SetTo(Vector3(0, 0, 9));
    auto* box = new UserBoxNode(&root);
    box->SetBox(Box3(Vector3(-1, -2, -3), Vector3(1, 2, 3)));
    auto* board = new BillboardNode(&root);
    board->SetFacingMode(2);
    board->SetAxisMode(6);
    // Under `t`, so `t` holds the animated node at slot 0 and the helper at slot 1.
    auto* helper = new HelperNode(t);
    helper->SetConnectorType("seat");
    auto* effect = new EffectNode(&root);
    effect->SetName("lamp");
    effect->SetEffectKind("glow");
    // Masks are made current before writing, so the subtree mask read back can be compared with
    // the original's.
    root.UpdateMasks();

    std::vector<unsigned char> block;
    uint32_t used = 0;
    ModelNode* read = roundTrip(&root, block, used);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->GetName(), "root");
    EXPECT_EQ(read->GetSubtreeMask(), root.GetSubtreeMask());
    // Root's children in creation order: transform, level node, segment, box, billboard and
    // effect.
    ASSERT_EQ(read->GetChildCount(), 6);

    auto* readT = dynamic_cast<TransformNode*>(read->GetChild(0));
    ASSERT_NE(readT, nullptr);
    EXPECT_EQ(readT->GetParent(), read);
    EXPECT_EQ(readT->GetIndex(), 0);
    expectVector(readT->GetMatrix()->translation, Vector3(1, 2, 3));
    auto* readAnim = dynamic_cast<AnimTransformNode*>(readT->GetChild(0));
    ASSERT_NE(readAnim, nullptr);
    EXPECT_EQ(readAnim->GetName(), "door");
    // The parent-transform link is rebuilt to point at the read transform, not the original.
    EXPECT_EQ(readAnim->FindParentTransform(), readT);
    ASSERT_TRUE(readAnim->HasPositionTrack());
    // Only the position track was given a key, and only it comes back.
    EXPECT_FALSE(readAnim->HasRotationTrack());
    EXPECT_EQ(readAnim->GetArgumentIndex(), 5);
    expectVector(readAnim->GetPositionTrack()->GetValue(0.0f), Vector3(0, 4, 0));
    auto* readHelper = dynamic_cast<HelperNode*>(readT->GetChild(1));
    ASSERT_NE(readHelper, nullptr);
    EXPECT_EQ(readHelper->GetType(), "seat");
    EXPECT_EQ(readHelper->GetMask(), 31u);

    auto* readLod = dynamic_cast<LodModelNode*>(read->GetChild(1));
    ASSERT_NE(readLod, nullptr);
    EXPECT_EQ(readLod->GetLevelDistance(0), 50.0f);
    auto* readSelector = dynamic_cast<SelectorNode*>(readLod->GetChild(0));
    ASSERT_NE(readSelector, nullptr);
    EXPECT_FALSE(readSelector->GetShowAll());
    EXPECT_EQ(readSelector->GetArgumentIndex(), 2);

    expectVector(dynamic_cast<SegmentNode*>(read->GetChild(2))->GetTo(), Vector3(0, 0, 9));
    expectVector(dynamic_cast<UserBoxNode*>(read->GetChild(3))->GetBox().min, Vector3(-1, -2, -3));
    auto* readBoard = dynamic_cast<BillboardNode*>(read->GetChild(4));
    ASSERT_NE(readBoard, nullptr);
    EXPECT_EQ(readBoard->GetFacingMode(), 2);
    EXPECT_EQ(readBoard->GetAxisMode(), 6);

    // An effect node stores nothing: it comes back empty.
    auto* readEffect = dynamic_cast<EffectNode*>(read->GetChild(5));
    ASSERT_NE(readEffect, nullptr);
    EXPECT_EQ(readEffect->GetName(), "");
    EXPECT_EQ(readEffect->GetEffectKind(), "");
    EXPECT_EQ(readEffect->GetChildCount(), 0);
    // Deleting the read root frees the read tree; the original `root` lives on the stack.
    delete read;
}

namespace
{
Resource* makeFakeMaterial(int, const std::string&)
{
    return new FakeMaterial;
}
} // namespace

TEST(NodeStoreTest, GeometryNodesStoreTheirResourcesByKindAndName)
{
    restest::ManagerScope scope;
    restest::PrintCapture messages;
    // Creators are registered for both kinds, so the read can build them by kind name.
    resourcer->registerKind(resourceGeometry, "FakeGeometry", makeFakeGeometry);
    resourcer->registerKind(resourceMaterial, "FakeMaterial", makeFakeMaterial);
    FakeGeometry geometry;
    auto* shared = new FakeMaterial;
    shared->SetName("paint");
    // Registered under "paint" so that the read can find the existing material by name.
    shared->Register();

    GeometryNode node;
    node.SetName("hull");
    node.SetGeometry(&geometry);
    node.SetMaterial(shared);
    node.SetDataRef(12, 3);
    std::vector<unsigned char> block;
    uint32_t used = 0;
    auto* read = dynamic_cast<GeometryNode*>(roundTrip(&node, block, used));
    ASSERT_NE(read, nullptr);
    ASSERT_NE(read->GetGeometry(), nullptr);
    // The geometry is a new object built by its creator, named after the node as "hull" and
    // registered.
    EXPECT_NE(read->GetGeometry(), &geometry);
    EXPECT_EQ(read->GetGeometry()->GetName(), "hull");
    EXPECT_TRUE(read->GetGeometry()->IsRegistered());
    // A material known by name is reused.
    EXPECT_EQ(read->GetMaterial(), shared);
    uint32_t offset = 0;
    uint32_t parameter = 0;
    // The data reference comes back as written: offset 12 and parameter 3.
    read->GetDataRef(offset, parameter);
    EXPECT_EQ(offset, 12u);
    EXPECT_EQ(parameter, 3u);
    delete read;

    MultiMaterialNode multi;
    multi.SetGeometry(&geometry);
    // Setting slot 1 on an empty list gives two slots, with slot 0 left null.
    multi.SetMaterialAt(1, shared);
    multi.GetSelector()->SetArgumentIndex(4);
    auto* readMulti = dynamic_cast<MultiMaterialNode*>(roundTrip(&multi, block, used));
    ASSERT_NE(readMulti, nullptr);
    EXPECT_EQ(readMulti->GetMaterialCount(), 2);
    EXPECT_EQ(readMulti->GetMaterialAt(0), nullptr);
    EXPECT_EQ(readMulti->GetMaterialAt(1), shared);
    // The selector track's argument index survives the round trip.
    EXPECT_EQ(readMulti->GetSelector()->GetArgumentIndex(), 4);
    delete readMulti;
}

TEST(NodeStoreTest, AGeometryKindThatCannotBeMadeIsReported)
{
    restest::ManagerScope scope;
    restest::PrintCapture messages;
    FakeGeometry geometry;
    GeometryNode node;
    node.SetName("hull");
    node.SetGeometry(&geometry);
    std::vector<unsigned char> block;
    uint32_t used = 0;
    // Written with its geometry's kind, which no creator makes on reading.
    block.assign(1 << 12, 0);
    {
        platform::ComPtr<CommonBufferizer> out(CommonBufferizer::Create());
        out->Open(Persistor::Create, block.data(), static_cast<uint32_t>(block.size()));
        // Written and read through serialize directly, with no class identifier and no factory. No
        // creator is registered for the geometry kind in this test.
        node.serialize(*out);
        out->Close(used);
    }
    GeometryNode read;
    platform::ComPtr<CommonBufferizer> in(CommonBufferizer::Create());
    in->Open(Persistor::Read, block.data(), used);
    // Its data cannot be passed over without it: the read stops.
    EXPECT_THROW(read.serialize(*in), const char*);
    // The geometry stays null after the throw.
    EXPECT_EQ(read.GetGeometry(), nullptr);
    // Checks the exact text printed, including the node name and the kind that had no creator.
    EXPECT_NE(messages.text().find("ERROR: GometryNode(hull)::serialize - can't create geometry FakeGeometry\n"),
              std::string::npos);
}
