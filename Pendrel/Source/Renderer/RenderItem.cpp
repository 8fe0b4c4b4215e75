// Render items made in the frame heap or on the heap, and argument values from a model's ranges.
#include "Pendrel/Include/Renderer/RenderItem.h"
#include "Pendrel/Include/Modeler/ModelInstance.h"
#include "Pendrel/Source/Modeler/Model.h"

#include <new>

namespace Graphics
{
RenderItem* makeRenderItem(bool onFrameHeap)
{
    if (onFrameHeap) return new (&globalFrameHeap) RenderItem(true);
    return new (std::nothrow) RenderItem(false);
}

float argumentFromFraction(ModelInstance* instance, int argument, float fraction)
{
    Model* model = instance ? instance->GetModel() : nullptr;
    if (!model || argument < 0 || argument >= model->GetArgumentCount()) return fraction;
    return (1.0f - fraction) * model->GetArgumentMin(argument) + fraction * model->GetArgumentMax(argument);
}
} // namespace Graphics
