// Graphics::RenderFont, the renderer-independent font resource, and Graphics::TextItem, what it draws.
#pragma once

#include "Pendrel/Include/Resourcer/Resource.h"
#include "Pendrel/Include/Resourcer/ResourceManager.h"
#include "math/Box3.h"
#include "math/Matrix.h"
#include "math/Vector3.h"
#include "platform/win32/types.h"

#include <string>

namespace Graphics
{
// Alignment bits of a text item.
constexpr uint32_t alignLeft = 1;   // also: top
constexpr uint32_t alignCenter = 2;
constexpr uint32_t alignRight = 4;  // also: bottom

struct TextItem
{
    uint32_t horizontal = alignLeft;
    uint32_t vertical = alignLeft;
    // Newlines (code 10) separate lines.
    std::string text;
    // Screen pixels (x right, y down), or a point of the world frame for world text.
    Vector3 position{};
    Matrix4 worldFrame{};
    float cellWidth = 0.0f;
    float lineHeight = 0.0f;
    // Its x and y ranges bound the visible text.
    Box3 clip{};
    float color[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    uint8_t world = 0;
};

// A resource of type 4. The face name has its own accessors: SetName and GetName stay the
// resource's.
class RenderFont : public Resource
{
public:
    // The type is set here, not left to a type manager: a font made by kind name and registered by
    // its user must be filed, found and unloaded at device loss as a font.
    RenderFont() { type_ = resourceFont; }
    virtual void SetFaceName(const std::string& face) = 0;
    virtual void SetSize(float size) = 0;
    // Bits: 1 italic, 2 extra-bold, 4 underline.
    virtual void SetStyle(int style) = 0;
    virtual const std::string& GetFaceName() const = 0;
    virtual float GetSize() const = 0;
    virtual int GetStyle() const = 0;
    // Width summed over all lines, height summed over the line heights, in texels.
    virtual void Measure(const std::string& text, float& width, float& height) = 0;
    virtual HRESULT Draw(const TextItem& item) = 0;
};
} // namespace Graphics
