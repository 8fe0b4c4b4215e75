// Level-of-detail nodes: one child by the squared, scaled distance from the eye.
#include "Pendrel/Include/Modeler/LodModelNode.h"

#include "Pendrel/Include/Modeler/ModelParser.h"
#include "Pendrel/Include/Renderer/DXRenderer.h"
#include "common/include/Serializer/Serializer.h"

#include <cmath>
#include <limits>

namespace Graphics
{
namespace
{
// The square of the scale set through SetLodScale, shared by every node; 1 leaves distances as
// they are.
float lodScaleSquared = 1.0f;
}

LodModelNode::LodModelNode(ModelNode* parent) : ModelNode(parent)
{
    setIdentifier(Brastel::Common::classIdentifier<LodModelNode>());
}

void LodModelNode::serialize(Brastel::Common::Serializer& s)
{
    ModelNode::serialize(s);
    // Stored as a count, then one key and child index per level, where the keys are squared
    // distances.
    unsigned long count = static_cast<unsigned long>(levels_.size());
    s << count;
    if (s.isLoading())
    {
        for (unsigned long i = 0; i < count && !s.transferFailed(); ++i)
        {
            float key = 0.0f;
            int32_t child = 0;
            s << key << child;
            // A NaN key has no place in the order of the levels.
            if (!s.transferFailed() && !std::isnan(key)) levels_.emplace(key, child);
        }
        return;
    }
    for (auto& [key, child] : levels_)
    {
        float k = key;
        s << k << child;
    }
}

bool LodModelNode::Parse(ModelInstance* instance, ModelParser* parser, const Matrix4* transform,
                         EffectList* effects)
{
    if (parser->GetKind() == parserIntersection || parser->GetKind() == parserSegment)
        return ParseChildren(instance, parser, transform, effects);
    // Without a renderer there is no eye: the nearest level is shown.
    float key = 0.0f;
    if (renderer)
    {
        const ViewParams& v = renderer->GetViewParams();
        const Vector3 at = transform ? transform->translation : Vector3();
        const Vector3 d = v.frame.translation - at;
        // A zero scale puts every node at its farthest level.
        key = lodScaleSquared > 0.0f ? v.fovH * v.fovH * d.dot(d) / lodScaleSquared : std::numeric_limits<float>::max();
    }
    const int32_t level = FindLevel(key);
    if (level < 0) return true;
    ModelNode* child = GetChild(level);
    if (!Serves(child, parser)) return true;
    return child->Parse(instance, parser, transform, effects);
}

ModelNode* LodModelNode::Clone()
{
    return new LodModelNode(parent_);
}

void LodModelNode::CopyFrom(const ModelNode& other)
{
    ModelNode::CopyFrom(other);
    if (const auto* o = dynamic_cast<const LodModelNode*>(&other)) levels_ = o->levels_;
}

void LodModelNode::AddLevel(int32_t child, float distance)
{
    // Each child has one level, so its old entry goes first; another child already at the same
    // distance is replaced.
    std::erase_if(levels_, [child](const auto& level) { return level.second == child; });
    const float largest = std::numeric_limits<float>::max();
    // A distance whose square would overflow is stored at the largest float; distance 5 gives key
    // 25.
    const float key = distance < std::sqrt(largest) ? distance * distance : largest;
    levels_[key] = child;
}

float LodModelNode::GetLevelDistance(int32_t child) const
{
    for (const auto& [key, index] : levels_)
        if (index == child) return std::sqrt(key);
    // 0 when the child has no level.
    return 0.0f;
}

int32_t LodModelNode::FindLevel(float d2) const
{
    if (levels_.empty()) return -1;
    // The first level with a key above d2 is chosen, and past the last key the last level is
    // shown: with keys 25 for child 0 and 100 for child 1, d2 10 gives 0, d2 25 or 50 gives 1, and
    // d2 400 gives 1.
    auto it = levels_.upper_bound(d2);
    if (it == levels_.end()) return levels_.rbegin()->second;
    return it->second;
}

void LodModelNode::SetLodScale(float s)
{
    lodScaleSquared = s * s;
}

float LodModelNode::GetLodScale()
{
    return std::sqrt(lodScaleSquared);
}
} // namespace Graphics
