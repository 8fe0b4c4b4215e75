// The projected spot light: its device record, frustum, projection and texture stage set-up.
#include "Pendrel/Include/Lights/DXProjLight.h"

#include "Pendrel/Include/Renderer/DXRenderer.h"
#include "Pendrel/Include/Resourcer/ResourceManagerImpl.h"
#include "Pendrel/Include/Textures/Texture.h"
#include "platform/win32/debug.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>

namespace Graphics
{
namespace
{
// Null both when the global reference is missing and when it points at null; callers below return
// early on null.
DXRenderer* currentRenderer() { return globalRendererRef ? *globalRendererRef : nullptr; }

// Copies the 16 floats in the order Matrix4::data gives them, with no transpose.
D3DXMATRIX toD3DX(const Matrix4& m)
{
    D3DXMATRIX out;
    std::memcpy(&out.m[0][0], m.data(), sizeof out.m);
    return out;
}

// A little below pi: the cone of the directional record is never looked at by the device.
const float recordCone = std::bit_cast<float>(0x40490FD0u);

// Maps clip x and y from -1..1 to texture 0..1 with y flipped: x' = 0.5x + 0.5w and y' = -0.5y +
// 0.5w. After the projective divide the cone centre lands at (0.5, 0.5) and its top edge at v = 0.
const D3DXMATRIX projectionBias(0.5f, 0, 0, 0, 0, -0.5f, 0, 0, 0, 0, 1, 0, 0.5f, 0.5f, 0, 1);
} // namespace

DXProjLight::DXProjLight()
{
    // Only the diffuse is set, to white; SetupStage and SetupShaderStage hand this material to the
    // renderer.
    material_.Diffuse = {1, 1, 1, 1};
}

// Unload with step 0 drops the device index, step and loaded flag.
DXProjLight::~DXProjLight() { DXProjLight::Unload(0); }

bool DXProjLight::Init(const std::string& name)
{
    name_ = name;
    return true;
}

const std::string& DXProjLight::GetClassName() const
{
    static const std::string name = "DXProjLight";
    return name;
}

// True only when a texture is held and it has a D3D texture on the device.
bool DXProjLight::HasDeviceTexture() const { return texture_ && texture_->GetD3DTexture(); }

// Loads once, at step 1 or higher. If no texture is held it fetches and registers the one named by
// SetType. Only when that texture is on the device and a renderer exists does it build the record,
// add it to the renderer and mark the light loaded. Otherwise it returns with loaded_ still false,
// so a later call tries again, and a texture already fetched is not fetched twice.
void DXProjLight::LoadToStep(int step)
{
    if (loaded_ || step < 1) return;
    if (!texture_ && !textureName_.empty() && resourcer)
    {
        texture_ = dynamic_cast<DXTexture*>(resourcer->getResource(resourceTexture, textureName_));
        if (texture_) texture_->Register();
    }
    if (!HasDeviceTexture()) return;
    UpdateRecord();
    DXRenderer* r = currentRenderer();
    if (!r) return;
    // ParametersChanged, SetupStage and DisableDeviceLight address the device light by this index.
    deviceIndex_ = static_cast<int>(r->AddLight(record_));
    step_ = 1;
    loaded_ = true;
}

void DXProjLight::Unload(int step)
{
    // Any step above 0 leaves the light loaded. Only step 0 or below drops the index, after which
    // ParametersChanged no longer sends the record; the texture pointer is kept.
    if (step > 0) return;
    deviceIndex_ = -1;
    step_ = 0;
    loaded_ = false;
}

void DXProjLight::Touch()
{
    DXVolumeEffect::Touch();
    if (texture_) texture_->Touch();
}

void DXProjLight::SetTransform(const Matrix4& transform)
{
    DXVolumeEffect::SetTransform(transform);
    // The clip volume is built from the transform, so it is rebuilt on every transform change.
    RebuildClipVolume();
}

void DXProjLight::SetType(int type)
{
    type_ = type;
    textureName_.clear();
    // Types 0 to 3 get the spot texture name. Any other type leaves the name empty, so LoadToStep
    // fetches nothing and the light stays unloaded unless a texture is already held.
    if (type >= 0 && type < 4) textureName_ = "SpotLight.dds";
}

void DXProjLight::SetAmbient(const Vector3& color)
{
    ambient_ = color;
    ParametersChanged();
}

void DXProjLight::SetDiffuse(const Vector3& color)
{
    diffuse_ = color;
    ParametersChanged();
}

void DXProjLight::SetSpecular(const Vector3& color)
{
    specular_ = color;
    ParametersChanged();
}

void DXProjLight::SetCone(float outer, float inner)
{
    outer_ = outer;
    inner_ = inner;
    ParametersChanged();
    // The outer angle and the range both feed the clip volume, so it is rebuilt after either
    // changes.
    RebuildClipVolume();
}

void DXProjLight::SetAttenuation(float a0, float a1, float a2, float range)
{
    a0_ = a0;
    a1_ = a1;
    a2_ = a2;
    range_ = range;
    ParametersChanged();
    RebuildClipVolume();
}

void DXProjLight::GetCone(float& outer, float& inner) const
{
    outer = outer_;
    inner = inner_;
}

void DXProjLight::GetAttenuation(float& a0, float& a1, float& a2, float& range) const
{
    a0 = a0_;
    a1 = a1_;
    a2 = a2_;
    range = range_;
}

void DXProjLight::UpdateRecord()
{
    // Rebuilds the record from scratch on each call. The result is a directional light coloured
    // only by the diffuse, with specular and ambient black. It is placed and aimed by the current
    // transform (translation and first rotation row) and carries the stored attenuation and range.
    // Theta and Phi take recordCone, not the stored cone.
    record_ = D3DLIGHT8{};
    record_.Type = D3DLIGHT_DIRECTIONAL;
    record_.Diffuse = {diffuse_.x, diffuse_.y, diffuse_.z, 1};
    record_.Specular = {0, 0, 0, 1};
    record_.Ambient = {0, 0, 0, 0};
    record_.Position = {transform_.translation.x, transform_.translation.y, transform_.translation.z};
    record_.Direction = {transform_.rot[0].x, transform_.rot[0].y, transform_.rot[0].z};
    record_.Range = range_;
    record_.Falloff = 1;
    record_.Attenuation0 = a0_;
    record_.Attenuation1 = a1_;
    record_.Attenuation2 = a2_;
    record_.Theta = recordCone;
    record_.Phi = recordCone;
}

void DXProjLight::ParametersChanged()
{
    // The record is always kept current, but it is sent to the device only while a device index
    // exists, that is after LoadToStep and before Unload.
    UpdateRecord();
    if (deviceIndex_ == -1) return;
    if (DXRenderer* r = currentRenderer()) r->SetLight(static_cast<DWORD>(deviceIndex_), record_);
}

// A pass needs a loaded light with its texture on the device, a finite position, a finite non-zero
// direction, an outer angle strictly between 0 and pi, and a positive range. A NaN angle or range
// fails its comparison and is rejected too.
bool DXProjLight::CanProject() const
{
    const Vector3& at = transform_.translation;
    const Vector3& direction = transform_.rot[0];
    const float length = direction.x * direction.x + direction.y * direction.y + direction.z * direction.z;
    return loaded_ && HasDeviceTexture() && std::isfinite(at.x) && std::isfinite(at.y) && std::isfinite(at.z) &&
           std::isfinite(length) && length > 0 && outer_ > 0 && outer_ < std::numbers::pi_v<float> && range_ > 0;
}

// Called from SetTransform, SetCone and SetAttenuation, the three places whose values it reads
// (transform, range, half the outer angle).
void DXProjLight::RebuildClipVolume()
{
    ClipVolumeCamera frustum(transform_, range_, outer_ / 2, 1.0f);
    frustum.update(0, 0, 0, 0, 0);
    clip_ = frustum;
}

// Looks from the light's position along its first rotation row. It uses a square perspective of
// the outer angle over depths 0.5 to 1000, then applies projectionBias, so the product maps a
// world point to projective texture coordinates.
D3DXMATRIX DXProjLight::GetProjection() const
{
    const D3DXVECTOR3 eye(transform_.translation.x, transform_.translation.y, transform_.translation.z);
    const D3DXVECTOR3 direction(transform_.rot[0].x, transform_.rot[0].y, transform_.rot[0].z);
    const D3DXVECTOR3 at = eye + direction;
    D3DXVECTOR3 up = direction + D3DXVECTOR3(0.1f, 0, 0);
    // Along the x axis that up vector is parallel to the view: take the y axis as the helper.
    const float cx = up.y * direction.z - up.z * direction.y;
    const float cy = up.z * direction.x - up.x * direction.z;
    const float cz = up.x * direction.y - up.y * direction.x;
    // Compares the squared cross product with a tiny fraction of up's squared length, so a
    // direction only nearly along x also switches helpers; for direction (1,0,0), up is (1.1,0,0),
    // the cross product is 0 and the y helper is used.
    if (cx * cx + cy * cy + cz * cz <= 1e-12f * (up.x * up.x + up.y * up.y + up.z * up.z))
        up = direction + D3DXVECTOR3(0, 0.1f, 0);
    D3DXMATRIX view, projection, out;
    D3DXMatrixLookAtLH(&view, &eye, &at, &up);
    D3DXMatrixPerspectiveFovLH(&projection, outer_, 1.0f, 0.5f, 1000.0f);
    D3DXMatrixMultiply(&out, &view, &projection);
    D3DXMatrixMultiply(&out, &out, &projectionBias);
    return out;
}

// Sets up the fixed-pipeline pass on one stage. This covers additive blending, the light texture,
// the device light re-sent and enabled, and lighting taken from vertex colour. It also sets
// clamped addressing and a texture transform that takes camera-space positions back to the world
// and through the light's projection. It returns stage unchanged when nothing was set up and stage
// + 1 otherwise, which the manager reads as the stage count.
int DXProjLight::SetupStage(int stage)
{
    DEBUG_CHECK(stage == 0);
    DXRenderer* r = currentRenderer();
    IDirect3DDevice8* device = r ? r->GetDevice() : nullptr;
    if (!loaded_ || !HasDeviceTexture() || stage < 0 || !device) return stage;
    const auto s = static_cast<DWORD>(stage);
    r->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    r->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
    r->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
    r->SetTexture(s, texture_);
    // A device reset forgets the lights set on it: send the record again rather than enable an
    // index the device would fill with a default light.
    r->SetLight(static_cast<DWORD>(deviceIndex_), record_);
    device->LightEnable(static_cast<DWORD>(deviceIndex_), TRUE);
    r->SetRenderState(D3DRS_SPECULARENABLE, FALSE);
    r->SetRenderState(D3DRS_COLORVERTEX, TRUE);
    r->SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1);
    r->SetRenderState(D3DRS_LIGHTING, TRUE);
    r->SetMaterial(&material_);
    r->SetRenderState(D3DRS_AMBIENT, 0);
    r->SetTextureStageState(s, D3DTSS_ADDRESSU, D3DTADDRESS_CLAMP);
    r->SetTextureStageState(s, D3DTSS_ADDRESSV, D3DTADDRESS_CLAMP);

    // Camera space back to the world, then into the light's texture.
    D3DXMATRIX inverseView, textureMatrix;
    const D3DXMATRIX view = toD3DX(r->GetView());
    D3DXMatrixInverse(&inverseView, nullptr, &view);
    const D3DXMATRIX projection = GetProjection();
    D3DXMatrixMultiply(&textureMatrix, &inverseView, &projection);
    // Stages 1 to 7 use their own texture transform slot; 0 and any value outside that range use
    // TEXTURE0, e.g. stage 9 uses slot 0.
    const auto slot = static_cast<D3DTRANSFORMSTATETYPE>(D3DTS_TEXTURE0 + (stage >= 1 && stage <= 7 ? stage : 0));
    device->SetTransform(slot, &textureMatrix);

    // Coordinates are generated from the camera-space position, as four components divided by the
    // last. The vertices therefore need no texture coordinates for this stage.
    r->SetTextureStageState(s, D3DTSS_TEXCOORDINDEX, D3DTSS_TCI_CAMERASPACEPOSITION | s);
    r->SetTextureStageState(s, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT4 | D3DTTFF_PROJECTED);
    r->SetTextureStageState(s, D3DTSS_COLOROP, D3DTOP_MODULATE);
    r->SetTextureStageState(s, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    r->SetTextureStageState(s, D3DTSS_COLORARG2, D3DTA_TEXTURE);
    r->SetTextureStageState(s, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    r->SetTextureStageState(s, D3DTSS_MINFILTER, D3DTEXF_LINEAR);
    r->SetTextureStageState(s, D3DTSS_MAGFILTER, D3DTEXF_LINEAR);
    r->SetTextureStageState(s, D3DTSS_MIPFILTER, D3DTEXF_NONE);
    return stage + 1;
}

// Sets only the texture, clamping, projected four-component coordinates and vertex-colour
// material, since the shaders compute coordinates and lighting. It does not check loaded_ or the
// device texture; SetupPass calls it only after CanProject.
void DXProjLight::SetupShaderStage(int stage)
{
    DXRenderer* r = currentRenderer();
    if (!r || !r->GetDevice() || !texture_ || stage < 0) return;
    const auto s = static_cast<DWORD>(stage);
    r->SetTexture(s, texture_);
    r->SetTextureStageState(s, D3DTSS_ADDRESSU, D3DTADDRESS_CLAMP);
    r->SetTextureStageState(s, D3DTSS_ADDRESSV, D3DTADDRESS_CLAMP);
    r->SetTextureStageState(s, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT4 | D3DTTFF_PROJECTED);
    r->SetRenderState(D3DRS_SPECULARENABLE, FALSE);
    r->SetRenderState(D3DRS_COLORVERTEX, TRUE);
    r->SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1);
    r->SetRenderState(D3DRS_WRAP0, s);
    r->SetTextureStageState(s, D3DTSS_MIPFILTER, D3DTEXF_NONE);
    r->SetMaterial(&material_);
    r->SetRenderState(D3DRS_AMBIENT, 0);
}

// Returns world times projection, transposed for upload as vertex shader constants; with no world
// matrix the result is the identity.
void DXProjLight::GetTextureMatrix(D3DXMATRIX& out, const Matrix4* world) const
{
    if (!world)
    {
        D3DXMatrixIdentity(&out);
        return;
    }
    const D3DXMATRIX w = toD3DX(*world);
    const D3DXMATRIX projection = GetProjection();
    D3DXMATRIX product;
    D3DXMatrixMultiply(&product, &w, &projection);
    D3DXMatrixTranspose(&out, &product);
}

// Brings the light's direction and position into the object space of world through its inverse.
// The direction is normalised unless it comes out zero, and the position's w is set to 0 after the
// transform.
void DXProjLight::GetObjectSpaceVectors(const Matrix4& world, D3DXVECTOR4& direction, D3DXVECTOR4& position) const
{
    const D3DXMATRIX w = toD3DX(world);
    D3DXMATRIX inverse;
    D3DXMatrixInverse(&inverse, nullptr, &w);
    const D3DXVECTOR3 axis(transform_.rot[0].x, transform_.rot[0].y, transform_.rot[0].z);
    D3DXVECTOR3 local;
    D3DXVec3TransformNormal(&local, &axis, &inverse);
    const float length = std::sqrt(local.x * local.x + local.y * local.y + local.z * local.z);
    if (length > 0) local = local / length;
    direction = D3DXVECTOR4(local.x, local.y, local.z, 0);
    const D3DXVECTOR4 place(transform_.translation.x, transform_.translation.y, transform_.translation.z, 1);
    D3DXVec4Transform(&position, &place, &inverse);
    position.w = 0;
}

void DXProjLight::DisableDeviceLight()
{
    // Acts only on a light with a device index and only when a device exists; the record itself
    // stays set on the device.
    if (deviceIndex_ == -1) return;
    DXRenderer* r = currentRenderer();
    if (IDirect3DDevice8* device = r ? r->GetDevice() : nullptr)
        device->LightEnable(static_cast<DWORD>(deviceIndex_), FALSE);
}

// Both arguments are ignored; the light is always made a spot light, which gives it the spot
// texture name.
Resource* createDXProjLight(int, const std::string&)
{
    auto* light = new DXProjLight;
    light->SetType(lightSpot);
    return light;
}
} // namespace Graphics
