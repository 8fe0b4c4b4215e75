// The effect list a parse hands to every render item it fills.
#pragma once

#include "Pendrel/Include/Resourcer/PtrArray.h"

namespace Graphics
{
class VolumeEffect;
// The lights, fog and clip planes acting on the items of a parse (entries may be null).
using EffectList = PtrArray<VolumeEffect*>;
} // namespace Graphics

// The world objects keep one effect list per frame and hand it to their model's parse; nodes
// pass it on unchanged and store it in their render items.
using ModelDrawCache = Graphics::EffectList;
