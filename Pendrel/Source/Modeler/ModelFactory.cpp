// The model factory's table: stored class names and the constructors behind them.
#include "Pendrel/Include/Modeler/ModelFactory.h"

#include "Pendrel/Include/Modeler/AnimTransformNode.h"
#include "Pendrel/Include/Modeler/BillboardNode.h"
#include "Pendrel/Include/Modeler/EffectNode.h"
#include "Pendrel/Include/Modeler/FastNopNode.h"
#include "Pendrel/Include/Modeler/FileModelNode.h"
#include "Pendrel/Include/Modeler/GeometryNode.h"
#include "Pendrel/Include/Modeler/HelperNode.h"
#include "Pendrel/Include/Modeler/LodModelNode.h"
#include "Pendrel/Include/Modeler/MultiMaterialNode.h"
#include "Pendrel/Include/Modeler/SegmentNode.h"
#include "Pendrel/Include/Modeler/SelectorNode.h"
#include "Pendrel/Include/Modeler/UserBoxNode.h"
#include "Pendrel/Source/Modeler/CMD_Node.h"

namespace Graphics
{
namespace
{
// Pairs a class name as stored in model files with a function that allocates a fresh object of
// that class; create matches requests against the name text.
struct Entry
{
    const char* name;
    Brastel::Common::Identifiable* (*make)();
};

template <class T>
Entry entry()
{
    // The lambda captures nothing, so it converts to the plain function pointer `make`; each call
    // allocates a new T and hands it to the caller.
    return {Brastel::Common::ClassName<T>::value, [] { return static_cast<Brastel::Common::Identifiable*>(new T); }};
}

// The range switch comes last: .cmd trees hold it, and a tree written from one must read back.
const std::vector<Entry>& table()
{
    // Built on the first call and shared by the constructor, create and ClassNames, so all three
    // see the same names in the same order.
    static const std::vector<Entry> entries = {
        entry<ModelNode>(),          entry<Animation<int>>(),   entry<Animation<float>>(),
        entry<Animation<Vector3>>(), entry<Animation<Quaternion>>(), entry<AnimTransformNode>(),
        entry<CMD_Node>(),           entry<FileModelNode>(),    entry<GeometryNode>(),
        entry<LodModelNode>(),       entry<TransformNode>(),    entry<SelectorNode>(),
        entry<EffectNode>(),         entry<HelperNode>(),       entry<SegmentNode>(),
        entry<MultiMaterialNode>(),  entry<UserBoxNode>(),      entry<BillboardNode>(),
        entry<FastNopNode>(),
    };
    return entries;
}
} // namespace

ModelFactory::ModelFactory()
{
    // Registers every table name with the factory, in table order.
    for (const Entry& e : table()) add(Brastel::Common::Identifier(e.name));
}

Brastel::Common::Identifiable* ModelFactory::create(const Brastel::Common::Identifier& id)
{
    // A linear scan by exact name; the first matching entry makes the object, and an unknown name
    // gives null.
    for (const Entry& e : table())
        if (id.getClassName() == e.name) return e.make();
    return nullptr;
}

const std::vector<std::string>& ModelFactory::ClassNames()
{
    // Copied into strings once; every later call returns the same vector.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> out;
        for (const Entry& e : table()) out.emplace_back(e.name);
        return out;
    }();
    return names;
}

ModelFactory* globalModelFactory()
{
    // Made on the first call and given a reference that nothing here releases;
    // unregisterModelLibrary only takes it out of the factory manager, so the object lives on.
    static ModelFactory* factory = [] {
        auto* f = new ModelFactory;
        f->AddRef();
        return f;
    }();
    return factory;
}
} // namespace Graphics
