// The model node base: tree upkeep, masks, boxes, the parse walk and the stored fields.
#include "Pendrel/Include/Modeler/ModelNode.h"

#include "Pendrel/Include/Modeler/ModelInstance.h"
#include "Pendrel/Include/Modeler/ModelParser.h"
#include "common/include/Serializer/Serializer.h"

#include <algorithm>
#include <unordered_set>

namespace Graphics
{
ModelNode::ModelNode(ModelNode* parent) : parent_(parent)
{
    setIdentifier(Brastel::Common::classIdentifier<ModelNode>());
    // A node starts holding one reference of its own.
    AddRef();
    if (parent_)
    {
        index_ = parent_->AddChild(this);
        // A parent that is deleting its children refuses the node, which then stays without a
        // parent.
        if (index_ < 0) parent_ = nullptr;
    }
}

ModelNode::~ModelNode()
{
    DeleteChildren();
}

bool ModelNode::IsAncestorOrSelf(const ModelNode* node) const
{
    // Walks upward from `node`, so it is true when `node` is this node or any node below it.
    for (const ModelNode* p = node; p; p = p->parent_)
        if (p == this) return true;
    return false;
}

namespace
{
// open holds the nodes whose read is running; claimed holds the parts seen since the outermost
// read began.
struct ReadState
{
    std::vector<const ModelNode*> open;
    std::unordered_set<const void*> claimed;
};

ReadState& readState()
{
    // Kept per thread, so reads on other threads never share it.
    thread_local ReadState state;
    return state;
}
} // namespace

ModelNode::ReadScope::ReadScope(const ModelNode* node)
{
    readState().open.push_back(node);
}

ModelNode::ReadScope::~ReadScope()
{
    ReadState& state = readState();
    state.open.pop_back();
    // Cleared when the outermost read ends, so the next separate read may store the same parts
    // again.
    if (state.open.empty()) state.claimed.clear();
}

void ModelNode::PlaceReadChild(ModelNode* child)
{
    const ReadState& state = readState();
    // A child that already has a parent, or that is one of the nodes still being read, would be
    // reached twice; the read is ended by a thrown string.
    if (child->parent_ || std::find(state.open.begin(), state.open.end(), child) != state.open.end())
        throw "ModelNode: a node is stored in two places";
    child->parent_ = this;
    // The index is the slot position, null slots included.
    child->index_ = static_cast<int32_t>(children_.size());
    children_.push_back(child);
}

void ModelNode::ClaimReadPart(const void* part)
{
    if (part && !readState().claimed.insert(part).second) throw "ModelNode: a track is stored in two places";
}

void ModelNode::serialize(Brastel::Common::Serializer& s)
{
    Brastel::Common::serializeString(s, name_);
    if (!s.isLoading())
    {
        // Written in the order the read side expects: parent, index, count, children, masks.
        Brastel::Common::serializePointer(s, parent_);
        s << index_;
        unsigned long count = static_cast<unsigned long>(children_.size());
        s << count;
        for (ModelNode*& child : children_) Brastel::Common::serializePointer(s, child);
        s << mask_ << subtreeMask_;
        return;
    }

    ReadScope scope(this);
    // The stored parent and index are read and dropped; both are rebuilt from which node lists the
    // child.
    ModelNode* storedParent = nullptr;
    Brastel::Common::serializePointer(s, storedParent);
    int32_t storedIndex = 0;
    s << storedIndex;
    unsigned long count = 0;
    s << count;
    // Slot by slot, so that a damaged count ends with the data instead of allocating it.
    DeleteChildren();
    // The loop also ends as soon as the transfer fails.
    for (unsigned long i = 0; i < count && !s.transferFailed(); ++i)
    {
        ModelNode* child = nullptr;
        Brastel::Common::serializePointer(s, child);
        if (child)
            PlaceReadChild(child);
        else
            children_.push_back(nullptr);
    }
    s << mask_ << subtreeMask_;
}

int32_t ModelNode::GetArgumentIndex() const
{
    // -1: the base node reads no animation argument.
    return -1;
}

Box3& ModelNode::GetBoundingBox()
{
    return box_;
}

void ModelNode::UpdateBoundingBox()
{
    // The box comes from the children alone, each updated first; with no children it stays empty.
    box_.setEmpty();
    for (ModelNode* child : children_)
    {
        if (!child) continue;
        child->UpdateBoundingBox();
        box_.merge(child->GetBoundingBox());
    }
}

void ModelNode::LoadTo(int32_t step)
{
    for (ModelNode* child : children_)
        if (child) child->LoadTo(step);
}

void ModelNode::CollectMaterials(MaterialList& list)
{
    for (ModelNode* child : children_)
        if (child) child->CollectMaterials(list);
}

void ModelNode::ReplaceMaterial(Material* old, Material* replacement)
{
    for (ModelNode* child : children_)
        if (child) child->ReplaceMaterial(old, replacement);
}

bool ModelNode::Serves(const ModelNode* child, const ModelParser* parser)
{
    // A node is walked only when its subtree mask holds the parser's kind bit; a null slot never
    // is.
    return child && (child->subtreeMask_ & static_cast<uint32_t>(parser->GetKind())) != 0;
}

bool ModelNode::ParseChildren(ModelInstance* instance, ModelParser* parser, const Matrix4* transform,
                              EffectList* effects)
{
    // By index: a parser may add children while the walk runs.
    for (size_t i = 0; i < children_.size(); ++i)
    {
        ModelNode* child = children_[i];
        if (!Serves(child, parser)) continue;
        // False from any child stops the whole walk and is passed up to the caller.
        if (!child->Parse(instance, parser, transform, effects)) return false;
    }
    return true;
}

bool ModelNode::Parse(ModelInstance* instance, ModelParser* parser, const Matrix4* transform, EffectList* effects)
{
    return ParseChildren(instance, parser, transform, effects);
}

ModelNode* ModelNode::Clone()
{
    // Joins the copy under the current parent_, which CloneTree points at the copy's parent.
    return new ModelNode(parent_);
}

ModelNode* ModelNode::CloneTree(ModelNode* parent)
{
    // Clone joins the node's own parent: for a moment that is the copy's parent.
    ModelNode* own = parent_;
    parent_ = parent;
    ModelNode* copy = Clone();
    parent_ = own;
    // The base copies only the name and both masks.
    copy->CopyFrom(*this);
    for (ModelNode* child : children_)
    {
        if (child)
            child->CloneTree(copy);
        else
            copy->AddChild(nullptr);
    }
    return copy;
}

void ModelNode::CopyFrom(const ModelNode& other)
{
    name_ = other.name_;
    mask_ = other.mask_;
    subtreeMask_ = other.subtreeMask_;
}

ModelNode* ModelNode::GetChild(int32_t i) const
{
    // Out of range gives null, as does a null slot.
    if (i < 0 || i >= GetChildCount()) return nullptr;
    return children_[static_cast<size_t>(i)];
}

ModelNode* ModelNode::GetRoot()
{
    ModelNode* node = this;
    while (node->parent_) node = node->parent_;
    return node;
}

bool ModelNode::HoldsAt(const ModelNode* child, int32_t i) const
{
    return i >= 0 && i < GetChildCount() && children_[static_cast<size_t>(i)] == child;
}

void ModelNode::SetParent(ModelNode* parent)
{
    // Under itself or its own subtree the node would own itself.
    if (IsAncestorOrSelf(parent)) return;
    // The old parent keeps a null slot, so the siblings' indices do not move.
    if (parent_) parent_->RemoveChild(this);
    parent_ = parent;
    if (parent_)
    {
        index_ = parent_->AddChild(this);
        if (index_ < 0) parent_ = nullptr;
    }
}

int32_t ModelNode::AddChild(ModelNode* child)
{
    // Refused while the children are being deleted.
    if (deleting_) return -1;
    // Capacity grows to 2n+1: 0, 1, 3, 7.
    if (children_.size() == children_.capacity()) children_.reserve(2 * children_.size() + 1);
    children_.push_back(child);
    return static_cast<int32_t>(children_.size() - 1);
}

void ModelNode::RemoveChild(ModelNode* child)
{
    if (deleting_ || !child) return;
    // A slot is cleared only when it still holds this child.
    if (HoldsAt(child, child->index_)) children_[static_cast<size_t>(child->index_)] = nullptr;
}

void ModelNode::DeleteChildren()
{
    // While set, AddChild and RemoveChild leave children_ alone as the loop deletes it.
    deleting_ = true;
    for (ModelNode* child : children_) delete child;
    children_.clear();
    deleting_ = false;
}

void ModelNode::UpdateMasks()
{
    // Built bottom-up: the node's own mask joined with every child's subtree mask.
    subtreeMask_ = mask_;
    for (ModelNode* child : children_)
    {
        if (!child) continue;
        child->UpdateMasks();
        subtreeMask_ |= child->subtreeMask_;
    }
}

void ModelNode::ClearMask(uint32_t bits)
{
    // Takes the bits out of every node below and rebuilds the subtree masks on the way back up.
    mask_ &= ~bits;
    subtreeMask_ = mask_;
    for (ModelNode* child : children_)
    {
        if (!child) continue;
        child->ClearMask(bits);
        subtreeMask_ |= child->subtreeMask_;
    }
}
} // namespace Graphics
