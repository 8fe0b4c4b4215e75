// The base of every model node: children, name, parser masks, bounding box and the parse walk.
#pragma once

#include "Pendrel/Include/Modeler/ModelDrawCache.h"
#include "common/include/Serializer/Serializable.h"
#include "common/include/Serializer/Serializer.h"
#include "common/include/Unknown.h"
#include "math/Box3.h"
#include "math/Matrix.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Graphics
{
class Material;
class ModelInstance;
class ModelParser;

using MaterialList = std::vector<Material*>;

// Mask bits: the parser kinds a node serves (1 render, 2 intersection, 4 segment). A parse enters
// a child when the child's subtree mask has its kind; subtree masks are set by UpdateMasks only.
// Children are owned; a node never detaches itself when destroyed. Not thread-safe.
class ModelNode : public Brastel::Common::Unknown<Brastel::Common::Serializable>
{
public:
    // Takes one reference for its creator and appends itself to the parent when one is given.
    explicit ModelNode(ModelNode* parent = nullptr);
    ModelNode(const ModelNode&) = delete;
    ModelNode& operator=(const ModelNode&) = delete;
    // Deletes the children first.
    ~ModelNode() override;

    // Name, parent, index, child slots, mask and subtree mask. Reading takes the parent and index
    // from the slot a node is read into, never from the stored values, and throws a text when a
    // slot names a node that the tree already holds or one of the nodes being read around it.
    void serialize(Brastel::Common::Serializer& s) override;
    // -1: the node depends on no animation argument.
    virtual int32_t GetArgumentIndex() const;
    virtual Box3& GetBoundingBox();
    // Empty, then the union of the children's updated boxes.
    virtual void UpdateBoundingBox();
    virtual void LoadTo(int32_t step);
    // Appends every material of the subtree once.
    virtual void CollectMaterials(MaterialList& list);
    virtual void ReplaceMaterial(Material* old, Material* replacement);
    // False stops the whole parse. `transform` is the world matrix of the node's parent space.
    virtual bool Parse(ModelInstance* instance, ModelParser* parser, const Matrix4* transform, EffectList* effects);
    // A node of the same class with default fields, appended to this node's parent.
    virtual ModelNode* Clone();
    // Name, mask and subtree mask; subclasses add their own fields. No children are copied.
    virtual void CopyFrom(const ModelNode& other);
    // A copy of the whole subtree, appended to `parent` (none when null); empty slots stay empty,
    // so every copied node keeps its index. The source tree is left as it was.
    ModelNode* CloneTree(ModelNode* parent);

    void SetName(const std::string& name) { name_ = name; }
    const std::string& GetName() const { return name_; }
    // Slots, null ones included.
    int32_t GetChildCount() const { return static_cast<int32_t>(children_.size()); }
    // Null for an empty slot or an index outside the slots.
    ModelNode* GetChild(int32_t i) const;
    ModelNode* GetParent() const { return parent_; }
    ModelNode* GetRoot();
    int32_t GetIndex() const { return index_; }
    // Leaves the old parent (its slot turns null) and joins the new one; a parent that is the
    // node itself or lies in its subtree is refused and nothing changes.
    void SetParent(ModelNode* parent);
    // The new slot, or -1 while the node deletes its children.
    int32_t AddChild(ModelNode* child);
    // The child's slot turns null; slots are never compacted.
    void RemoveChild(ModelNode* child);
    // Destroys every child whatever its reference count; the slots are emptied.
    void DeleteChildren();
    void SetMask(uint32_t mask) { mask_ = mask; }
    uint32_t GetMask() const { return mask_; }
    uint32_t GetSubtreeMask() const { return subtreeMask_; }
    void UpdateMasks();
    void ClearMask(uint32_t bits);

    // Open while a stored tree is read: knows the nodes being read and the owned parts met so far,
    // so that a damaged tree cannot own an object twice or hold itself. Scopes nest; the outermost
    // one forgets what was met.
    class ReadScope
    {
    public:
        explicit ReadScope(const ModelNode* node);
        ~ReadScope();
        ReadScope(const ReadScope&) = delete;
        ReadScope& operator=(const ReadScope&) = delete;
    };

protected:
    // Appends a child just read as the next slot, with this node as its parent; throws a text
    // when the child is already in a tree or is being read around this node.
    void PlaceReadChild(ModelNode* child);
    // Records an owned part (a track) just read; throws a text when it was met before in the
    // current read. Null is ignored.
    static void ClaimReadPart(const void* part);
    // A track the node owns: reading drops the old one and claims the one read, so a track stored
    // for two owners fails the read.
    template <class Track>
    static void SerializeOwnedTrack(Brastel::Common::Serializer& s, Track*& track)
    {
        if (s.isLoading())
        {
            delete track;
            track = nullptr;
        }
        Brastel::Common::serializePointer(s, track);
        if (!s.isLoading()) return;
        Track* read = track;
        track = nullptr;
        ClaimReadPart(read);
        track = read;
    }
    // For writers that store a node with another parent than its own for a moment.
    static void SetParentField(ModelNode* node, ModelNode* parent) { node->parent_ = parent; }

    // The child walk every parse drives: children whose subtree mask has the parser's kind, in
    // order; false from any stops it.
    bool ParseChildren(ModelInstance* instance, ModelParser* parser, const Matrix4* transform, EffectList* effects);
    // Whether the child exists and its subtree serves the parser.
    static bool Serves(const ModelNode* child, const ModelParser* parser);
    // Whether this node is `node` or one of its parents.
    bool IsAncestorOrSelf(const ModelNode* node) const;
    // Whether slot i holds the child.
    bool HoldsAt(const ModelNode* child, int32_t i) const;

    bool deleting_ = false;
    std::string name_;
    uint32_t mask_ = 0;
    uint32_t subtreeMask_ = 0;
    std::vector<ModelNode*> children_;
    ModelNode* parent_ = nullptr;
    int32_t index_ = -1;
    Box3 box_;
};
} // namespace Graphics

BRASTEL_CLASS_NAME(Graphics::ModelNode, "class Graphics::ModelNode");
