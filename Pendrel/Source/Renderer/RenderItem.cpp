// Render items made in the frame heap or on the heap.
#include "Pendrel/Include/Renderer/RenderItem.h"

#include <new>

namespace Graphics
{
RenderItem* makeRenderItem(bool onFrameHeap)
{
    if (onFrameHeap) return new (&globalFrameHeap) RenderItem(true);
    return new (std::nothrow) RenderItem(false);
}
} // namespace Graphics
