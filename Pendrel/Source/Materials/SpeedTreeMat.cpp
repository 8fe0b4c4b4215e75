/*
 * Draws tree geometry with its own shader pair through the shared tree helpers, and falls back to
 * the default material drawing when DrawTree returns false. LoadToStep creates the shaders only
 * when they are supported, and Unload at step 0 releases them. DrawTree sets the draw states,
 * copies the device transforms into members and fills constants from the sun, fog and view. It
 * then picks a fog map by whether the eye is above the fog and draws. Afterwards it returns
 * texture stages 0 and 1, texture transform 1 and specular to plain values.
 */
#include "Pendrel/Include/Materials/SpeedTreeMat.h"

#include "MaterialCalls.h"
#include "Pendrel/Include/Geometry/Geometry.h"
#include "Pendrel/Include/Renderer/DXRenderer.h"
#include "Pendrel/Include/Renderer/RenderItem.h"
#include "Pendrel/Include/Textures/Texture.h"
#include "Pendrel/Source/Materials/TreeKitShading.h"

namespace Graphics
{
using namespace matcalls;

namespace
{
const char* const vertexFile = "Vudur/Effects/Trees/tree.vs";
const char* const pixelFile = "Vudur/Effects/Trees/tree.ps";
} // namespace

Resource* createSpeedTreeMat(int, const std::string&)
{
    return new SpeedTreeMat;
}

const std::string& SpeedTreeMat::GetClassName() const
{
    static const std::string name = "SpeedTreeMat";
    return name;
}

void SpeedTreeMat::LoadToStep(int step)
{
    if (loaded_) return;
    DXDefMaterial::LoadToStep(step);
    if (step <= 0) return;
    flags_ = 5;
    if (!treekit::shadersSupported()) return;
    treekit::createShader(vertexFile, true, vertexShader_);
    treekit::createShader(pixelFile, false, pixelShader_);
}

void SpeedTreeMat::Unload(int step)
{
    DXDefMaterial::Unload(step);
    if (step > 0) return;
    treekit::releaseShader(vertexShader_, true);
    treekit::releaseShader(pixelShader_, false);
}

void SpeedTreeMat::Render(const RenderItem& item)
{
    if (!DrawTree(item)) DXDefMaterial::Render(item);
}

bool SpeedTreeMat::DrawTree(const RenderItem& item)
{
    // Both shaders and at least four arguments must be present; otherwise false sends Render to
    // the default drawing.
    if (!vertexShader_ || !pixelShader_ || item.arguments.size() < 4 || !renderer || !renderer->GetDevice())
        return false;
    DXTexture* base = treekit::usableBase(baseTexture_);
    if (!base || !item.geometry) return false;

    // Two-sided trees disable culling with 1 (D3DCULL_NONE); all others use the global cull mode.
    treekit::drawStates(IsTwoSided() ? 1u : static_cast<DWORD>(globalCullMode));

    treekit::Transforms t;
    treekit::readTransforms(t);
    world_ = t.world;
    view_ = t.view;
    projection_ = t.projection;
    product_ = t.product;
    const float h = treekit::fogHeight();

    D3DXVECTOR4 light;
    Vector3 sunAmbient, sunDiffuse;
    treekit::sunTerms(light, sunAmbient, sunDiffuse);
    const Vector3& ambient = *GetAmbient();
    const Vector3& diffuse = *GetDiffuse();
    const ViewParams& view = renderer->GetViewParams();
    const Vector3& eye = view.frame[3];
    const int first = item.firstArguments.size();
    // Without a usable element 1 the field of view is taken unscaled.
    const float share = first > 1 ? static_cast<float>(item.firstArguments.at(1)) : 0.0f;
    transposedConstant(0, product_);
    transposedConstant(4, world_);
    vertexConstant(8, light.x, light.y, light.z, light.w);
    vertexConstant(9, sunAmbient.x * ambient.x, sunAmbient.y * ambient.y, sunAmbient.z * ambient.z, 1);
    vertexConstant(10, sunDiffuse.x * diffuse.x, sunDiffuse.y * diffuse.y, sunDiffuse.z * diffuse.z, 1);
    vertexConstant(11, 1.01f, 0, 0, 0);
    vertexConstant(12, 12, 1.1f, 10000, 1);
    vertexConstant(13, eye.x, eye.y, eye.z, 1);
    vertexConstant(14, 1, 1, 1, 0);
    // share, taken from firstArguments[1], divides the horizontal field of view: a share of 2
    // halves it. A share of 0 takes the fallback 1 and leaves it unscaled.
    vertexConstant(15, view.fovH * treekit::safeInverse(share, 1.0f), view.fovH, 0.3f, 0);
    // firstArguments[0] is read on a 0..255 scale: 255 gives e = 1 and pixel c2.w = 0. With too
    // few elements e = 0.001, so w is about 0.4995.
    const float e = first > 1 ? static_cast<float>(item.firstArguments.at(0)) / 255.0f : 0.001f;
    float fogColor[4], fogParams[3], fogStart, fogEnd;
    treekit::fogTerms(fogColor, fogParams, fogStart, fogEnd);
    pixelConstant(0, 1.01f, 0, 0, 0);
    pixelConstant(1, 0, 0, 0, 0.5f);
    pixelConstant(2, 0, 0, 0, 0.5f - 0.5f * e);
    pixelConstant(3, fogColor[0], fogColor[1], fogColor[2], fogColor[3]);

    treekit::baseStage(base);
    // A non-negative fog height, with the eye at or above the fog, picks fogMap_; a negative one
    // picks fogMapBelow_.
    treekit::fogStage(h >= 0.0f ? fogMap_ : fogMapBelow_, item);
    setStage(2, D3DTSS_COLOROP, D3DTOP_DISABLE);
    renderer->ApplyTextures();
    renderer->SetVertexShader(vertexShader_);
    renderer->SetPixelShader(pixelShader_);
    item.geometry->Draw(item);

    // Undoes what fogStage set up. Stages 0 and 1 go back to their own coordinate sets with no
    // texture transform and wrap addressing, and texture transform 1 goes back to identity.
    setStage(0, D3DTSS_TEXCOORDINDEX, 0);
    setStage(1, D3DTSS_TEXCOORDINDEX, 1);
    D3DXMATRIX unit;
    D3DXMatrixIdentity(&unit);
    for (DWORD stage = 0; stage < 2; ++stage)
    {
        setStage(stage, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
        setStage(stage, D3DTSS_ADDRESSU, D3DTADDRESS_WRAP);
        setStage(stage, D3DTSS_ADDRESSV, D3DTADDRESS_WRAP);
    }
    renderer->GetDevice()->SetTransform(D3DTS_TEXTURE1, &unit);
    setState(D3DRS_SPECULARENABLE, 0);
    return true;
}
} // namespace Graphics
