// Loads arbitrary bytes as a compiled model into a node tree, with geometry and material kinds
// that keep what they are given.
#include "Pendrel/Include/Modeler/GeometryNode.h"
#include "Pendrel/Include/Modeler/SharedGeometryRegistry.h"
#include "Pendrel/Include/Resourcer/ResourceManagerImpl.h"
#include "Pendrel/Source/Modeler/CMD_Node.h"
#include "Pendrel/tests/ModelTestSupport.h"
#include "common/include/dprintf.h"
#include "tools/demo/CmdEncoder.h"
#include "tools/fuzz/ScratchFile.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace
{
// Factories for the resource manager; both ignore their arguments, so every geometry or material
// requested comes back as a fresh fake.
Resource* makeGeometry(int, const std::string&)
{
    return new modeltest::FakeGeometry;
}
Resource* makeMaterial(int, const std::string&)
{
    return new modeltest::FakeMaterial;
}

// The lambda runs once per process, on the first input; later calls only read the flag.
void prepare()
{
    static bool ready = [] {
        // A null output procedure silences debug printing during fuzzing.
        pDPrintOutputProc = nullptr;
        // The static manager stays the global resource manager for every input.
        static ResourceManagerImpl manager;
        resourcer = &manager;
        manager.initialize();
        manager.registerKind(resourceGeometry, "Standart", makeGeometry);
        // Materials of both kind names come from the same fake factory.
        for (const char* kind : {"Standart", "TreesUniform"}) manager.registerKind(resourceMaterial, kind, makeMaterial);
        return true;
    }();
    (void)ready;
}

// Walks the tree depth-first; the set keeps each geometry once even when several nodes share it.
void collectGeometries(Graphics::ModelNode* node, std::set<Graphics::Geometry*>& out)
{
    if (!node) return;
    if (auto* g = dynamic_cast<Graphics::GeometryNode*>(node); g && g->GetGeometry()) out.insert(g->GetGeometry());
    for (int32_t i = 0; i < node->GetChildCount(); ++i) collectGeometries(node->GetChild(i), out);
}
} // namespace

std::vector<std::string> fuzzSeeds()
{
    // The first seed is a box model plus a "moving" group holding a four-item transform chain and
    // the root's first child, with one segment; the second seed is a bare box model.
    demo::CmdModel model = demo::boxModel(4, 3, 2, 3, "R_FOR.TGA");
    demo::CmdNode chain;
    chain.kind = demo::CmdNode::transforms;
    chain.items.resize(4);
    for (int k = 0; k < 4; ++k)
    {
        // Each item gets a different kind, 0 to 3, and the same values otherwise.
        chain.items[k].kind = k;
        chain.items[k].b = {1, 2, 3};
        chain.items[k].end = 100;
        chain.items[k].argument1 = 1;
    }
    demo::CmdNode group;
    group.name = "moving";
    group.children = {chain, model.root.children.front()};
    model.root.children.push_back(group);
    model.segments.push_back({demo::Float3{0, 0, 0}, demo::Float3{1, 1, 1}});
    return {demo::encodeCmdFile(model), demo::encodeCmdFile(demo::boxModel(1, 1, 1))};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    prepare();
    const std::string path = "fuzz_cmd_load.cmd";
    // The loader reads from a path, so the input goes to a scratch file first; a file that cannot
    // be written skips the input.
    if (!fuzz_support::writeScratch(path, data, size)) return 0;
    Graphics::CMD_Node node;
    // The load, mask and bounding-box passes run in this order on whatever the load produced.
    node.LoadFromCMD(path);
    node.UpdateMasks();
    node.UpdateBoundingBox();
    // Geometries are shared between loads only while a tree holds them.
    std::set<Graphics::Geometry*> geometries;
    collectGeometries(&node, geometries);
    Graphics::SharedGeometryRegistry& registry = Graphics::SharedGeometryRegistry::Instance();
    // The use count is read once per geometry and released that many times, so the shared registry
    // keeps none of this input's geometries for the next input.
    for (Graphics::Geometry* g : geometries)
        for (int32_t uses = registry.GetUseCount(g); uses > 0; --uses) registry.Release(g);
    return 0;
}
