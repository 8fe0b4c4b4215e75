// Multi-material nodes: the material of each render pass picked by the selector track.
#include "Pendrel/Include/Modeler/MultiMaterialNode.h"

#include "Pendrel/Include/Materials/Material.h"
#include "Pendrel/Include/Resourcer/ResourceManagerImpl.h"
#include "common/include/dprintf.h"

namespace Graphics
{
// The node owns its selector track, which starts as a fresh Animation<int> and is deleted with the
// node; the materials it lists are never deleted here.
MultiMaterialNode::MultiMaterialNode(ModelNode* parent) : GeometryNode(parent), selector_(new Animation<int>)
{
    setIdentifier(Brastel::Common::classIdentifier<MultiMaterialNode>());
}

MultiMaterialNode::~MultiMaterialNode()
{
    delete selector_;
}

// Saving writes the base data, the track, the material count, every material's kind and name, and
// then the data of each non-null material in list order. Loading reads in that same order, so all
// the name pairs must be read before any material's data.
void MultiMaterialNode::serialize(Brastel::Common::Serializer& s)
{
    GeometryNode::serialize(s);
    SerializeOwnedTrack(s, selector_);
    unsigned long count = static_cast<unsigned long>(materials_.size());
    // When loading, count comes from the stream through this call and bounds the reads that
    // follow.
    s << count;
    if (!s.isLoading())
    {
        for (Material* m : materials_)
        {
            // A null slot is stored as an empty kind and name and gets no data block, which
            // loading turns back into a null slot.
            std::string kind = m ? m->GetClassName() : std::string();
            std::string name = m ? m->GetName() : std::string();
            Brastel::Common::serializeString(s, kind);
            Brastel::Common::serializeString(s, name);
        }
        for (Material* m : materials_)
            if (m) m->serialize(s);
        return;
    }

    std::vector<std::pair<std::string, std::string>> pairs;
    for (unsigned long i = 0; i < count && !s.transferFailed(); ++i)
    {
        std::pair<std::string, std::string> pair;
        Brastel::Common::serializeString(s, pair.first);
        Brastel::Common::serializeString(s, pair.second);
        pairs.push_back(pair);
    }
    // The list is rebuilt through SetMaterialAt, which grows it as needed: stored [A, null, B]
    // comes back as three slots with the middle one null. A failed transfer stops the loop and
    // leaves the list cut short.
    materials_.clear();
    for (size_t i = 0; i < pairs.size() && !s.transferFailed(); ++i)
    {
        const auto& [kind, name] = pairs[i];
        Material* m = nullptr;
        if (name.empty())
        {
            SetMaterialAt(static_cast<int32_t>(i), nullptr);
            continue;
        }
        // A material already registered under the name is reused, and its stored data are read
        // into it; otherwise one of the stored kind is created, named and registered.
        if (resourcer && resourcer->hasResource(resourceMaterial, name))
        {
            m = dynamic_cast<Material*>(resourcer->getResource(resourceMaterial, name));
        }
        else if (resourcer)
        {
            Resource* r = resourcer->createResource(resourceMaterial, kind);
            m = dynamic_cast<Material*>(r);
            if (!m) delete r;
            if (m)
            {
                m->SetName(name);
                m->Register();
            }
        }
        // The material's own data follow; without it they cannot be passed over.
        if (!m)
        {
            dprintf("ERROR: MultiMaterialNode(%s)::serialize - can't create material %s (%s)\n", name_.c_str(),
                    kind.c_str(), name.c_str());
            throw "MultiMaterialNode: a stored material cannot be made";
        }
        m->serialize(s);
        SetMaterialAt(static_cast<int32_t>(i), m);
    }
}

void MultiMaterialNode::LoadTo(int32_t step)
{
    GeometryNode::LoadTo(step);
    for (Material* m : materials_)
        if (m) m->LoadTo(step);
}

// The selector's value for this instance picks the material before the base pass runs. A value
// that is negative or past the end of the list gives a null material, so 5 with three materials
// gives null.
bool MultiMaterialNode::RenderPass(ModelInstance* instance, RenderParser* parser, const Matrix4* transform,
                                   EffectList* effects)
{
    // A stream that named no selector leaves the material as it is.
    if (selector_) material_ = GetMaterialAt(selector_->GetValueAt(instance));
    return GeometryNode::RenderPass(instance, parser, transform, effects);
}

ModelNode* MultiMaterialNode::Clone()
{
    return new MultiMaterialNode(parent_);
}

// The track is deep-copied, while the material list copies only the pointers, so both nodes name
// the same materials. The self check keeps the track from being deleted before it is copied.
void MultiMaterialNode::CopyFrom(const ModelNode& other)
{
    GeometryNode::CopyFrom(other);
    const auto* o = dynamic_cast<const MultiMaterialNode*>(&other);
    if (!o || o == this) return;
    delete selector_;
    selector_ = o->selector_ ? new Animation<int>(*o->selector_) : nullptr;
    materials_ = o->materials_;
}

// Negative indices are ignored. An index past the end grows the list with null slots, so setting 4
// on a list of two entries leaves slots 2 and 3 null.
void MultiMaterialNode::SetMaterialAt(int32_t i, Material* material)
{
    if (i < 0) return;
    if (static_cast<size_t>(i) >= materials_.size()) materials_.resize(static_cast<size_t>(i) + 1, nullptr);
    materials_[static_cast<size_t>(i)] = material;
}

Material* MultiMaterialNode::GetMaterialAt(int32_t i) const
{
    if (i < 0 || i >= GetMaterialCount()) return nullptr;
    return materials_[static_cast<size_t>(i)];
}
} // namespace Graphics
