// Renderer listeners: one ordered list per event bit.
#include "Pendrel/Include/Renderer/DXRenderer.h"

#include <algorithm>

namespace Graphics
{
// Destruction unregisters the callback from every event, so the renderer keeps no pointer to it.
RendererCallback::~RendererCallback()
{
    StopListening();
}

// Only registers bits not already held, so repeated Listen calls never add duplicates. It returns
// false only when there is no renderer.
bool RendererCallback::Listen(DWORD mask)
{
    if (!renderer) return false;
    const DWORD missing = mask & eventAll & ~renderer->GetCallbackMask(this);
    if (missing) renderer->AddCallback(this, missing);
    return true;
}

void RendererCallback::StopListening()
{
    if (renderer) renderer->RemoveCallback(this, eventAll);
}

// Walks each single bit up to eventDeviceLost. callbacks_ is keyed by bit value, and this method
// itself adds duplicates if asked.
void DXRenderer::AddCallback(RendererCallback* callback, DWORD mask)
{
    for (DWORD bit = 1; bit <= eventDeviceLost; bit <<= 1)
        if (mask & bit)
        {
            callbacks_[bit]->push_back(callback);
            listeners_.joined(callback, static_cast<int>(bit));
        }
}

void DXRenderer::RemoveCallback(RendererCallback* callback, DWORD mask)
{
    for (DWORD bit = 1; bit <= eventDeviceLost; bit <<= 1)
    {
        if (!(mask & bit)) continue;
        std::vector<RendererCallback*>& list = *callbacks_[bit];
        auto gone = std::remove(list.begin(), list.end(), callback);
        // listeners_.left is reported once per removed copy of the callback.
        for (auto it = gone; it != list.end(); ++it) listeners_.left(callback, static_cast<int>(bit));
        list.erase(gone, list.end());
    }
}

DWORD DXRenderer::GetCallbackMask(const RendererCallback* callback) const
{
    DWORD mask = 0;
    // Sets the bit of each event list that holds the callback.
    for (const auto& [bit, list] : callbacks_)
        if (std::find(list->begin(), list->end(), callback) != list->end()) mask |= bit;
    return mask;
}

void DXRenderer::Signal()
{
    raise(eventSignal, [](RendererCallback* c) { c->OnSignal(); });
}
} // namespace Graphics
