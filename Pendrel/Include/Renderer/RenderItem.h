// Graphics::RenderItem: one drawable item that a render parser hands out and a geometry node fills.
#pragma once

#include "Pendrel/Include/Resourcer/PtrArray.h"

struct Matrix4;

namespace Graphics
{
class Geometry;
class Material;
class VolumeEffect;

// Destroying an item releases nothing: geometry, material, effects and transform are not owned.
// The arrays live on the frame heap when the item was made there.
struct RenderItem
{
    explicit RenderItem(bool onFrameHeap = false) : firstArguments(onFrameHeap), arguments(onFrameHeap) {}

    Geometry* geometry = nullptr;
    PtrArray<float> firstArguments;
    // May be null.
    Material* material = nullptr;
    // The values the materials and geometries read; a read past the end gives 0.
    PtrArray<float> arguments;
    // The lights, fog and clip planes acting on the item (entries may be null); often shared.
    const PtrArray<VolumeEffect*>* effects = nullptr;
    // Null is the identity.
    const Matrix4* world = nullptr;
};
} // namespace Graphics
