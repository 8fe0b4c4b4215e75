// Graphics::DXFont: a bitmap font over one texture, from a prepared font image or a system face.
#pragma once

#include "Pendrel/Include/Fonts/RenderFont.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace Graphics
{
class DXFontTexture;

// Texture coordinates of a glyph: x = u, y = v; z is not used.
struct Glyph
{
    Vector3 upperLeft{};
    Vector3 lowerRight{};
};

// The alpha given to a dark texel by the mask of its lit neighbours (bit 0 up-left, then clockwise
// to bit 7 left), as nibble x 16; entry 255 is 0.
const std::array<uint8_t, 256>& glyphEdgeTable();

class DXFont : public RenderFont
{
public:
    // Longest name a font takes.
    static constexpr size_t maxNameLength = 255;
    static constexpr int glyphCount = 256;

    DXFont() = default;
    ~DXFont() override;

    // The creator of the kinds "Standart" and "DXFont".
    static Resource* Create(int type, const std::string& kind);

    // "Face size": the face up to the first blank, the rest read as an integer size. False for a
    // name longer than maxNameLength.
    bool Init(const std::string& name) override;
    const std::string& GetClassName() const override;
    float GetLoadPriority() const override { return 1.0f; }
    int GetStep() const override { return step_; }
    int GetMaxStep() const override { return 2; }
    // Step 1 makes and loads the font texture, step 2 fills the glyph table.
    void LoadToStep(int step) override;
    void Unload(int step) override;
    void serialize(Brastel::Common::Serializer&) override {}

    // A face longer than maxNameLength is refused.
    void SetFaceName(const std::string& face) override;
    void SetSize(float size) override { size_ = size; }
    void SetStyle(int style) override { style_ = style; }
    const std::string& GetFaceName() const override { return face_; }
    float GetSize() const override { return size_; }
    int GetStyle() const override { return style_; }
    void Measure(const std::string& text, float& width, float& height) override;
    HRESULT Draw(const TextItem& item) override;

    // "Qir\Fonts\<face>.tga" for a face whose name contains "font" in any case; else unchanged.
    virtual void GetTextureFileName(std::string& name);
    // Draws every character 32 to 255 of the system face into the font texture.
    virtual void RasterizeGdiFont();
    // Reads "Qir\Fonts\<face>.txt" in one read; a missing, unreadable or malformed file leaves the
    // glyphs as they were.
    virtual void LoadWidths();
    // Splits the text into line records; false when there is none.
    virtual bool BuildLines(const std::string& text);
    // Width and height in texels, rounded.
    virtual void GetGlyphSize(int size[2], int code);
    // World point to screen pixels through the renderer's view and projection; the clip becomes
    // the whole screen.
    virtual void ProjectToScreen(Box3& clip, Vector3& position, const TextItem& item);
    // Appends the quads of one line in screen pixels; answers the next line's y, or -1 to stop.
    virtual int EmitScreenLine(int x, int y, int width, int height, int left, int top, int right, int bottom,
                               const std::string& text, const float color[4], void* vertices, WORD* indices,
                               int& vertexCount, int& indexCount);
    // Appends the quads of one line in the frame's y-z plane; answers y - height.
    virtual float EmitWorldLine(float x, float y, float cell, float height, const Box3& clip,
                                const std::string& text, const float color[4], void* vertices, WORD* indices,
                                int& vertexCount, int& indexCount);
    HRESULT DrawInWorld(const TextItem& item);

    struct Line
    {
        std::string text;
        int32_t width = 0;
        int32_t height = 0;
        int32_t characters = 0;
    };
    const std::vector<Line>& GetLines() const { return lines_; }
    int GetWidestLine() const { return widestLine_; }
    int GetTotalHeight() const { return totalHeight_; }
    const Glyph& GetGlyph(int code) const { return glyphs_[static_cast<size_t>(code - 32) & 0xFF]; }
    DXFontTexture* GetFontTexture() const { return texture_; }
    const std::string& GetTextureFile() const { return textureFile_; }

    // Longest line drawn, in characters.
    static constexpr int maxLineCharacters = 600;
    // Screen positions, clips and laid-out sizes stay within this many pixels of 0.
    static constexpr int maxPixel = 1 << 24;
    // Texel-space vertices of screen text and frame-space vertices of world text.
    struct ScreenVertex
    {
        float x, y, z, rhw;
        DWORD diffuse, specular;
        float u, v;
    };
    struct WorldVertex
    {
        float x, y, z;
        DWORD diffuse;
        float u, v;
    };
    static constexpr DWORD screenVertexFormat = 0x1C4;
    static constexpr DWORD worldVertexFormat = 0x142;

protected:
    // The texture's size, 0 by 0 without one.
    void textureSize(int& width, int& height) const;
    // The face's widths or glyph file, "Qir\Fonts\<face>.txt", read whole as one state of it;
    // false, and `text` as it was, when it is missing or cannot be read (said unless missing).
    bool readGlyphFile(std::string& text) const;
    // The glyph drawn for a code.
    virtual const Glyph& glyphFor(int code) { return GetGlyph(code); }
    // Quads of one line of codes; `skipControls`: codes below 32 are left out without moving the pen.
    int emitScreenCodes(const std::vector<int32_t>& codes, bool skipControls, int x, int y, int width, int height,
                        int left, int top, int right, int bottom, const float color[4], void* vertices,
                        WORD* indices, int& vertexCount, int& indexCount);

    std::array<Glyph, glyphCount> glyphs_{};
    std::string face_;
    float size_ = 0.0f;
    int32_t style_ = 0;
    int32_t step_ = 0;
    std::string textureFile_;
    DXFontTexture* texture_ = nullptr;
    std::vector<Line> lines_;
    int32_t widestLine_ = 0;
    int32_t totalHeight_ = 0;
};
} // namespace Graphics
