// Reads arbitrary bytes as a .lom model and writes back whatever tree it kept.
#include "Pendrel/Include/Modeler/AnimTransformNode.h"
#include "Pendrel/Include/Modeler/FastNopNode.h"
#include "Pendrel/Include/Modeler/FileModelNode.h"
#include "Pendrel/Include/Modeler/HelperNode.h"
#include "Pendrel/Include/Modeler/LodModelNode.h"
#include "Pendrel/Include/Modeler/MultiMaterialNode.h"
#include "Pendrel/Include/Modeler/SegmentNode.h"
#include "Pendrel/Include/Modeler/SelectorNode.h"
#include "Pendrel/Include/Modeler/UserBoxNode.h"
#include "Pendrel/Source/Modeler/CMD_Node.h"
#include "common/include/dprintf.h"

#include <cstdint>
#include <string>
#include <vector>

namespace
{
// Serialises into a 4096-word buffer, so at most 16384 bytes; a tree that fails to write,
// including one too large, gives an empty string.
std::string written(Graphics::FileModelNode& root)
{
    std::vector<int32_t> out(1 << 12);
    int32_t total = 0;
    if (!root.WriteToBuffer(out.data(), total, static_cast<int32_t>(out.size() * 4))) return std::string();
    // total counts bytes, so the string ends exactly at the written data.
    return std::string(reinterpret_cast<const char*>(out.data()), static_cast<size_t>(total));
}
} // namespace

std::vector<std::string> fuzzSeeds()
{
    using namespace Graphics;
    pDPrintOutputProc = nullptr;
    FileModelNode root;
    // Each node receives its parent at construction; the seed tree mixes node kinds, with a helper
    // under an animated transform and a selector under a plain child of the LOD node.
    auto* door = new AnimTransformNode(&root);
    door->SetName("door");
    door->GetPositionTrack()->SetArgumentIndex(1);
    door->GetRotationTrack();
    new HelperNode(door);
    auto* lod = new LodModelNode(&root);
    lod->AddLevel(0, 5.0f);
    new SelectorNode(new ModelNode(lod));
    new FastNopNode(lod);
    new SegmentNode(&root);
    new UserBoxNode(&root);
    new CMD_Node(&root);
    new MultiMaterialNode(&root);
    // The second seed is a file root with one plain child.
    FileModelNode small;
    new ModelNode(&small);
    return {written(root), written(small)};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    pDPrintOutputProc = nullptr;
    Graphics::FileModelNode root;
    uint32_t consumed = 0;
    // The read's result is ignored; whatever part of a tree it kept is still checked below.
    root.ReadFromBuffer(data, consumed, static_cast<int32_t>(size));
    // Whatever was kept is a proper tree: it walks, writes and reads back.
    root.UpdateMasks();
    root.UpdateBoundingBox();
    // An empty result, whether nothing or too much was written, skips the round trip.
    const std::string again = written(root);
    if (!again.empty())
    {
        Graphics::FileModelNode copy;
        // Bytes that were just written must read back, or the target traps.
        if (!copy.ReadFromBuffer(again.data(), consumed, static_cast<int32_t>(again.size()))) __builtin_trap();
    }
    return 0;
}
