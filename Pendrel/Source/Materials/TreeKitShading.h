// Shared steps of the tree-kit materials: shader set-up, transforms read back from the device,
// the sun's terms and the fog stage.
#pragma once

#include "Pendrel/Include/Materials/DXDefMaterial.h"
#include "Pendrel/Include/Renderer/RenderItem.h"
#include "Pendrel/Include/Textures/Texture.h"
#include "platform/d3dx/d3dx8math.h"

#include <cstdint>
#include <string>

namespace Graphics
{
namespace treekit
{
// World, view, projection and their product, as the device holds them for the current item.
struct Transforms
{
    D3DXMATRIX world;
    D3DXMATRIX view;
    D3DXMATRIX projection;
    D3DXMATRIX product;
};

// Creates the named shader when `handle` is 0; a failure is reported and leaves it 0.
void createShader(const std::string& file, bool vertex, DWORD& handle);
// Releases the shader when `handle` is set and zeroes it.
void releaseShader(DWORD& handle, bool vertex);
// Whether the device's shader versions reach 1.0.
bool shadersSupported();
// The base texture, touched, when it has a Direct3D texture; else null.
DXTexture* usableBase(Texture* base);

// Blended, alpha-tested, depth-tested and -written drawing with the given cull mode.
void drawStates(DWORD cullMode);
void readTransforms(Transforms& t);
// The sun's light vector (towards the sun, w 1), ambient and diffuse colours; (0, -1, 0, 0) and
// black without a sun.
void sunTerms(D3DXVECTOR4& towardsSun, Vector3& ambient, Vector3& diffuse);
// The fog's colour, the three further values, start and end; zeros without a fog.
void fogTerms(float color[4], float params[3], float& start, float& end);
// Eye height over the fog level.
float fogHeight();
// Stage 0: the base texture with wrap addressing and linear filters.
void baseStage(DXTexture* base);
// Stage 1: fog-map coordinates from camera-space positions (the map bound when given).
void fogStage(Texture* map, const RenderItem& item);
// Division that answers `fallback` for a zero divisor.
float safeInverse(float divisor, float fallback = 1e10f);
} // namespace treekit
} // namespace Graphics
