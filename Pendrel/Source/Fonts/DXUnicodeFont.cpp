// Graphics::DXUnicodeFont: glyph files by code point, UTF-8 measuring and screen text.
#include "Pendrel/Include/Fonts/DXUnicodeFont.h"

#include "Pendrel/Include/Textures/DXFontTexture.h"
#include "common/include/Utf8.h"

#include <algorithm>
#include <sstream>

namespace Graphics
{
namespace
{
const char fontsFolder[] = "Qir\\Fonts\\";

std::vector<int32_t> decode(const std::string& text)
{
    std::vector<int32_t> codes;
    const auto* cursor = reinterpret_cast<const unsigned char*>(text.c_str());
    const auto* end = cursor + text.size();
    while (cursor < end) codes.push_back(static_cast<int32_t>(Brastel::Common::mb2uni(cursor)));
    return codes;
}
} // namespace

Resource* DXUnicodeFont::Create(int, const std::string&)
{
    return new DXUnicodeFont;
}

const std::string& DXUnicodeFont::GetClassName() const
{
    static const std::string name = "DXUnicodeFont";
    return name;
}

void DXUnicodeFont::GetTextureFileName(std::string& name)
{
    name = fontsFolder + face_ + ".tga";
}

void DXUnicodeFont::LoadWidths()
{
    std::string text;
    if (!readGlyphFile(text)) return;
    std::istringstream file(text);
    float rowHeight = 0.0f;
    float cellWidth = 0.0f;
    int textureWidth = 0;
    int textureHeight = 0;
    int unused = 0;
    if (!(file >> rowHeight >> cellWidth >> textureWidth >> textureHeight >> unused)) return;
    // A header that would divide by zero or lay out no cell is refused.
    if (!(rowHeight > 0.0f) || !(cellWidth > 0.0f) || textureWidth <= 0 || textureHeight <= 0) return;
    // Capped before the conversion: a tiny cell gives more cells than any count holds, and the
    // file runs out long before the cap.
    auto count = [](float length, float cell) {
        return static_cast<long long>(std::min(static_cast<double>(length / cell), 1e15));
    };
    const long long columns = count(static_cast<float>(textureWidth), cellWidth);
    const long long rows = count(static_cast<float>(textureHeight), rowHeight);
    // A cell wider or a row higher than the texture lays out nothing to read.
    if (columns == 0 || rows == 0) return;
    const double tw = textureWidth;
    const double th = textureHeight;
    for (long long i = 0; i < rows; ++i)
        for (long long k = 0; k < columns; ++k)
        {
            int w = 0;
            int h = 0;
            int code = 0;
            if (!(file >> w >> h >> code)) return;
            // A size no glyph of this texture can have ends the data like a word that is no number.
            if (w < 0 || w > textureWidth || h < 0 || h > textureHeight) return;
            Glyph& g = unicodeGlyphs_[code];
            const double left = static_cast<double>(k) * cellWidth;
            const double base = static_cast<double>(i + 1) * rowHeight;
            g.upperLeft.x = static_cast<float>((left + 0.5) / tw);
            g.lowerRight.x = static_cast<float>((left + w + 1.5) / tw);
            g.upperLeft.y = static_cast<float>((base - h + 3.5) / th);
            g.lowerRight.y = static_cast<float>((base + 3.5) / th);
        }
}

void DXUnicodeFont::Measure(const std::string& text, float& width, float& height)
{
    width = height = 0.0f;
    if (!texture_ || !texture_->GetD3DTexture()) return;
    int tw = 0;
    int th = 0;
    textureSize(tw, th);
    float lineHeight = 0.0f;
    for (int32_t code : decode(text))
    {
        if (code == 10)
        {
            height += lineHeight;
            lineHeight = 0.0f;
            continue;
        }
        const Glyph& g = unicodeGlyphs_[code];
        width += (g.lowerRight.x - g.upperLeft.x) * static_cast<float>(tw);
        lineHeight = std::max(lineHeight, (g.lowerRight.y - g.upperLeft.y) * static_cast<float>(th));
    }
    height += lineHeight;
}

bool DXUnicodeFont::BuildLines(const std::string& text)
{
    const bool made = DXFont::BuildLines(text);
    // Counted as the quads are made: a zero byte is a code point there, not the end of the text.
    for (Line& line : lines_) line.characters = static_cast<int32_t>(decode(line.text).size());
    return made;
}

int DXUnicodeFont::EmitScreenLine(int x, int y, int width, int height, int left, int top, int right, int bottom,
                                  const std::string& text, const float color[4], void* vertices, WORD* indices,
                                  int& vertexCount, int& indexCount)
{
    const std::vector<int32_t> codes = decode(text);
    if (codes.empty() || codes.size() > static_cast<size_t>(maxLineCharacters)) return y + height;
    return emitScreenCodes(codes, false, x, y, width, height, left, top, right, bottom, color, vertices, indices,
                           vertexCount, indexCount);
}
} // namespace Graphics
