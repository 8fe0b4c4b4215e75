// Graphics::RenderItem: one drawable item that a render parser hands out and a geometry node fills.
#pragma once

#include "Pendrel/Include/Modeler/ArgumentValue.h"
#include "Pendrel/Include/Modeler/ModelDrawCache.h"
#include "Pendrel/Include/Resourcer/PtrArray.h"

struct Matrix4;

namespace Graphics
{
class Geometry;
class Material;

// Destroying an item releases nothing: geometry, material, effects and transform are not owned.
// The arrays live on the frame heap when the item was made there.
struct RenderItem
{
    explicit RenderItem(bool onFrameHeap = false) : firstArguments(onFrameHeap), arguments(onFrameHeap) {}

    // Empties both arrays and drops geometry, material and effect list; the transform stays.
    void reset()
    {
        geometry = nullptr;
        firstArguments.clear();
        material = nullptr;
        arguments.clear();
        effects = nullptr;
    }

    Geometry* geometry = nullptr;
    PtrArray<ArgumentValue> firstArguments;
    // May be null.
    Material* material = nullptr;
    // The values the materials and geometries read; a read past the end gives 0.
    PtrArray<ArgumentValue> arguments;
    // The lights, fog and clip planes acting on the item (entries may be null); often shared.
    const EffectList* effects = nullptr;
    // Null is the identity.
    const Matrix4* world = nullptr;
};

// What Renderer::DrawBatch hands to a batched material before its items are drawn.
struct RenderBatch
{
    Material* material = nullptr;
};

// A new item in the frame heap (arrays there too) or on the heap; null when memory cannot be had.
RenderItem* makeRenderItem(bool onFrameHeap);

class ModelInstance;
// The value at `fraction` (0 to 1) of the model's range of an argument: (1 - f) * min + f * max.
// The fraction itself without an instance, without a model, or for an index the model lacks.
float argumentFromFraction(ModelInstance* instance, int argument, float fraction);
} // namespace Graphics
