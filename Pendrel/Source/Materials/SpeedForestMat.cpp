/*
 * Draws forest geometry with a vertex and pixel shader pair, and falls back to the default
 * material drawing whenever DrawForest returns false. LoadToStep builds both shaders through the
 * shared tree helpers only when the device supports them, then registers the material. Unload at
 * step 0 releases the shaders and unregisters it. DrawForest reads the device transforms, sun and
 * fog terms, fills the shader constants and draws the item.
 */
#include "Pendrel/Include/Materials/SpeedForestMat.h"

#include "MaterialCalls.h"
#include "Pendrel/Include/Geometry/Geometry.h"
#include "Pendrel/Include/Renderer/DXRenderer.h"
#include "Pendrel/Include/Renderer/RenderItem.h"
#include "Pendrel/Include/Textures/Texture.h"
#include "Pendrel/Source/Materials/TreeKitShading.h"

#include <cmath>

namespace Graphics
{
using namespace matcalls;

namespace
{
const char* const vertexFile = "Vudur/Effects/Trees/forest.vs";
const char* const pixelFile = "Vudur/Effects/Trees/forest.ps";

} // namespace

Resource* createSpeedForestMat(int, const std::string&)
{
    return new SpeedForestMat;
}

const std::string& SpeedForestMat::GetClassName() const
{
    static const std::string name = "SpeedForestMat";
    return name;
}

void SpeedForestMat::LoadToStep(int step)
{
    if (loaded_) return;
    DXDefMaterial::LoadToStep(step);
    if (step <= 0) return;
    flags_ = 5;
    // Without shader support both handles stay zero, so DrawForest returns false and Render takes
    // the default drawing.
    if (!treekit::shadersSupported()) return;
    treekit::createShader(vertexFile, true, vertexShader_);
    treekit::createShader(pixelFile, false, pixelShader_);
    Register();
}

void SpeedForestMat::Unload(int step)
{
    DXDefMaterial::Unload(step);
    if (step > 0) return;
    treekit::releaseShader(vertexShader_, true);
    treekit::releaseShader(pixelShader_, false);
    Unregister();
}

void SpeedForestMat::Render(const RenderItem& item)
{
    if (!DrawForest(item)) DXDefMaterial::Render(item);
}

bool SpeedForestMat::DrawForest(const RenderItem& item)
{
    // Needs both shaders and at least three arguments, since arguments 1 and 2 are read below.
    if (!vertexShader_ || !pixelShader_ || item.arguments.size() < 3 || !renderer || !renderer->GetDevice())
        return false;
    DXTexture* base = treekit::usableBase(baseTexture_);
    if (!base || !item.geometry) return false;

    // Cull mode 1 is D3DCULL_NONE, so both faces are drawn.
    treekit::drawStates(1);

    treekit::Transforms t;
    treekit::readTransforms(t);
    world_ = t.world;
    view_ = t.view;
    projection_ = t.projection;
    product_ = t.product;

    // The defaults 300 and 320 hold when firstArguments has fewer than three elements. forestFlag_
    // is then not rewritten and keeps its value from an earlier call.
    float s = 300.0f, band = 320.0f;
    if (item.firstArguments.size() > 2)
    {
        s = item.firstArguments.at(0);
        band = item.firstArguments.at(1);
        forestFlag_ = truncated(item.firstArguments.at(2));
    }
    // A zero flag collapses the band to 0..0, so c9 becomes (0, safeInverse(0), 0.5, 1) instead of
    // a division by zero.
    if (forestFlag_ == 0) s = band = 0.0f;

    D3DXVECTOR4 light;
    Vector3 sunAmbient, sunDiffuse;
    treekit::sunTerms(light, sunAmbient, sunDiffuse);
    const Vector3& ambient = *GetAmbient();
    const Vector3& diffuse = *GetDiffuse();
    float fogColor[4], fog[3], fogStart, fogEnd;
    treekit::fogTerms(fogColor, fog, fogStart, fogEnd);
    const ViewParams& view = renderer->GetViewParams();
    const Vector3& eye = view.frame[3];
    const float o = view.reserved.y;
    const float argument1 = item.arguments.at(1);
    const float argument2 = item.arguments.at(2);
    transposedConstant(0, product_);
    transposedConstant(4, world_);
    vertexConstant(8, sunAmbient.x * ambient.x + 0.7f * sunDiffuse.x * diffuse.x,
                            sunAmbient.y * ambient.y + 0.7f * sunDiffuse.y * diffuse.y,
                            sunAmbient.z * ambient.z + 0.7f * sunDiffuse.z * diffuse.z, 1);
    // With the defaults c9 is (-300, 1/20 = 0.05, 0.5, 1).
    vertexConstant(9, -s, treekit::safeInverse(band - s), 0.5f, 1);
    vertexConstant(10, eye.x, eye.y, eye.z, 0);
    vertexConstant(11, 12.0f * treekit::safeInverse(fogEnd), 1.1f, 1.01f, 0);
    // Argument 2 and the inverse of its distance from argument 1. Equal arguments go through
    // safeInverse instead of dividing by zero.
    vertexConstant(12, argument2, treekit::safeInverse(argument2 - argument1), 0, 0);
    // The first two fog parameters are taken relative to the eye height and view.reserved.y. A
    // non-positive third parameter gives 1e10 rather than its inverse.
    vertexConstant(13, fog[0] - eye.y - o, fog[1] - eye.y - o, fog[2] > 0.0f ? 1.0f / fog[2] : 1e10f, 0);
    vertexConstant(14, fogEnd, fogStart, treekit::safeInverse(fogEnd), fogStart - fogEnd);
    vertexConstant(15, view.fovH, view.fovH, 0, 0);
    pixelConstant(0, 0.1f, 0, 0, 0);
    pixelConstant(1, 0, 0, 0, 0.5f);
    pixelConstant(2, fogColor[0], fogColor[1], fogColor[2], fogColor[3]);

    treekit::baseStage(base);
    treekit::fogStage(nullptr, item);
    renderer->SetTexture(1, nullptr);
    renderer->ApplyTextures();
    renderer->SetVertexShader(vertexShader_);
    renderer->SetPixelShader(pixelShader_);
    item.geometry->Draw(item);
    return true;
}
} // namespace Graphics
