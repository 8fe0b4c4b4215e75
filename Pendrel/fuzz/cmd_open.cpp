// Opens arbitrary bytes as a compiled model file and walks every record from the root group.
#include "Pendrel/Source/Modeler/ShapeObject.h"
#include "tools/demo/CmdEncoder.h"
#include "tools/fuzz/ScratchFile.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace
{
// Recurses from a record according to its kind; unlisted kinds are skipped, and the mesh case
// traps when an index points past the position data.
void walk(const Graphics::gShapeObject& shape, uint32_t record)
{
    using namespace Graphics;
    switch (shape.KindAt(record))
    {
    case cmd::kindGroup:
    {
        const cmd::Group group = shape.GetGroup(record);
        // Child records are found through ChildOf for each of the group's childCount entries.
        for (int32_t i = 0; i < group.childCount; ++i) walk(shape, shape.ChildOf(group, i));
        break;
    }
    case cmd::kindLod:
    {
        const cmd::Lod lod = shape.GetLod(record);
        for (int32_t k = 0; k < lod.levelCount; ++k) walk(shape, lod.levels[k]);
        break;
    }
    case cmd::kindMesh:
    {
        const cmd::Mesh mesh = shape.GetMesh(record);
        const auto positions = shape.Positions(mesh);
        for (uint16_t index : shape.Indices(mesh))
            if (size_t(index) * 3 + 2 >= positions.size()) __builtin_trap();
        // Normals and texture coordinates are fetched only so that their reads run; the results
        // are discarded.
        shape.Normals(mesh);
        shape.TexCoords(mesh);
        break;
    }
    case cmd::kindTransformChain:
        shape.GetTransformChain(record);
        break;
    default:
        break;
    }
}
} // namespace

std::vector<std::string> fuzzSeeds()
{
    demo::CmdModel model = demo::boxModel(4, 3, 2, 3);
    demo::CmdNode chain;
    chain.kind = demo::CmdNode::transforms;
    chain.items.resize(2);
    model.root.children.push_back(chain);
    model.segments.push_back({demo::Float3{0, 0, 0}, demo::Float3{1, 1, 1}});
    // A root record of the mesh kind, its colour offset in the group's name: a mesh without colours.
    std::string meshRoot = demo::encodeCmdFile(demo::boxModel(4, 3, 2));
    const int32_t meshKind = Graphics::cmd::kindMesh;
    // Overwrites the four bytes right after the file header, the root record's kind, in native
    // byte order.
    std::memcpy(meshRoot.data() + Graphics::cmd::headerSize, &meshKind, 4);
    return {demo::encodeCmdFile(model), demo::encodeCmdFile(demo::boxModel(1, 1, 1)), meshRoot};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = "fuzz_cmd_input.cmd";
    if (!fuzz_support::writeScratch(path, data, size)) return 0;
    std::vector<std::string> textures;
    Graphics::gShapeObject shape;
    // A refused file ends the input without a walk.
    if (!shape.Load(path, "", textures)) return 0;
    // A loaded image walks without a single refused view.
    walk(shape, 0);
    // Each segment is fetched by index up to SegmentCount, and the results are unused.
    for (int32_t i = 0; i < shape.SegmentCount(); ++i) shape.GetSegment(i);
    return 0;
}
