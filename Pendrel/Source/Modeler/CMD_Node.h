// The root node of a model read from a .cmd file, and the class-wide settings its loads use.
#pragma once

#include "Pendrel/Include/Modeler/ModelNode.h"
#include "math/Matrix.h"

#include <string>
#include <vector>

struct Vector3;

namespace Graphics
{
class CMD_Node : public ModelNode
{
public:
    explicit CMD_Node(ModelNode* parent = nullptr);

    // Base fields, the class-wide geometry and material kinds (reading sets them), the texture
    // names and the file name.
    void serialize(Brastel::Common::Serializer& s) override;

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
    Matrix3x4 axis_;
    std::vector<std::string> textures_;
    int32_t secondCounter_ = 0;
    int32_t geometryCounter_ = 0;
    std::string fileName_;
};
} // namespace Graphics

BRASTEL_CLASS_NAME(Graphics::CMD_Node, "class Graphics::CMD_Node");
