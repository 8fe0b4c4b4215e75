// Transform nodes: the local matrix, world matrices through parent transforms, moved boxes.
#include "Pendrel/Include/Modeler/TransformNode.h"

#include "Pendrel/Include/Modeler/ModelInstance.h"
#include "Pendrel/Include/Modeler/ModelSerialization.h"
#include "Pendrel/Include/Resourcer/FrameMemoryHeap.h"

#include <cmath>
#include <limits>

namespace Graphics
{
// The nearest transform ancestor is looked up at construction and cached.
TransformNode::TransformNode(ModelNode* parent) : ModelNode(parent)
{
    setIdentifier(Brastel::Common::classIdentifier<TransformNode>());
    FindParentTransform();
}

void TransformNode::serialize(Brastel::Common::Serializer& s)
{
    ModelNode::serialize(s);
    serializeMatrix4(s, local_);
    // The cached parent transform is looked up again after the base class has read the node.
    FindParentTransform();
}

// A box counts as valid unless some axis has its max below its min. This is how an empty box is
// recognised.
bool TransformNode::isValid(const Box3& box)
{
    return !(box.max.x < box.min.x || box.max.y < box.min.y || box.max.z < box.min.z);
}

namespace
{
bool isFinite(const Box3& b)
{
    return std::isfinite(b.min.x) && std::isfinite(b.min.y) && std::isfinite(b.min.z) && std::isfinite(b.max.x) &&
           std::isfinite(b.max.y) && std::isfinite(b.max.z);
}

// A float no smaller than the value; past the float range (or for no number) the largest float.
float upTo(double value)
{
    const float most = std::numeric_limits<float>::max();
    if (!(value < most)) return most;
    const float f = static_cast<float>(value);
    return f < value ? std::nextafter(f, most) : f;
}
} // namespace

// Bounds the eight moved corners in float. When any bound is infinite or NaN, it recomputes in
// double from the original box.
Box3 TransformNode::transformedBox(const Box3& box, const Matrix4& m)
{
    Box3 out;
    // Only the first corner passes true as the second argument to extend.
    for (int i = 0; i < 8; ++i) out.extend(m.transformPoint(box.corner(i)), i == 0);
    if (isFinite(out)) return out;
    // Summed in double: in float a corner far out may give an infinite or no number.
    const double lo[3] = {box.min.x, box.min.y, box.min.z}, hi[3] = {box.max.x, box.max.y, box.max.z};
    return placedBox(lo, hi, m);
}

// Moves each corner of lo..hi by the matrix in double: the corner times the rotation rows, plus
// the translation. The bounds are then rounded outward to floats, so the float box always contains
// the exact one.
Box3 TransformNode::placedBox(const double lo[3], const double hi[3], const Matrix4& m)
{
    const double infinity = std::numeric_limits<double>::infinity();
    double low[3] = {infinity, infinity, infinity}, high[3] = {-infinity, -infinity, -infinity};
    for (int i = 0; i < 8; ++i)
    {
        // The bits of i pick the sides: 4 for x, 2 for y, 1 for z. For example, i = 5 gives (hi x,
        // lo y, hi z).
        const double c[3] = {i & 4 ? hi[0] : lo[0], i & 2 ? hi[1] : lo[1], i & 1 ? hi[2] : lo[2]};
        auto sum = [&](float Vector3::*k) {
            return m.rot[0].*k * c[0] + m.rot[1].*k * c[1] + m.rot[2].*k * c[2] + double(m.translation.*k);
        };
        const double at[3] = {sum(&Vector3::x), sum(&Vector3::y), sum(&Vector3::z)};
        for (int k = 0; k < 3; ++k)
        {
            // Infinite bounds give no number on an axis: any place along it.
            low[k] = std::isnan(at[k]) ? -infinity : std::min(low[k], at[k]);
            high[k] = std::isnan(at[k]) ? infinity : std::max(high[k], at[k]);
        }
    }
    // Rounds down through the negated value. For example, -infinity becomes minus the largest
    // float, so every returned bound is finite.
    auto down = [](double v) { return -upTo(-v); };
    return Box3(Vector3(down(low[0]), down(low[1]), down(low[2])),
                Vector3(upTo(high[0]), upTo(high[1]), upTo(high[2])));
}

// The box from the base class is moved by the local matrix. An empty box is kept as it is.
void TransformNode::UpdateBoundingBox()
{
    ModelNode::UpdateBoundingBox();
    if (isValid(box_)) box_ = transformedBox(box_, local_);
}

// The copy is placed in the global frame heap instead of being owned by the caller.
Matrix4* TransformNode::frameMatrix(const Matrix4& m)
{
    return new (&globalFrameHeap) Matrix4(m);
}

// Without a matrix (a null incoming transform) the children are not parsed, and false is returned.
bool TransformNode::Parse(ModelInstance* instance, ModelParser* parser, const Matrix4* transform,
                          EffectList* effects)
{
    const Matrix4* m = GetTransform(instance, transform);
    if (!m) return false;
    return ParseChildren(instance, parser, m, effects);
}

// The clone has the same parent but the default matrix. CopyFrom supplies local_.
ModelNode* TransformNode::Clone()
{
    return new TransformNode(parent_);
}

void TransformNode::CopyFrom(const ModelNode& other)
{
    ModelNode::CopyFrom(other);
    // local_ is copied only when the source is also a transform node.
    if (const auto* o = dynamic_cast<const TransformNode*>(&other)) local_ = o->local_;
}

// Builds the world matrix from the root down. The base is the instance's position, or the identity
// without one. Each transform ancestor applies its own matrix first, and every level adds one
// matrix to the frame heap.
Matrix4* TransformNode::GetWorldMatrix(ModelInstance* instance)
{
    const Matrix4* p = instance ? instance->GetPosition() : nullptr;
    Matrix4 identity;
    if (!p) p = &identity;
    // Found again: the node may have moved since the last look, and its old ancestors may be gone.
    if (TransformNode* above = FindParentTransform()) p = above->GetWorldMatrix(instance);
    return GetTransform(instance, p);
}

Matrix4* TransformNode::GetTransform(ModelInstance*, const Matrix4* parent)
{
    if (!parent) return nullptr;
    // The local matrix comes first in the product, so it acts before the parent's placement.
    return frameMatrix(local_ * *parent);
}

// Walks up past non-transform nodes to the nearest transform node and caches it. The cache is null
// when there is none.
TransformNode* TransformNode::FindParentTransform()
{
    parentTransform_ = nullptr;
    for (ModelNode* p = parent_; p; p = p->GetParent())
    {
        if (auto* t = dynamic_cast<TransformNode*>(p))
        {
            parentTransform_ = t;
            break;
        }
    }
    return parentTransform_;
}
} // namespace Graphics
