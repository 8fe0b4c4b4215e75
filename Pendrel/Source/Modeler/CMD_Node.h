// Loader settings read while .cmd models load: colour overrides, material parameter and kind.
#pragma once

struct Vector3;

namespace Graphics
{
class CMD_Node
{
public:
    // Null keeps the model's own colour. The vectors are copied. Not thread-safe.
    static void SetColorOverrides(const Vector3* first, const Vector3* second, const Vector3* third);
    static void SetMaterialParameter(float value);
    static void SetMaterialKind(const char* kind);

    // The current settings (null for no override).
    static const Vector3* GetColorOverride(int k);
    static float GetMaterialParameter();
    static const char* GetMaterialKind();
};
} // namespace Graphics
