// Graphics::CustomMaterial: the editable description of a material (colours, opacity, textures).
#pragma once

#include "math/Vector3.h"

#include <array>
#include <cstdint>
#include <vector>

namespace Brastel::Common
{
class Serializer;
}

namespace Graphics
{
class Texture;

// Default bodies store the value; the materials override setters so that a change reaches their
// device state. The textures belong to the resource manager: the description holds references.
class CustomMaterial
{
public:
    CustomMaterial() = default;
    CustomMaterial(const CustomMaterial&) = default;
    CustomMaterial& operator=(const CustomMaterial&) = default;
    virtual ~CustomMaterial() = default;

    // Which parameters the material takes, one bit per setter in setter order: 0 ambient,
    // 1 diffuse, 2 specular, 3 emissive, 4 opacity, 5 specular power, 6 map 0, 7 textures,
    // 8-14 maps 1-7, 15-17 the switches.
    virtual uint64_t GetParameterMask() { return 0; }
    virtual void SetAmbient(const Vector3& color) { ambient_ = color; }
    virtual void SetDiffuse(const Vector3& color) { diffuse_ = color; }
    virtual void SetSpecular(const Vector3& color) { specular_ = color; }
    virtual void SetEmissive(const Vector3& color) { emissive_ = color; }
    virtual void SetOpacity(float opacity) { opacity_ = opacity; }
    virtual void SetSpecularPower(float power) { specularPower_ = power; }
    virtual void SetMap0(Texture* texture) { maps_[0] = texture; }
    // Grows the list with null entries up to `index`.
    virtual void SetTexture(unsigned index, Texture* texture);
    virtual void SetMap1(Texture* texture) { maps_[1] = texture; }
    virtual void SetMap2(Texture* texture) { maps_[2] = texture; }
    virtual void SetMap3(Texture* texture) { maps_[3] = texture; }
    virtual void SetMap4(Texture* texture) { maps_[4] = texture; }
    virtual void SetMap5(Texture* texture) { maps_[5] = texture; }
    virtual void SetMap6(Texture* texture) { maps_[6] = texture; }
    virtual void SetMap7(Texture* texture) { maps_[7] = texture; }
    virtual void SetTwoSided(bool on) { twoSided_ = on; }
    virtual void SetLighting(bool on) { lighting_ = on; }
    virtual void SetSwitch3(bool on) { switch3_ = on; }
    virtual Vector3* GetAmbient() { return &ambient_; }
    virtual Vector3* GetDiffuse() { return &diffuse_; }
    virtual Vector3* GetSpecular() { return &specular_; }
    virtual Vector3* GetEmissive() { return &emissive_; }
    virtual float GetOpacity() { return opacity_; }
    virtual float GetSpecularPower() { return specularPower_; }
    virtual Texture* GetMap0() { return maps_[0]; }
    // Null outside the list.
    virtual Texture* GetTexture(int index);
    virtual Texture* GetMap1() { return maps_[1]; }
    virtual Texture* GetMap2() { return maps_[2]; }
    virtual Texture* GetMap3() { return maps_[3]; }
    virtual Texture* GetMap4() { return maps_[4]; }
    virtual Texture* GetMap5() { return maps_[5]; }
    virtual Texture* GetMap6() { return maps_[6]; }
    virtual Texture* GetMap7() { return maps_[7]; }
    virtual bool IsTwoSided() { return twoSided_; }
    virtual bool IsLighting() { return lighting_; }
    virtual bool GetSwitch3() { return switch3_; }
    // Colours, opacity, power, switches, maps and textures; textures by resource name, a name
    // that cannot be resolved reads back as null.
    virtual void Serialize(Brastel::Common::Serializer& serializer);
    // Every value through this object's own setters; nothing for null.
    virtual void CopyFrom(const CustomMaterial* other);

    int GetTextureListSize() const { return static_cast<int>(textures_.size()); }

protected:
    // The stored record itself, whatever Serialize is overridden to do.
    void serializeDescription(Brastel::Common::Serializer& serializer);

    Vector3 ambient_{0.0f, 0.0f, 0.0f};
    Vector3 diffuse_{0.9f, 0.8f, 0.5f};
    Vector3 specular_{1.0f, 1.0f, 1.0f};
    Vector3 emissive_{0.0f, 0.0f, 0.0f};
    float opacity_ = 1.0f;
    float specularPower_ = 64.0f;
    bool twoSided_ = false;
    bool lighting_ = true;
    bool switch3_ = false;
    std::array<Texture*, 8> maps_{};
    std::vector<Texture*> textures_;
};
} // namespace Graphics
