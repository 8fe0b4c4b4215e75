// The root node of a model read from a .cmd file, and the class-wide settings its loads use.
#pragma once

#include "Pendrel/Include/Modeler/ModelNode.h"
#include "math/Matrix.h"

#include <string>
#include <vector>

struct Vector3;

namespace Graphics
{
class GeometryNode;
class LodModelNode;
class Material;
class gShapeObject;
namespace cmd
{
struct Mesh;
struct TransformItem;
} // namespace cmd

// Groups become plain nodes, meshes geometry nodes with a shared material and geometry, transform
// chains animated transforms, level switches level-of-detail nodes; then the file's segments,
// the collision marks and the model box as a user box. Materials and geometries belong to the
// resource manager. Records are passed by their offsets in the image being loaded.
class CMD_Node : public ModelNode
{
public:
    // Rotations get keys at most 45 degrees apart; more keys than this fail the load.
    static constexpr int32_t maxRotationKeys = 4096;

    explicit CMD_Node(ModelNode* parent = nullptr);

    // Builds the tree under this node. False with "LoadFromCMD: failed to load <path>" for a
    // missing or damaged file or a record the loader cannot turn into nodes; the nodes built so
    // far stay. The node is named after the path.
    bool LoadFromCMD(const std::string& path);

    // True when the material is new and still has to be set up; `out` may be null.
    virtual bool MakeMaterial(Material*& out, const cmd::Mesh& mesh);
    virtual bool SetupMaterial(GeometryNode* node, const cmd::Mesh& mesh);
    virtual bool MakeGeometry(GeometryNode* node, const cmd::Mesh& mesh);
    // Each returns the node the rest of the chain hangs under, null when the item is unusable.
    virtual ModelNode* MakeRangeSwitch(ModelNode* parent, const cmd::TransformItem& item);
    virtual ModelNode* MakeTranslation(ModelNode* parent, const cmd::TransformItem& item);
    virtual ModelNode* MakeRotation(ModelNode* parent, const cmd::TransformItem& item);
    virtual ModelNode* MakeScale(ModelNode* parent, const cmd::TransformItem& item);
    virtual bool BuildGroup(ModelNode* node, uint32_t group);
    virtual bool BuildMesh(GeometryNode* node, const cmd::Mesh& mesh);
    virtual bool BuildLod(LodModelNode* node, uint32_t lod);
    virtual ModelNode* BuildTransformChain(ModelNode* parent, uint32_t chain);

    // Triangles of the subtree, counting stops once above `limit`; 0 for null.
    static int32_t CountTriangles(ModelNode* node, int32_t limit);
    // The whole model when it has 5 to 200 triangles, else the first level of detail that has,
    // else the last level with more, else this node.
    ModelNode* FindCollisionNode();
    // Geometry nodes with a material not named "tree..." serve intersection queries (mask 3).
    static void MarkCollisionParts(ModelNode* node);
    static bool IsTreeTexture(const std::string& name);
    static bool IsSubTreeTexture(const std::string& name);

    // Base fields, the class-wide geometry and material kinds (reading sets them), the texture
    // names and the file name.
    void serialize(Brastel::Common::Serializer& s) override;
    // A CMD_Node, so that a copied level of detail loads its file again after an unload.
    ModelNode* Clone() override;
    // Name and masks, the texture names and the file name.
    void CopyFrom(const ModelNode& other) override;

    const std::string& GetFileName() const { return fileName_; }
    const std::vector<std::string>& GetTextureNames() const { return textures_; }

    // Class-wide settings; set them before models load. Not thread-safe.
    // Null keeps the model's own colour. The vectors are copied.
    static void SetColorOverrides(const Vector3* ambient, const Vector3* diffuse, const Vector3* specular);
    static void SetMaterialParameter(float value);
    static void SetMaterialKind(const char* kind);
    static void SetGeometryKind(const char* kind);
    static void SetMapMode(bool on);

    // The current settings (null for no override).
    static const Vector3* GetColorOverride(int k);
    static float GetMaterialParameter();
    static const char* GetMaterialKind();
    static const char* GetGeometryKind();
    static bool GetMapMode();

protected:
    void AddSegments(const gShapeObject& shape);
    // Rejects a texture index outside the file's names; the name otherwise.
    const std::string& TextureName(const cmd::Mesh& mesh) const;

    const gShapeObject* shape_ = nullptr; // the file being loaded
    Matrix3x4 axis_;
    std::vector<std::string> textures_;
    int32_t secondCounter_ = 0;
    int32_t geometryCounter_ = 0;
    std::string fileName_;
};
} // namespace Graphics

BRASTEL_CLASS_NAME(Graphics::CMD_Node, "class Graphics::CMD_Node");
