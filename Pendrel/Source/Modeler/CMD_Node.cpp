// .cmd model roots: the stored fields and the class-wide load settings.
#include "Pendrel/Source/Modeler/CMD_Node.h"

#include "Pendrel/Include/Geometry/CustomGeometry.h"
#include "Pendrel/Include/Geometry/Geometry.h"
#include "Pendrel/Include/Modeler/AnimTransformNode.h"
#include "Pendrel/Include/Modeler/FastNopNode.h"
#include "Pendrel/Include/Modeler/GeometryNode.h"
#include "Pendrel/Include/Modeler/LodModelNode.h"
#include "Pendrel/Include/Modeler/SegmentNode.h"
#include "Pendrel/Include/Modeler/SharedGeometryRegistry.h"
#include "Pendrel/Include/Modeler/UserBoxNode.h"
#include "Pendrel/Include/Materials/CustomMaterial.h"
#include "Pendrel/Include/Materials/DXDefMaterial.h"
#include "Pendrel/Include/Materials/Material.h"
#include "Pendrel/Include/Resourcer/ResourceManagerImpl.h"
#include "Pendrel/Include/Textures/Texture.h"
#include "Pendrel/Source/Modeler/ShapeObject.h"
#include "Pendrel/Source/TextCase.h"
#include "common/include/Serializer/Serializer.h"
#include "common/include/dprintf.h"
#include "math/Vector3.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <exception>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>

namespace Graphics
{
namespace
{
// Backs the static setters and getters. has[k] tells whether colour[k] overrides the ambient,
// diffuse or specular colour (k = 0, 1, 2).
struct Settings
{
    bool has[3] = {false, false, false};
    Vector3 colour[3];
    float parameter = 0.0f;
    std::string materialKind = "Standart";
    std::string geometryKind = "Standart";
    bool mapMode = false;
};

Settings& settings()
{
    // A function-local static is built on first use, whatever order static objects in other files
    // are made in.
    static Settings s;
    return s;
}

// Texture names of tree materials, compared without case.
const char* const treeTextures[] = {
    "alleja2(verh).tga", "ALLEJA2.TGA",      "APPLE.TGA",        "APPLE-1.TGA",        "DUB1.TGA",
    "FOR_1.TGA",         "KIPARIS.TGA",      "KIPARYS.TGA",      "KUST1.TGA",          "les_plan2.tga",
    "R_dub.tga",         "R_FOR.TGA",        "R_FOR_T.TGA",      "R_klen.tga",         "R_kust.tga",
    "R_sosna.tga",       "R_vyaz.tga",       "SKVER.TGA",        "SKVER2.TGA",         "Skver2_ogr.tga",
    "TOP.TGA",           "Tree_apple.tga",   "TREE_DUB.TGA",     "TREE_EL.TGA",        "Tree_elka.tga",
    "Tree_hvkust.tga",   "Tree_kiparis.tga", "Tree_klen.tga",    "Tree_kust.tga",      "Tree_kustik.tga",
    "Tree_palmaA.tga",   "Tree_palmaB.tga",  "Tree_palmaC.tga",  "Tree_siren.tga",     "Tree_sosnaB.tga",
    "Tree_sosnaB-verh.tga", "Tree_topol.tga",
};

Vector3 vectorOf(const float* v)
{
    // Reads three consecutive floats, so v must hold at least three.
    return Vector3(v[0], v[1], v[2]);
}

std::vector<Vector3> vectorsOf(const std::vector<float>& floats)
{
    // Groups the floats by three and drops a trailing one or two; for example, 7 floats give 2
    // vectors.
    std::vector<Vector3> out(floats.size() / 3);
    for (size_t i = 0; i < out.size(); ++i) out[i] = vectorOf(&floats[3 * i]);
    return out;
}

// Why a load failed, carried to LoadFromCMD's message.
class LoadFailure : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

constexpr float pi = 3.1415927f;
} // namespace

CMD_Node::CMD_Node(ModelNode* parent) : ModelNode(parent)
{
    setIdentifier(Brastel::Common::classIdentifier<CMD_Node>());
    // axis_ rotates the points of every transform item (see valuesOf); the identity leaves them as
    // the file has them.
    axis_.setIdentity();
}

void CMD_Node::serialize(Brastel::Common::Serializer& s)
{
    ModelNode::serialize(s);
    // Written before the texture names; reading expects the same order.
    Brastel::Common::serializeString(s, settings().geometryKind);
    Brastel::Common::serializeString(s, settings().materialKind);
    // On reading, count is overwritten by the stored value before the loop uses it.
    unsigned long count = static_cast<unsigned long>(textures_.size());
    s << count;
    if (s.isLoading())
    {
        // Name by name, so that a damaged count ends with the data instead of allocating it.
        textures_.clear();
        for (unsigned long i = 0; i < count && !s.transferFailed(); ++i)
        {
            std::string name;
            Brastel::Common::serializeString(s, name);
            textures_.push_back(name);
        }
    }
    else
    {
        for (std::string& name : textures_) Brastel::Common::serializeString(s, name);
    }
    Brastel::Common::serializeString(s, fileName_);
}

ModelNode* CMD_Node::Clone()
{
    return new CMD_Node(parent_);
}

void CMD_Node::CopyFrom(const ModelNode& other)
{
    ModelNode::CopyFrom(other);
    const auto* o = dynamic_cast<const CMD_Node*>(&other);
    // Self-copy and sources of other classes keep the fields. axis_ is copied along with the
    // names.
    if (!o || o == this) return;
    axis_ = o->axis_;
    textures_ = o->textures_;
    fileName_ = o->fileName_;
}

bool CMD_Node::LoadFromCMD(const std::string& path)
{
    fileName_ = path;
    // The counters restart, so geometry names begin again at 0 for each load, for example "a.cmd0"
    // and "a.cmd1".
    secondCounter_ = 0;
    geometryCounter_ = 0;
    // The shape lives only for this call. shape_ points at it during the build and is cleared
    // before returning, and BuildGroup, BuildLod and BuildTransformChain fail when shape_ is null.
    gShapeObject shape;
    std::string why;
    bool ok = false;
    try
    {
        // Load fills textures_, which TextureName indexes by mesh.texture.
        if (!shape.Load(path, "", textures_))
            why = shape.Error();
        else if (!shape.HasImage())
            why = "no image";
        else
        {
            shape_ = &shape;
            // Record 0 is the root group; its children are built directly under this node.
            ok = BuildGroup(this, 0);
            if (ok)
            {
                // Segments, collision marks and the model box come only after the whole tree is
                // built. The collision search counts triangles in geometry that is already in
                // place.
                AddSegments(shape);
                MarkCollisionParts(FindCollisionNode());
                // The header block's first six floats are the two corners of the model box.
                const float* h = shape.HeaderBlock();
                (new UserBoxNode(this))->SetBox(Box3(vectorOf(h), vectorOf(h + 3)));
            }
        }
    }
    catch (const std::bad_alloc&)
    {
        // Any exception, LoadFailure included, becomes a false result with its reason logged.
        // Nodes made before the throw stay children of this node.
        ok = false;
        why = "out of memory";
    }
    catch (const std::exception& e)
    {
        ok = false;
        why = e.what();
    }
    shape_ = nullptr;
    if (!ok)
    {
        if (!why.empty()) dprintf("LoadFromCMD: %s: %s\n", path.c_str(), why.c_str());
        dprintf("LoadFromCMD: failed to load %s\n", path.c_str());
    }
    // The names are needed only while building, so they are dropped after every load, whether it
    // failed or not.
    textures_.clear();
    name_ = fileName_;
    return ok;
}

bool CMD_Node::BuildGroup(ModelNode* node, uint32_t record)
{
    if (!node || !shape_) return false;
    // group.name goes both on the group node and on each mesh node directly below it.
    const cmd::Group group = shape_->GetGroup(record);
    node->SetName(group.name);
    // parent moves down each time a transform chain appears. For example, children [mesh A, chain,
    // mesh B] put A under the group and B under the chain's innermost node.
    ModelNode* parent = node;
    for (int32_t i = 0; i < group.childCount; ++i)
    {
        const uint32_t child = shape_->ChildOf(group, i);
        switch (shape_->KindAt(child))
        {
        case cmd::kindMesh:
        {
            auto* mesh = new GeometryNode(parent);
            mesh->SetName(group.name);
            // Returning false leaves the nodes made so far in the tree, and LoadFromCMD then
            // reports the failure.
            if (!BuildMesh(mesh, shape_->GetMesh(child))) return false;
            break;
        }
        case cmd::kindGroup:
            if (!BuildGroup(new ModelNode(parent), child)) return false;
            break;
        case cmd::kindTransformChain:
            // Every later record of the group hangs under the chain's innermost node.
            parent = BuildTransformChain(parent, child);
            if (!parent) return false;
            break;
        case cmd::kindLod:
            if (!BuildLod(new LodModelNode(parent), child)) return false;
            break;
        default:
            // An unknown kind throws instead of returning false, so its number reaches the logged
            // reason.
            throw LoadFailure("record of unknown kind " + std::to_string(shape_->KindAt(child)));
        }
    }
    return true;
}

bool CMD_Node::BuildMesh(GeometryNode* node, const cmd::Mesh& mesh)
{
    return SetupMaterial(node, mesh) && MakeGeometry(node, mesh);
}

bool CMD_Node::BuildLod(LodModelNode* node, uint32_t record)
{
    if (!node || !shape_) return false;
    const cmd::Lod lod = shape_->GetLod(record);
    // A count outside 0 to cmd::maxLevels fails the load before any level is made.
    if (lod.levelCount < 0 || lod.levelCount > cmd::maxLevels)
        throw LoadFailure("level switch with " + std::to_string(lod.levelCount) + " levels");
    for (int32_t i = 0; i < lod.levelCount; ++i)
    {
        auto* level = new ModelNode(node);
        // Levels are added in file order, each with its switching distance; the content of each
        // comes from group record lod.levels[i].
        node->AddLevel(level->GetIndex(), lod.distances[i]);
        if (!BuildGroup(level, lod.levels[i])) return false;
    }
    // Nothing is drawn beyond the last distance.
    auto* beyond = new ModelNode(node);
    // A file with n levels gives this node n + 1 children, and the last of them stays empty.
    node->AddLevel(beyond->GetIndex(), std::numeric_limits<float>::max());
    return true;
}

ModelNode* CMD_Node::BuildTransformChain(ModelNode* parent, uint32_t record)
{
    if (!shape_) return nullptr;
    const std::vector<cmd::TransformItem> items = shape_->GetTransformChain(record);
    ModelNode* node = parent;
    // The last item is the outermost transform.
    for (auto item = items.rbegin(); item != items.rend(); ++item)
    {
        switch (item->kind)
        {
        // Range switches take the raw item values, with no axis rotation and no reverse swap.
        case cmd::rangeSwitch: node = MakeRangeSwitch(node, *item); break;
        case cmd::translation: node = MakeTranslation(node, *item); break;
        case cmd::rotation: node = MakeRotation(node, *item); break;
        case cmd::scale: node = MakeScale(node, *item); break;
        default: throw LoadFailure("transform of unknown kind " + std::to_string(item->kind));
        }
        if (!node) return nullptr;
    }
    return node;
}

namespace
{
// The item's two times and two points, ready to use, with the points in this node's axes.
struct ItemValues
{
    float t0;
    float t1;
    Vector3 a;
    Vector3 b;
};

ItemValues valuesOf(const cmd::TransformItem& item, const Matrix3x4& axis)
{
    ItemValues v{item.argument0, item.argument1, vectorOf(item.a), vectorOf(item.b)};
    // A reversed item swaps its times, so over the same argument span the animation runs from end
    // to start.
    if (item.reverse != 0) std::swap(v.t0, v.t1);
    v.a.rotateBy(axis);
    v.b.rotateBy(axis);
    return v;
}

template <class T>
AnimationKey<T> key(float time, int32_t kind, const T& value)
{
    // One animation key; kind is the interpolation, such as interpolationLinear or
    // interpolationStep.
    AnimationKey<T> k;
    k.time = time;
    k.kind = kind;
    k.value = value;
    return k;
}
} // namespace

ModelNode* CMD_Node::MakeRangeSwitch(ModelNode* parent, const cmd::TransformItem& item)
{
    auto* node = new FastNopNode(parent);
    node->SetRange(item.argument0, item.argument1, item.argument);
    return node;
}

ModelNode* CMD_Node::MakeTranslation(ModelNode* parent, const cmd::TransformItem& item)
{
    const ItemValues v = valuesOf(item, axis_);
    auto* node = new AnimTransformNode(parent);
    // The offset runs along the unit direction from a to b, from start to end units. For example,
    // a=(0,0,0), b=(0,2,0), start 0 and end 3 give keys (0,0,0) at t0 and (0,3,0) at t1; the
    // distance between the points sets only the direction.
    const Vector3 d = (v.b - v.a).normalizedSafe();
    PositionTrack* track = node->GetPositionTrack();
    track->AddKey(key(v.t0, interpolationLinear, d * item.start));
    track->AddKey(key(v.t1, interpolationLinear, d * item.end));
    // Ties the track to the item's argument. DefModel::AnalyseAnimation later widens that
    // argument's range by the track's first and last times.
    track->SetArgumentIndex(item.argument);
    return node;
}

ModelNode* CMD_Node::MakeRotation(ModelNode* parent, const cmd::TransformItem& item)
{
    const ItemValues v = valuesOf(item, axis_);
    const float axisLength = (v.a - v.b).length();
    // Coincident points, or a NaN or infinite length, fail the load because no axis can be made
    // from them.
    if (!(axisLength > 0.0f) || !std::isfinite(axisLength)) throw LoadFailure("rotation about coincident points");
    // Made unit length here: a short axis would otherwise stay short and scale the subtree.
    const Vector3 axis = (v.a - v.b) / axisLength;
    // One key for every 45 degrees, plus two. For example, 0 to 180 degrees gives span 6, so 6
    // keys 36 degrees apart. Even a zero turn gets 2 keys, so n - 1 is never zero.
    const float span = std::fabs(item.end - item.start) / 45.0f + 2.0f;
    // This check comes before the cast to int. The !(span <= max) form also rejects NaN.
    if (!std::isfinite(item.start) || !std::isfinite(item.end) || !(span <= maxRotationKeys))
        throw LoadFailure("rotation needs too many keys");
    const int32_t n = static_cast<int32_t>(span);

    auto* node = new AnimTransformNode(parent);
    const Vector3 middle = (v.a + v.b) / 2.0f;
    // The outer node moves the origin to the midpoint of a and b and carries the rotation. The
    // inner node undoes that move, so the two nodes must stay in this order.
    node->SetMatrix(Matrix4(middle));
    RotationTrack* track = node->GetRotationTrack();
    for (int32_t i = 0; i < n; ++i)
    {
        const float f = static_cast<float>(i) / static_cast<float>(n - 1);
        // Key i sits at fraction f = i / (n - 1) of both the angle range in degrees and the time
        // range t0 to t1.
        const float angle = item.start + static_cast<float>(i) * (item.end - item.start) / static_cast<float>(n - 1);
        const float time = v.t0 + f * (v.t1 - v.t0);
        Quaternion q;
        q.setAxisAngle(axis, angle * pi / 180.0f);
        track->AddKey(key(time, interpolationLinear, q));
    }
    track->SetArgumentIndex(item.argument);
    // The subtree turns about the axis through both points.
    auto* inner = new TransformNode(node);
    inner->SetMatrix(Matrix4(-middle));
    // Returning the inner node puts the rest of the chain and the group's later records under both
    // nodes.
    return inner;
}

ModelNode* CMD_Node::MakeScale(ModelNode* parent, const cmd::TransformItem& item)
{
    const ItemValues v = valuesOf(item, axis_);
    const Vector3 line = v.b - v.a;
    const float length = line.length();
    if (!(length > 0.0f) || !std::isfinite(length)) throw LoadFailure("scale along coincident points");

    auto* node = new AnimTransformNode(parent);
    // Same pattern as the rotation, but the pivot is a rather than the midpoint.
    node->SetMatrix(Matrix4(v.a));
    const Vector3 x(1.0f, 0.0f, 0.0f);
    const Vector3 direction = line / length;
    // The scale acts on x of a frame whose x runs along the line. The quaternion turns x onto that
    // direction by acos(x·d), and the clamp keeps acos defined when rounding pushes the dot
    // product past 1.
    const float cosine = std::clamp(x.dot(direction), -1.0f, 1.0f);
    // A line along x leaves no turning axis; any axis across x serves, and a half turn needs one.
    Vector3 across = x.cross(direction);
    // For example, direction (-1,0,0) gives a half turn about y.
    if (!(across.length() > 1e-5f)) across = Vector3(0.0f, 1.0f, 0.0f);
    Quaternion q;
    q.setAxisAngle(across, std::acos(cosine));
    RotationTrack* orientation = node->GetScaleOrientationTrack();
    // A single step key, so the orientation holds at every argument value.
    orientation->AddKey(key(0.0f, interpolationStep, q));
    orientation->SetArgumentIndex(item.argument);
    PositionTrack* scale = node->GetScaleTrack();
    // Only the x scale changes, from start to end between t0 and t1. y and z stay 1, so the
    // subtree stretches along the line only.
    scale->AddKey(key(v.t0, interpolationLinear, Vector3(item.start, 1.0f, 1.0f)));
    scale->AddKey(key(v.t1, interpolationLinear, Vector3(item.end, 1.0f, 1.0f)));
    scale->SetArgumentIndex(item.argument);
    // The subtree is scaled along the line from A to B, about A.
    auto* inner = new TransformNode(node);
    inner->SetMatrix(Matrix4(-v.a));
    return inner;
}

const std::string& CMD_Node::TextureName(const cmd::Mesh& mesh) const
{
    // Negative indices and indices past the names both throw. Callers check mesh.texture >= 0
    // before calling.
    if (mesh.texture < 0 || static_cast<size_t>(mesh.texture) >= textures_.size())
        throw LoadFailure("texture index " + std::to_string(mesh.texture) + " beyond the " +
                          std::to_string(textures_.size()) + " names");
    return textures_[static_cast<size_t>(mesh.texture)];
}

bool CMD_Node::MakeMaterial(Material*& out, const cmd::Mesh& mesh)
{
    out = nullptr;
    // Without a resource manager no material is made, and SetupMaterial gives the mesh a null
    // material.
    if (!resourcer) return false;
    const std::string kind = GetMaterialKind();
    // An untextured mesh gets a fresh, unnamed material of the configured kind and is reported as
    // new. A null result also returns true, and SetupMaterial's m check passes over it.
    if (mesh.texture < 0)
    {
        Resource* made = resourcer->createResource(resourceMaterial, kind);
        out = dynamic_cast<Material*>(made);
        if (!out) delete made;
        return true;
    }
    const std::string& texture = TextureName(mesh);
    const bool tree = IsTreeTexture(texture);
    const bool subTree = IsSubTreeTexture(texture);
    // The comparison is exact, so only "Standart" counts as standard.
    const bool standard = kind == "Standart";
    char name[1001];
    // The name is the lookup key, so meshes whose texture, flags and parameter match share one
    // material. For example, "a.tga" with flags 0x802 and parameter 20 gives "texture a.tga f2050
    // g20".
    if (subTree)
        std::snprintf(name, sizeof name, GetMapMode() ? "hmaterial SubTrees Map %s" : "hmaterial SubTrees Land %s",
                      texture.c_str());
    else if (tree && !standard)
        std::snprintf(name, sizeof name, "trees %s", texture.c_str());
    else if (tree)
        std::snprintf(name, sizeof name, "trees uniform %s", texture.c_str());
    else
        std::snprintf(name, sizeof name, "texture %s f%d g%d", texture.c_str(), static_cast<int>(mesh.flags & 0x802),
                      static_cast<int>(GetMaterialParameter()));

    // Sub-tree materials are only ever fetched.
    if (subTree || resourcer->hasResource(resourceMaterial, name))
    {
        // A found material is reported as not new, so its settings stay untouched. Sub-tree
        // materials that are DXDefMaterial also gain flag 64.
        out = dynamic_cast<Material*>(resourcer->getResource(resourceMaterial, name));
        if (subTree)
            if (auto* shader = dynamic_cast<DXDefMaterial*>(out)) shader->AddFlags(64);
        return false;
    }
    // Tree textures under the standard kind use the "TreesUniform" kind; everything else uses the
    // configured kind.
    Resource* made = resourcer->createResource(resourceMaterial, tree && standard ? "TreesUniform" : kind);
    out = dynamic_cast<Material*>(made);
    if (!out)
    {
        delete made;
        return true;
    }
    // It is named and registered at once, so the next mesh with the same name finds it through
    // hasResource.
    out->SetName(name);
    out->Register();
    return true;
}

bool CMD_Node::SetupMaterial(GeometryNode* node, const cmd::Mesh& mesh)
{
    Material* m = nullptr;
    const bool created = MakeMaterial(m, mesh);
    // An existing material is shared as it is; only a new one takes the mesh's settings.
    if (created && m)
    {
        m->Register(); // a second registration has no effect
        CustomMaterial* c = m->GetCustomMaterial();
        // A material with no custom part fails the mesh, and with it the whole load.
        if (!c) return false;
        const float* colours[3] = {mesh.ambient, mesh.diffuse, mesh.specular};
        Vector3 chosen[3];
        for (int k = 0; k < 3; ++k)
        {
            // Class-wide overrides win over the mesh colours, one component at a time.
            const Vector3* forced = GetColorOverride(k);
            chosen[k] = forced ? *forced : vectorOf(colours[k]);
        }
        c->SetAmbient(chosen[0]);
        c->SetDiffuse(chosen[1]);
        c->SetSpecular(chosen[2]);
        c->SetSpecularPower(GetMaterialParameter());
        if (mesh.texture >= 0)
            c->SetTexture(0, dynamic_cast<Texture*>(resourcer->getResource(resourceTexture, TextureName(mesh))));
        // Bit 0x800 selects two-sided drawing and bit 0x2 lighting. The same bits go into the
        // material name, so materials that differ in them are kept apart.
        c->SetTwoSided((mesh.flags & 0x800) != 0);
        c->SetLighting((mesh.flags & 0x2) != 0);
    }
    node->SetMaterial(m);
    return true;
}

bool CMD_Node::MakeGeometry(GeometryNode* node, const cmd::Mesh& mesh)
{
    // Maps vertices per primitive to a primitive type: 1 gives 0, 2 gives 1 and 3 gives 2, and
    // CountTriangles counts type 2. Entry 0 is rejected by the check before it.
    static const int types[] = {-1, 0, 1, 2};
    if (mesh.verticesPerPrimitive() == 0) throw LoadFailure("primitive of unknown kind " + std::to_string(mesh.primitiveKind));
    const int type = types[mesh.verticesPerPrimitive()];
    const std::vector<Vector3> positions = vectorsOf(shape_->Positions(mesh));
    const std::vector<uint16_t> indices = shape_->Indices(mesh);
    const std::vector<Vector3> normals = vectorsOf(shape_->Normals(mesh));
    std::vector<Vector3> texCoords;
    const std::vector<float> uv = shape_->TexCoords(mesh);
    texCoords.reserve(uv.size() / 2);
    // Coordinates come in pairs, each widened to a vector with z = 0; an odd last float is
    // dropped.
    for (size_t i = 0; i + 1 < uv.size(); i += 2) texCoords.emplace_back(uv[i], uv[i + 1], 0.0f);

    SharedGeometryRegistry& shared = SharedGeometryRegistry::Instance();
    // Identical data already in the shared registry is reused instead of creating a new resource.
    Geometry* g = shared.Find(type, positions, indices, normals, texCoords);
    if (!g)
    {
        Resource* made = resourcer ? resourcer->createResource(resourceGeometry, GetGeometryKind()) : nullptr;
        g = dynamic_cast<Geometry*>(made);
        CustomGeometry* e = g ? g->GetCustomGeometry() : nullptr;
        if (!e)
        {
            // made is deleted whether or not it was a Geometry, and deleting null does nothing.
            delete made;
            throw LoadFailure(std::string("can't create geometry of kind ") + GetGeometryKind());
        }
        e->SetPrimitiveType(type);
        e->SetVertices(positions);
        e->SetIndices(indices);
        e->SetNormals(normals);
        e->SetTexCoords(texCoords, 0);
        // The name is the file name plus a per-load counter, so it is unique within one load.
        g->SetName(fileName_ + std::to_string(geometryCounter_++));
        g->Register();
    }
    // Added for found and new geometry alike.
    shared.Add(g);
    node->SetGeometry(g);
    return true;
}

void CMD_Node::AddSegments(const gShapeObject& shape)
{
    // A file without segments gets no holder node.
    if (shape.SegmentCount() == 0) return;
    // All segments share one plain holder node directly under the root.
    auto* holder = new ModelNode(this);
    for (int32_t i = 0; i < shape.SegmentCount(); ++i)
    {
        const cmd::Segment segment = shape.GetSegment(i);
        auto* node = new SegmentNode(holder);
        node->SetFrom(vectorOf(segment.a));
        node->SetTo(vectorOf(segment.b));
    }
}

int32_t CMD_Node::CountTriangles(ModelNode* node, int32_t limit)
{
    if (!node) return 0;
    int32_t count = 0;
    // Only geometry of primitive type 2 counts. A count is capped at INT32_MAX / 2, so adding two
    // capped counts stays within int32.
    if (auto* g = dynamic_cast<GeometryNode*>(node))
        if (Geometry* geometry = g->GetGeometry())
            if (CustomGeometry* e = geometry->GetCustomGeometry(); e && e->GetPrimitiveType() == 2)
                count = static_cast<int32_t>(std::min<uint32_t>(geometry->GetPrimitiveCount(), INT32_MAX / 2));
    // Children are visited only while the count is at most limit, and each gets the remaining
    // allowance. For example, limit 200 with children of 150 and 100 triangles returns 250 and
    // skips any further children.
    for (int32_t i = 0; count <= limit && i < node->GetChildCount(); ++i)
        count += CountTriangles(node->GetChild(i), limit - count);
    return count;
}

ModelNode* CMD_Node::FindCollisionNode()
{
    // A count above 200 is only a lower bound, since counting stops once past the limit.
    const int32_t t = CountTriangles(this, 200);
    if (t >= 5 && t <= 200) return this;
    ModelNode* result = this;
    for (int32_t i = 0; i < GetChildCount(); ++i)
    {
        // Only level-of-detail nodes directly under the root are searched, level by level in child
        // order.
        auto* lod = dynamic_cast<LodModelNode*>(GetChild(i));
        if (!lod) continue;
        for (int32_t k = 0; k < lod->GetChildCount(); ++k)
        {
            ModelNode* level = lod->GetChild(k);
            const int32_t b = CountTriangles(level, 200);
            if (b >= 5 && b <= 200) return level;
            // Levels under 5 triangles, such as the empty last level that BuildLod adds, are never
            // picked.
            if (b > 200) result = level;
        }
    }
    return result;
}

void CMD_Node::MarkCollisionParts(ModelNode* node)
{
    if (!node) return;
    if (auto* g = dynamic_cast<GeometryNode*>(node))
        if (Material* m = g->GetMaterial())
        {
            const std::string& name = m->GetName();
            // Case is ignored, so names such as "trees uniform ..." and "TREES ..." that
            // MakeMaterial gives tree textures all count. An unnamed material does not.
            const bool tree = name.size() >= 4 && sameIgnoringCase(name.substr(0, 4), "tree");
            if (!tree) g->SetMask(3);
        }
    for (int32_t i = 0; i < node->GetChildCount(); ++i) MarkCollisionParts(node->GetChild(i));
}

bool CMD_Node::IsTreeTexture(const std::string& name)
{
    // A linear search over the fixed list, ignoring case for every entry.
    return std::any_of(std::begin(treeTextures), std::end(treeTextures),
                       [&](const char* t) { return sameIgnoringCase(name, t); });
}

bool CMD_Node::IsSubTreeTexture(const std::string& name)
{
    // "R_FOR_T.TGA" is also in the tree list, so a sub-tree texture is a tree texture too;
    // MakeMaterial tests for sub-tree first.
    return sameIgnoringCase(name, "r_for_t.tga");
}

void CMD_Node::SetColorOverrides(const Vector3* ambient, const Vector3* diffuse, const Vector3* specular)
{
    const Vector3* in[3] = {ambient, diffuse, specular};
    for (int k = 0; k < 3; ++k)
    {
        // Each call sets all three: a null argument clears that override and zeroes its colour.
        settings().has[k] = in[k] != nullptr;
        settings().colour[k] = in[k] ? *in[k] : Vector3();
    }
}

void CMD_Node::SetMaterialParameter(float value)
{
    settings().parameter = value;
}

void CMD_Node::SetMaterialKind(const char* kind)
{
    // Null becomes an empty kind name, which then goes to createResource unchanged.
    settings().materialKind = kind ? kind : "";
}

void CMD_Node::SetGeometryKind(const char* kind)
{
    settings().geometryKind = kind ? kind : "";
}

void CMD_Node::SetMapMode(bool on)
{
    settings().mapMode = on;
}

const Vector3* CMD_Node::GetColorOverride(int k)
{
    if (k < 0 || k > 2 || !settings().has[k]) return nullptr;
    return &settings().colour[k];
}

float CMD_Node::GetMaterialParameter()
{
    return settings().parameter;
}

const char* CMD_Node::GetMaterialKind()
{
    // The pointer stays valid until the kind is set again or replaced by reading a serialized
    // node; the same holds for GetGeometryKind.
    return settings().materialKind.c_str();
}

const char* CMD_Node::GetGeometryKind()
{
    return settings().geometryKind.c_str();
}

bool CMD_Node::GetMapMode()
{
    return settings().mapMode;
}
} // namespace Graphics
