/*
 * Holds a model tree read from a .cmd or .lom file, together with facts gathered from that tree.
 * LoadToStep builds the tree once and picks the loader by file extension. AnalyseLoadedTree then
 * updates the masks and walks every node to collect connectors, argument ranges, node and
 * primitive counts and the user box. After that walk, Measure takes the bounding box, radius and
 * centre. A failed load sets failed_, after which LoadToStep does nothing. Unload deletes the tree
 * and the connector lists that point into it, and Clone repeats the whole analysis on its copy.
 */
#include "Pendrel/Source/Modeler/DefModel.h"

#include "Pendrel/Include/Geometry/Geometry.h"
#include "Pendrel/Include/Modeler/AnimTransformNode.h"
#include "Pendrel/Include/Modeler/FastNopNode.h"
#include "Pendrel/Include/Modeler/FileModelNode.h"
#include "Pendrel/Include/Modeler/GeometryNode.h"
#include "Pendrel/Include/Modeler/HelperNode.h"
#include "Pendrel/Include/Modeler/MultiMaterialNode.h"
#include "Pendrel/Include/Modeler/SelectorNode.h"
#include "Pendrel/Include/Modeler/TransformNode.h"
#include "Pendrel/Include/Modeler/UserBoxNode.h"
#include "Pendrel/Source/Modeler/CMD_Node.h"
#include "Pendrel/Source/TextCase.h"
#include "common/include/Serializer/Serializer.h"
#include "common/include/dprintf.h"
#include "platform/win32/debug.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>
#include <limits>

namespace Graphics
{
namespace
{
bool isValid(const Box3& b)
{
    // Valid when no minimum exceeds its maximum; an empty box fails this.
    return b.min.x <= b.max.x && b.min.y <= b.max.y && b.min.z <= b.max.z;
}

const Box3 originBox(Vector3(0, 0, 0), Vector3(0, 0, 0));

// The box's radius; for a box so far out that the float length overflows, the length in double,
// and at most the largest float.
float radiusOf(const Box3& b)
{
    const float r = b.radius();
    // A finite radius, or an invalid box, keeps the float result.
    if (std::isfinite(r) || !isValid(b)) return r;
    auto length = [](const Vector3& v) { return std::sqrt(double(v.x) * v.x + double(v.y) * v.y + double(v.z) * v.z); };
    // The larger distance of the two corners from the origin, computed in double, is used as the
    // radius. For example, corner (3e38, 3e38, 0) is about 4.2e38 away, past the float limit, so
    // the largest float is returned.
    const double most = std::max(length(b.min), length(b.max));
    return most < std::numeric_limits<float>::max() ? static_cast<float>(most) : std::numeric_limits<float>::max();
}
} // namespace

// Both boxes start as the single point at the origin, not as empty boxes.
DefModel::DefModel() : box_(originBox), userBox_(originBox), center_(0, 0, 0) {}

DefModel::~DefModel()
{
    delete root_;
}

bool DefModel::Init(const std::string& path)
{
    name_ = path;
    filePath_ = path;
    return true;
}

const std::string& DefModel::GetClassName() const
{
    static const std::string name = "DefModel";
    return name;
}

void DefModel::LoadToStep(int)
{
    // Loads at most once: an existing tree or an earlier failure returns straight away, and the
    // step is ignored.
    if (failed_ || root_) return;
    const std::string extension = extensionOf(filePath_);
    ModelNode* node = nullptr;
    bool loaded = false;
    if (extension == ".cmd")
    {
        auto* cmd = new CMD_Node;
        node = cmd;
        loaded = cmd->LoadFromCMD(filePath_);
    }
    else if (extension == ".lom")
    {
        auto* file = new FileModelNode;
        node = file;
        loaded = file->Load(filePath_);
    }
    else
    {
        DEBUG_CHECK(!"Unrecognized file extension");
        failed_ = true;
        return;
    }
    if (!loaded)
    {
        // A failed load deletes the partly built tree.
        delete node;
        failed_ = true;
        return;
    }
    root_ = node;
    AnalyseLoadedTree();
}

void DefModel::AnalyseLoadedTree()
{
    // Masks come first, and the bounding box is measured last, after the analysis has set the user
    // box.
    root_->UpdateMasks();
    ResetAnalysis();
    AnalyseNode(root_);
    Measure();
}

void DefModel::Measure()
{
    root_->UpdateBoundingBox();
    box_ = root_->GetBoundingBox();
    radius_ = radiusOf(box_);
    center_ = box_.center();
    // Halved first where the sum of a box far out overflows.
    if (!std::isfinite(center_.x) || !std::isfinite(center_.y) || !std::isfinite(center_.z))
        center_ = box_.min * 0.5f + box_.max * 0.5f;
    DEBUG_CHECK(isValid(box_));
    // A model with no user box node uses its bounding box instead.
    if (!isValid(userBox_)) userBox_ = box_;
}

void DefModel::Unload(int)
{
    delete root_;
    root_ = nullptr;
    // The connectors are nodes of the tree.
    connectors_.clear();
    connectorsByName_.clear();
}

void DefModel::LoadTo(int step)
{
    Resource::LoadTo(step);
    if (root_) root_->LoadTo(step);
}

void DefModel::serialize(Brastel::Common::Serializer& serializer)
{
    // Only the tree is written; the analysis results are not.
    Brastel::Common::serializePointer(serializer, root_);
}

ModelConnector* DefModel::FindConnector(const std::string& name)
{
    // Names are lowered on both sides, so lookup ignores case. A later connector with the same
    // lowered name replaces the earlier one in the map, but both stay in connectors_.
    auto it = connectorsByName_.find(lowered(name));
    return it == connectorsByName_.end() ? nullptr : static_cast<ModelConnector*>(it->second);
}

ModelConnector* DefModel::GetConnector(int index)
{
    // The index is not checked, so it must be below the number of connectors.
    HelperNode* h = connectors_[static_cast<size_t>(index)];
    return h ? static_cast<ModelConnector*>(h) : nullptr;
}

void DefModel::Parse(ModelInstance* instance, ModelParser* parser, const Matrix4* transform, ModelDrawCache* cache)
{
    Touch();
    if (root_) root_->Parse(instance, parser, transform, cache);
}

Model* DefModel::Clone()
{
    if (!root_) return nullptr;
    auto* copy = new DefModel;
    copy->root_ = root_->CloneTree(nullptr);
    copy->ResetAnalysis();
    // The analysis is rebuilt on the copy, so its connectors point into its own tree.
    copy->AnalyseNode(copy->root_);
    copy->Measure();
    return copy;
}

void DefModel::CollectMaterials(MaterialList& list)
{
    if (root_) root_->CollectMaterials(list);
}

void DefModel::ReplaceMaterial(Material* old, Material* replacement)
{
    if (root_) root_->ReplaceMaterial(old, replacement);
}

void DefModel::Widen(int32_t argument, float low, float high)
{
    // Negative indices are skipped silently, and indices above maxArgument are skipped with a
    // message.
    if (argument < 0) return;
    if (argument > maxArgument)
    {
        dprintf("DefModel: argument %d of %s is out of range\n", argument, GetName().c_str());
        return;
    }
    // Growing the vector gives default ranges to any skipped indices. After that a range only
    // widens; for example, [0,1] widened by [-2,0.5] becomes [-2,1].
    if (ranges_.size() < static_cast<size_t>(argument) + 1) ranges_.resize(static_cast<size_t>(argument) + 1);
    Range& r = ranges_[static_cast<size_t>(argument)];
    r.min = std::min(r.min, low);
    r.max = std::max(r.max, high);
}

void DefModel::AnalyseAnimation(AnimationBase* track)
{
    if (track) Widen(track->GetArgumentIndex(), track->GetFirstTime(), track->GetLastTime());
}

void DefModel::AnalyseAnimTransform(AnimTransformNode* node)
{
    if (!node) return;
    if (node->HasPositionTrack()) AnalyseAnimation(node->GetPositionTrack());
    if (node->HasRotationTrack()) AnalyseAnimation(node->GetRotationTrack());
    if (node->HasScaleOrientationTrack()) AnalyseAnimation(node->GetScaleOrientationTrack());
    if (node->HasScaleTrack()) AnalyseAnimation(node->GetScaleTrack());
}

void DefModel::AnalyseSelector(SelectorNode* node)
{
    if (node) AnalyseAnimation(node->GetSelector());
}

void DefModel::AnalyseMultiMaterial(MultiMaterialNode* node)
{
    if (node) AnalyseAnimation(node->GetSelector());
}

void DefModel::AnalyseUserBox(UserBoxNode* node)
{
    if (node) userBox_.merge(node->GetBox());
}

void DefModel::AnalyseGeometry(GeometryNode* node)
{
    if (!node) return;
    ++geometryNodeCount_;
    if (Geometry* g = node->GetGeometry()) primitiveCount_ += static_cast<int32_t>(g->GetPrimitiveCount());
}

void DefModel::AnalyseFastNop(FastNopNode* node)
{
    if (node) Widen(node->GetArgumentIndex(), node->GetMinimum(), node->GetMaximum());
}

void DefModel::ResetAnalysis()
{
    userBox_.setEmpty();
    primitiveCount_ = 0;
    nodeCount_ = 0;
    geometryNodeCount_ = 0;
    connectors_.clear();
    connectorsByName_.clear();
}

void DefModel::CollectConnectors(ModelNode* node)
{
    if (!node) return;
    if (auto* helper = dynamic_cast<HelperNode*>(node)) AddConnector(helper);
    for (int32_t i = 0; i < node->GetChildCount(); ++i) CollectConnectors(node->GetChild(i));
}

void DefModel::AddConnector(HelperNode* helper)
{
    connectors_.push_back(helper);
    connectorsByName_[lowered(helper->ModelNode::GetName())] = helper;
}

void DefModel::AnalyseNode(ModelNode* node)
{
    if (!node) return;
    ++nodeCount_;
    if (auto* helper = dynamic_cast<HelperNode*>(node)) AddConnector(helper);
    AnalyseAnimTransform(dynamic_cast<AnimTransformNode*>(node));
    AnalyseSelector(dynamic_cast<SelectorNode*>(node));
    AnalyseMultiMaterial(dynamic_cast<MultiMaterialNode*>(node));
    AnalyseUserBox(dynamic_cast<UserBoxNode*>(node));
    AnalyseGeometry(dynamic_cast<GeometryNode*>(node));
    AnalyseFastNop(dynamic_cast<FastNopNode*>(node));
    for (int32_t i = 0; i < node->GetChildCount(); ++i) AnalyseNode(node->GetChild(i));
}

ModelNode* DefModel::FindNode(const std::string& name) const
{
    // Depth-first in child order; the first exact match wins, with case significant.
    std::function<ModelNode*(ModelNode*)> walk = [&](ModelNode* n) -> ModelNode* {
        if (!n) return nullptr;
        if (n->GetName() == name) return n;
        for (int32_t i = 0; i < n->GetChildCount(); ++i)
            if (ModelNode* found = walk(n->GetChild(i))) return found;
        return nullptr;
    };
    return walk(root_);
}

TransformNode* DefModel::FindTransformNode(const std::string& name) const
{
    ModelNode* node = FindNode(name);
    if (!node) return nullptr;
    if (auto* t = dynamic_cast<TransformNode*>(node)) return t;
    // For a named node that is not a transform, a chain down first children starts from its first
    // child that is a transform or selector. The last transform found below that child is
    // returned; for example, selector → A → B → mesh gives B. Later children are not tried, even
    // when that chain yields null.
    for (int32_t i = 0; i < node->GetChildCount(); ++i)
    {
        ModelNode* c = node->GetChild(i);
        if (!c || !(dynamic_cast<TransformNode*>(c) || dynamic_cast<SelectorNode*>(c))) continue;
        TransformNode* last = nullptr;
        while (c && (dynamic_cast<TransformNode*>(c) || dynamic_cast<SelectorNode*>(c)))
        {
            ModelNode* first = c->GetChildCount() > 0 ? c->GetChild(0) : nullptr;
            if (auto* t = dynamic_cast<TransformNode*>(first)) last = t;
            if (first && (dynamic_cast<TransformNode*>(first) || dynamic_cast<SelectorNode*>(first))) c = first;
            else return last;
        }
    }
    return nullptr;
}
} // namespace Graphics
