// Geometry nodes: render items, geometry tests, materials and the stored geometry and material.
#include "Pendrel/Include/Modeler/GeometryNode.h"

#include "Pendrel/Include/Geometry/Geometry.h"
#include "Pendrel/Include/Modeler/ModelParser.h"
#include "Pendrel/Include/Materials/Material.h"
#include "Pendrel/Include/Renderer/RenderItem.h"
#include "Pendrel/Include/Resourcer/ResourceManagerImpl.h"
#include "common/include/Serializer/Serializer.h"
#include "common/include/dprintf.h"

#include <algorithm>

namespace Graphics
{
// A new node is marked for render parsers only.
GeometryNode::GeometryNode(ModelNode* parent) : ModelNode(parent)
{
    setIdentifier(Brastel::Common::classIdentifier<GeometryNode>());
    mask_ = parserRender;
}

// Writes and reads the same layout: the base node's data, the data offset and parameter, the
// geometry's class name followed by the geometry's own data when that name is not empty, then the
// material's class name, its name and its own data. On load the geometry is made anew from its
// class name, and the material is either found by name or made from its class name and registered
// under that name.
void GeometryNode::serialize(Brastel::Common::Serializer& s)
{
    ModelNode::serialize(s);
    s << dataOffset_ << dataParameter_;
    std::string kind;
    std::string name;
    if (!s.isLoading())
    {
        // A node without a geometry writes an empty kind, which reads back as no geometry.
        if (geometry_) kind = geometry_->GetClassName();
        Brastel::Common::serializeString(s, kind);
        if (geometry_) geometry_->serialize(s);
        // A node without a material writes two empty texts, and on load the empty name ends
        // reading before any material data.
        kind = material_ ? material_->GetClassName() : std::string();
        name = material_ ? material_->GetName() : std::string();
        Brastel::Common::serializeString(s, kind);
        Brastel::Common::serializeString(s, name);
        if (material_) material_->serialize(s);
        return;
    }

    Brastel::Common::serializeString(s, kind);
    // Both pointers are dropped before anything is read, so a read that stops early leaves the
    // node with neither of the old ones.
    geometry_ = nullptr;
    material_ = nullptr;
    if (s.transferFailed()) return;
    if (!kind.empty())
    {
        // The resource manager picks the geometry class from the stored class name, and a missing
        // manager counts as a failure to make it.
        Resource* g = resourcer ? resourcer->createResource(resourceGeometry, kind) : nullptr;
        geometry_ = dynamic_cast<Geometry*>(g);
        if (!geometry_)
        {
            delete g;
            dprintf("ERROR: GometryNode(%s)::serialize - can't create geometry %s\n", name_.c_str(), kind.c_str());
            // The geometry's own data follow; without it they cannot be passed over.
            throw "GeometryNode: a stored geometry cannot be made";
        }
        // The geometry takes the node's name and is registered before its data are read into it.
        geometry_->SetName(name_);
        geometry_->Register();
        geometry_->serialize(s);
    }

    Brastel::Common::serializeString(s, kind);
    Brastel::Common::serializeString(s, name);
    if (name.empty() || s.transferFailed()) return;
    Material* m = nullptr;
    // Materials are shared by name: an already registered one is reused and the stored data are
    // still read into it, so the last node read sets its values.
    if (resourcer && resourcer->hasResource(resourceMaterial, name))
    {
        m = dynamic_cast<Material*>(resourcer->getResource(resourceMaterial, name));
    }
    else
    {
        Resource* r = resourcer ? resourcer->createResource(resourceMaterial, kind) : nullptr;
        m = dynamic_cast<Material*>(r);
        if (!m)
        {
            delete r;
            dprintf("ERROR: GometryNode(%s)::serialize - can't create material %s (%s)\n", name_.c_str(), kind.c_str(),
                    name.c_str());
            throw "GeometryNode: a stored material cannot be made";
        }
        m->SetName(name);
        m->Register();
    }
    // Reached only when the registered resource of that name is not a Material.
    if (!m)
    {
        dprintf("ERROR: GometryNode(%s)::serialize - material %s is not a material\n", name_.c_str(), name.c_str());
        throw "GeometryNode: a stored material cannot be made";
    }
    material_ = m;
    material_->serialize(s);
}

void GeometryNode::UpdateBoundingBox()
{
    ModelNode::UpdateBoundingBox();
    // The box grows from the base node's box to take in the geometry's box as well, when the
    // geometry has one.
    if (geometry_)
        if (const Box3* b = geometry_->GetBoundingBox()) box_.merge(*b);
}

void GeometryNode::LoadTo(int32_t step)
{
    ModelNode::LoadTo(step);
    if (material_) material_->LoadTo(step);
    if (geometry_) geometry_->LoadTo(step);
}

void GeometryNode::CollectMaterials(MaterialList& list)
{
    ModelNode::CollectMaterials(list);
    // Each material goes into the list once, however many nodes share it.
    if (material_ && std::find(list.begin(), list.end(), material_) == list.end()) list.push_back(material_);
}

void GeometryNode::ReplaceMaterial(Material* old, Material* replacement)
{
    ModelNode::ReplaceMaterial(old, replacement);
    // Compared by pointer, so only a node holding exactly that material takes the replacement.
    if (material_ == old) material_ = replacement;
}

bool GeometryNode::Parse(ModelInstance* instance, ModelParser* parser, const Matrix4* transform, EffectList* effects)
{
    // Render parses add an item and intersection parses test the geometry; a failure in either
    // stops the walk before the children, and other kinds go straight to the children.
    if (parser->GetKind() == parserRender)
    {
        // A parser of the render kind that is not a render parser has no items to take.
        if (auto* render = dynamic_cast<RenderParser*>(parser))
            if (!RenderPass(instance, render, transform, effects)) return false;
    }
    else if (parser->GetKind() == parserIntersection)
    {
        if (!IntersectPass(instance, parser, transform)) return false;
    }
    return ParseChildren(instance, parser, transform, effects);
}

bool GeometryNode::RenderPass(ModelInstance*, RenderParser* parser, const Matrix4* transform, EffectList* effects)
{
    // A node with neither has nothing to draw, and its children are still parsed.
    if (!geometry_ && !material_) return true;
    RenderItem* item = parser->NewItem(0);
    // A null item fails the pass, so neither this node nor its children go further.
    if (!item) return false;
    item->geometry = geometry_;
    item->material = material_;
    item->world = transform;
    item->effects = effects;
    parser->AddItem(item);
    return true;
}

bool GeometryNode::IntersectPass(ModelInstance*, ModelParser* parser, const Matrix4* transform)
{
    if (!geometry_) return true;
    auto* tester = dynamic_cast<IntersectionParser*>(parser);
    if (!tester) return true;
    // The geometry is tested without animation arguments, under the node's name.
    ArgumentArray none;
    return tester->TestGeometry(geometry_, none, transform, name_);
}

bool GeometryNode::AttachToImage(const uint8_t* block, size_t size)
{
    // The offset must fall inside the block, and the geometry gets the bytes from it to the end:
    // with size 100 and offset 40 it reads 60 bytes from block + 40.
    if (!geometry_ || !block || dataOffset_ >= size) return false;
    return geometry_->SetFromImage(block + dataOffset_, size - dataOffset_);
}

ModelNode* GeometryNode::Clone()
{
    // Only a bare node under the same parent; CopyFrom fills in its contents.
    return new GeometryNode(parent_);
}

void GeometryNode::CopyFrom(const ModelNode& other)
{
    ModelNode::CopyFrom(other);
    if (const auto* o = dynamic_cast<const GeometryNode*>(&other))
    {
        // Geometry and material pointers are shared with the source node, not duplicated.
        geometry_ = o->geometry_;
        material_ = o->material_;
        dataOffset_ = o->dataOffset_;
        dataParameter_ = o->dataParameter_;
    }
}
} // namespace Graphics
