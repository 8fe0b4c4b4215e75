// Graphics::DXUnicodeFont: a bitmap font for UTF-8 texts, glyphs looked up by code point.
#pragma once

#include "Pendrel/Include/Fonts/DXFont.h"

#include <map>

namespace Graphics
{
class DXUnicodeFont : public DXFont
{
public:
    // The creator of the kinds "Unicode" and "DXUnicodeFont".
    static Resource* Create(int type, const std::string& kind);

    const std::string& GetClassName() const override;
    // Always "Qir\Fonts\<face>.tga": the glyphs come from a prepared image only.
    void GetTextureFileName(std::string& name) override;
    // Reads "Qir\Fonts\<face>.txt": a header, then width, height and code point of each cell.
    void LoadWidths() override;
    // Malformed UTF-8 throws the text "ill formed unicode" to the caller.
    void Measure(const std::string& text, float& width, float& height) override;
    // Character counts are counts of code points.
    bool BuildLines(const std::string& text) override;
    int EmitScreenLine(int x, int y, int width, int height, int left, int top, int right, int bottom,
                       const std::string& text, const float color[4], void* vertices, WORD* indices,
                       int& vertexCount, int& indexCount) override;
    // World text of this font shows nothing.
    float EmitWorldLine(float, float, float, float, const Box3&, const std::string&, const float[4], void*, WORD*,
                        int&, int&) override
    {
        return 0.0f;
    }

    // A code not yet in the map is added with an all-zero glyph.
    const Glyph& GetUnicodeGlyph(int32_t code) { return unicodeGlyphs_[code]; }
    size_t GetGlyphCount() const { return unicodeGlyphs_.size(); }

protected:
    const Glyph& glyphFor(int code) override { return unicodeGlyphs_[code]; }

private:
    std::map<int32_t, Glyph> unicodeGlyphs_;
};
} // namespace Graphics
