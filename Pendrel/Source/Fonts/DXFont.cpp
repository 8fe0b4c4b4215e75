// Graphics::DXFont: names, loading, glyph tables from widths files or GDI, measuring.
#include "Pendrel/Include/Fonts/DXFont.h"

#include "Pendrel/Include/Renderer/Renderer.h"
#include "Pendrel/Include/Resourcer/ResourceManagerImpl.h"
#include "Pendrel/Include/Textures/DXFontTexture.h"
#include "Pendrel/Source/TextCase.h"
#include "common/include/dprintf.h"
#include "platform/gdi/gdi.h"
#include "platform/win32/paths.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <limits>

namespace Graphics
{
namespace
{
const char fontsFolder[] = "Qir\\Fonts\\";

bool bitSet(int mask, int position)
{
    return (mask >> ((position + 8) % 8)) & 1;
}

uint8_t edgeNibble(int m)
{
    bool concave[8] = {};
    int g = 0;
    for (int p = 0; p < 8; p += 2)
        if (bitSet(m, p - 1) && bitSet(m, p + 1))
        {
            concave[p] = true;
            ++g;
        }
    bool full[8] = {};
    int o = 0;
    int r = 0;
    for (int p = 1; p < 8; p += 2)
    {
        if (!bitSet(m, p)) continue;
        const int diagonals = bitSet(m, p - 1) + bitSet(m, p + 1);
        if (diagonals == 2)
        {
            full[p] = true;
            ++o;
        }
        else if (diagonals == 1)
            ++r;
    }
    bool adjacent = false;
    bool touching = false;
    for (int p = 0; p < 8; p += 2)
    {
        if (!concave[p]) continue;
        if (concave[(p + 2) % 8]) adjacent = true;
        if (full[(p + 1) % 8] || full[(p + 7) % 8]) touching = true;
    }
    if (g == 1)
    {
        if (o == 1) return touching ? 6 : 3;
        if (o == 2) return 7;
        if (o == 0) return r > 0 ? 6 : 3;
        return 0;
    }
    if (g == 2)
    {
        if (adjacent) return o > 1 ? 6 : 2;
        return o > 0 ? 2 : 1;
    }
    if (g == 0)
    {
        if (o > 0) return r > 0 ? 3 : 1;
        return r > 0 ? 1 : 0;
    }
    return 4;
}
} // namespace

const std::array<uint8_t, 256>& glyphEdgeTable()
{
    static const std::array<uint8_t, 256> table = [] {
        std::array<uint8_t, 256> t{};
        for (int m = 0; m < 255; ++m) t[static_cast<size_t>(m)] = static_cast<uint8_t>(edgeNibble(m) * 16);
        return t;
    }();
    return table;
}

DXFont::~DXFont()
{
    DXFont::Unload(0);
}

Resource* DXFont::Create(int, const std::string&)
{
    return new DXFont;
}

bool DXFont::Init(const std::string& name)
{
    // A name longer than maxNameLength is refused before anything is kept, so the resource keeps
    // no name.
    if (name.size() > maxNameLength) return false;
    SetName(name);
    // The face is the text before the first blank and the size is the number after it, so "Arial
    // 12" gives face "Arial" and size 12, while "Arial" alone leaves the size as it was.
    const size_t blank = name.find(' ');
    face_ = name.substr(0, blank);
    // Read as an int, as atoi would, but a number past the ints is held to them, not wrapped.
    if (blank != std::string::npos)
        size_ = static_cast<float>(std::clamp<long long>(std::strtoll(name.c_str() + blank + 1, nullptr, 10),
                                                         std::numeric_limits<int>::min(),
                                                         std::numeric_limits<int>::max()));
    return true;
}

const std::string& DXFont::GetClassName() const
{
    static const std::string name = "DXFont";
    return name;
}

void DXFont::SetFaceName(const std::string& face)
{
    // A face that is too long is ignored silently, and the old face stays.
    if (face.size() <= maxNameLength) face_ = face;
}

void DXFont::GetTextureFileName(std::string& name)
{
    // Only a face whose lowered form contains "font" gets a file, "Qir\Fonts\<face>.tga"; any
    // other face leaves the name as it was, so LoadToStep rasterises it through GDI.
    if (lowered(face_).find("font") != std::string::npos) name = fontsFolder + face_ + ".tga";
}

void DXFont::LoadToStep(int step)
{
    // Loading has two steps: step 1 makes and loads the font texture, and step 2 fills the glyph
    // table from that texture.
    if (step < 1) return;
    if (step_ < 1)
    {
        if (!texture_)
        {
            // Without a resource manager or a texture of the right class, the step stays at 0 and
            // a later request tries again.
            if (!resourcer) return;
            texture_ = dynamic_cast<DXFontTexture*>(resourcer->createResource(resourceTexture, "FontTexture"));
            if (!texture_) return;
        }
        // Unload clears textureFile_, so after an unload the choice between file and GDI is made
        // again here.
        GetTextureFileName(textureFile_);
        if (textureFile_.empty())
        {
            // Compared as a float: a size beyond the integers must not wrap to a small edge.
            const int edge = !(size_ >= 15) ? 256 : size_ < 31 ? 512 : 1024;
            // With no file, the edge follows the point size: below 15 (or NaN) gives 256, below 31
            // gives 512, and anything else gives 1024, so size 20 gives a 512 by 512 A4R4G4B4
            // texture.
            texture_->SetSize(edge, edge);
            texture_->SetFormat(D3DFMT_A4R4G4B4);
        }
        else
            texture_->SetFileName(textureFile_);
        texture_->Register();
        step_ = 1;
        texture_->LoadToStep(1);
    }
    // The texture is loaded again before the glyphs are built, because its step-1 load may have
    // failed and left it at step 0.
    if (step >= 2 && step_ <= 1 && texture_)
    {
        texture_->LoadToStep(1);
        if (textureFile_.empty())
            RasterizeGdiFont();
        else
            LoadWidths();
        step_ = 2;
    }
}

void DXFont::Unload(int)
{
    // The texture stays with the font, so the next load reuses it rather than asking the resource
    // manager for another.
    step_ = 0;
    textureFile_.clear();
}

void DXFont::textureSize(int& width, int& height) const
{
    width = height = 0;
    if (texture_) texture_->GetSize(width, height);
}

bool DXFont::readGlyphFile(std::string& text) const
{
    const std::string name = fontsFolder + face_ + ".txt";
    // A missing file (ENOENT) is quietly a font without widths; any other read error is logged.
    if (platform::readWholeFile(name, text)) return true;
    if (errno != ENOENT)
        dprintf("%s: %s cannot be read: %s\n", GetClassName().c_str(), name.c_str(), platform::fileErrorText(errno).c_str());
    return false;
}

void DXFont::LoadWidths()
{
    std::string text;
    if (!readGlyphFile(text)) return;
    std::istringstream file(text);
    // Reading stops at the first token that is not a number.
    int header[4] = {};
    // The header is four numbers: cell height, cell width, texture width and texture height.
    for (int& value : header)
        if (!(file >> value)) return;
    const int cellHeight = header[0];
    const int cellWidth = header[1];
    const int textureWidth = header[2];
    const int textureHeight = header[3];
    // Rows are spaced 1.5 texels less than the cell height, rounded down: a cell height of 20
    // gives a pitch of 18.
    const double pitchTexels = cellHeight - 1.5;
    const int pitch = pitchTexels > 0 ? static_cast<int>(pitchTexels) : 0;
    // A header that would divide by zero or lay out no cell is refused.
    if (cellWidth <= 0 || pitch <= 0 || textureWidth <= 0 || textureHeight <= 0) return;
    // With cell width 16 and a 256 by 256 texture, that is 16 columns and 256 / 18 = 14 rows.
    const int columns = textureWidth / cellWidth;
    const int rows = textureHeight / pitch;
    if (columns <= 0 || rows <= 0) return;
    const bool plain = face_ == "font3";
    const double tw = textureWidth;
    const double th = textureHeight;
    int width = 0;
    // Glyphs run from code 32 in row-major cells, and reading stops after 224 widths, when the
    // rows run out, or at the first non-number; glyphs without a width keep their old coordinates.
    for (int j = 0; j < 224 && j / columns < rows && (file >> width); ++j)
    {
        // A width no glyph of this texture can have ends the data like a word that is no number.
        if (width < 0 || width > textureWidth) return;
        const int i = j / columns;
        const int k = j % columns;
        const int code = 32 + j;
        // Apart from the face "font3", 'F' and 'o' lose the extra right texel and 'E' starts one
        // texel further right.
        int a = 0;
        int b = 1;
        if (!plain && (code == 'F' || code == 'o')) b = 0;
        if (!plain && code == 'E') a = 1;
        Glyph& g = glyphs_[static_cast<size_t>(j)];
        // Coordinates are normalised, with a half-texel offset: j = 17 in 16 columns is row 1,
        // column 1, so u starts at (16 + 0.5) / 256.
        g.upperLeft.x = static_cast<float>((k * cellWidth + a + 0.5) / tw);
        g.lowerRight.x = static_cast<float>((static_cast<double>(k) * cellWidth + width + b + 0.5) / tw);
        // In doubles: the rows may end right at the largest texture height.
        const double top = static_cast<double>(i) * pitch;
        // Each row starts 2 texels below its pitch line.
        g.upperLeft.y = static_cast<float>((top + 2 + 0.5) / th);
        g.lowerRight.y = static_cast<float>((top + pitch + 2 + 0.5) / th);
    }
}

void DXFont::RasterizeGdiFont()
{
    if (!texture_ || !globalDevice) return;
    // Only the top level's size and format are used; the glyphs are drawn into a system-memory
    // copy and then pushed to this texture.
    auto* target = static_cast<IDirect3DTexture8*>(texture_->GetD3DTexture());
    if (!target) return;
    D3DSURFACE_DESC desc{};
    if (FAILED(target->GetLevelDesc(0, &desc))) return;
    const int tw = static_cast<int>(desc.Width);
    const int th = static_cast<int>(desc.Height);

    HDC dc = CreateCompatibleDC(nullptr);
    if (!dc) return;
    SIZE probe{};
    GetTextExtentPoint32A(dc, "A", 1, &probe);
    // The cell is four times the larger extent of "A" in the DC's default font, rounded up to a
    // multiple of 8: an extent of 13 gives 56.
    const int cell = (std::max(probe.cx, probe.cy) * 4 + 7) / 8 * 8;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = cell;
    // A negative height makes the DIB top-down, so row 0 of bits is the top of the cell.
    info.bmiHeader.biHeight = -cell;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP dib = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!dib)
    {
        DeleteDC(dc);
        return;
    }
    // The product stays a float as before; only sizes beyond any face are held in range.
    const float product = size_ * 1.3f;
    // The height is clamped before the int conversion, and NaN becomes 0; the negated value asks
    // GDI for a character height rather than a cell height.
    const double height = std::clamp(static_cast<double>(product), -1e9, 1e9);
    // Style bit 2 selects extra bold, bit 1 italic and bit 4 underline.
    HFONT font = CreateFontA(-static_cast<int>(std::isnan(height) ? 0 : height), 0, 0, 0, (style_ & 2) ? FW_EXTRABOLD : FW_NORMAL,
                             (style_ & 1) ? TRUE : FALSE, (style_ & 4) ? TRUE : FALSE, FALSE, DEFAULT_CHARSET,
                             OUT_TT_PRECIS, CLIP_DEFAULT_PRECIS, PROOF_QUALITY, VARIABLE_PITCH, face_.c_str());
    if (!font)
    {
        DeleteObject(dib);
        DeleteDC(dc);
        return;
    }
    HGDIOBJ oldBitmap = SelectObject(dc, dib);
    HGDIOBJ oldFont = SelectObject(dc, font);
    SetTextColor(dc, RGB(255, 255, 255));
    SetBkColor(dc, RGB(0, 0, 0));
    SetTextAlign(dc, TA_LEFT);

    IDirect3DTexture8* staging = nullptr;
    D3DLOCKED_RECT locked{};
    if (SUCCEEDED(globalDevice->CreateTexture(desc.Width, desc.Height, 1, 0, desc.Format, D3DPOOL_SYSTEMMEM, &staging)))
    {
        if (SUCCEEDED(staging->LockRect(0, &locked, nullptr, 0)))
        {
            const auto& edges = glyphEdgeTable();
            const auto* pixels = static_cast<const DWORD*>(bits);
            auto* texels = static_cast<BYTE*>(locked.pBits);
            int penX = 0;
            int penY = 0;
            // Glyphs are laid left to right; one that would cross the right edge starts a new row,
            // lowered by its own height.
            for (int code = 32; code <= 255; ++code)
            {
                const char ch = static_cast<char>(code);
                SIZE extent{};
                GetTextExtentPoint32A(dc, &ch, 1, &extent);
                const int w = extent.cx;
                const int h = extent.cy;
                if (penX + w > tw)
                {
                    penX = 0;
                    penY += h;
                }
                // The cell is cleared and the glyph is drawn opaque at its corner, so no earlier
                // glyph shows through.
                std::memset(bits, 0, static_cast<size_t>(cell) * cell * 4);
                RECT all{0, 0, cell, cell};
                ExtTextOutA(dc, 0, 0, ETO_OPAQUE, &all, &ch, 1, nullptr);
                // Only what lies inside both the cell and the texture is copied.
                const int copyW = std::min(w, cell);
                const int copyH = std::min(h, cell);
                auto lowByte = [&](int x, int y) -> int {
                    // Reads outside the copied area count as 0, so the neighbour probes at the
                    // cell border stay inside the bitmap.
                    if (x < 0 || y < 0 || x >= copyW || y >= copyH) return 0;
                    return static_cast<int>(pixels[static_cast<size_t>(y) * cell + x] & 0xFF);
                };
                // Neighbour n is taken clockwise from the upper left; even n are the diagonals and
                // odd n are the sides, as the edge table expects.
                static const int dx[8] = {-1, 0, 1, 1, 1, 0, -1, -1};
                static const int dy[8] = {-1, -1, -1, 0, 1, 1, 1, 0};
                for (int y = 0; y < copyH; ++y)
                {
                    const int ty = penY + y;
                    if (ty < 0 || ty >= th) continue;
                    for (int x = 0; x < copyW; ++x)
                    {
                        const int tx = penX + x;
                        if (tx < 0 || tx >= tw) continue;
                        const int c = lowByte(x, y);
                        int alpha = 0;
                        // A lit pixel takes the top four bits of its blue byte as alpha, and an
                        // unlit one takes the edge table's value for its neighbour mask.
                        if (c > 0)
                            alpha = c / 16;
                        else
                        {
                            int mask = 0;
                            for (int n = 0; n < 8; ++n) mask |= lowByte(x + dx[n], y + dy[n]) & (1 << n);
                            alpha = edges[static_cast<size_t>(mask)] / 16;
                        }
                        // Only the alpha nibble of the 16-bit texel is set, which matches the
                        // A4R4G4B4 format LoadToStep chose; the colour is left black.
                        const WORD texel = static_cast<WORD>(alpha << 12);
                        std::memcpy(texels + static_cast<ptrdiff_t>(ty) * locked.Pitch + tx * 2, &texel, 2);
                    }
                }
                // Glyph coordinates are recorded even for the parts of a glyph that fell outside
                // the texture.
                Glyph& g = glyphs_[static_cast<size_t>(code - 32)];
                g.upperLeft.x = (penX + 0.5f) / static_cast<float>(tw);
                g.upperLeft.y = (penY + 0.5f) / static_cast<float>(th);
                g.lowerRight.x = (penX + w + 0.5f) / static_cast<float>(tw);
                g.lowerRight.y = (penY + h + 0.5f) / static_cast<float>(th);
                penX += w;
            }
            staging->UnlockRect(0);
            // Without this update the default-pool texture would not receive the drawn glyphs.
            globalDevice->UpdateTexture(staging, target);
        }
        staging->Release();
    }
    // The old objects are selected back before the font and bitmap are deleted, because GDI
    // objects still selected into a DC should not be deleted.
    SelectObject(dc, oldFont);
    SelectObject(dc, oldBitmap);
    DeleteObject(font);
    DeleteObject(dib);
    DeleteDC(dc);
}

void DXFont::Measure(const std::string& text, float& width, float& height)
{
    width = height = 0.0f;
    // A font whose texture is not loaded measures as 0 by 0.
    if (!texture_ || !texture_->GetD3DTexture()) return;
    int tw = 0;
    int th = 0;
    textureSize(tw, th);
    float lineHeight = 0.0f;
    for (unsigned char c : text)
    {
        // A line feed adds the tallest glyph of the finished line to the height; the width keeps
        // growing across lines.
        if (c == 10)
        {
            height += lineHeight;
            lineHeight = 0.0f;
            continue;
        }
        // Other control characters take no room.
        if (c < 32) continue;
        const Glyph& g = GetGlyph(c);
        width += (g.lowerRight.x - g.upperLeft.x) * static_cast<float>(tw);
        lineHeight = std::max(lineHeight, (g.lowerRight.y - g.upperLeft.y) * static_cast<float>(th));
    }
    height += lineHeight;
}

void DXFont::GetGlyphSize(int size[2], int code)
{
    int tw = 0;
    int th = 0;
    textureSize(tw, th);
    const Glyph& g = glyphFor(code);
    // The size is rounded back to texels from the normalised coordinates.
    size[0] = static_cast<int>(std::lround((g.lowerRight.x - g.upperLeft.x) * static_cast<float>(tw)));
    size[1] = static_cast<int>(std::lround((g.lowerRight.y - g.upperLeft.y) * static_cast<float>(th)));
}

bool DXFont::BuildLines(const std::string& text)
{
    lines_.clear();
    widestLine_ = 0;
    totalHeight_ = 0;
    size_t start = 0;
    for (;;)
    {
        const size_t end = text.find('\n', start);
        Line line;
        // The text is split at every '\n', so "ab\n" gives the lines "ab" and "".
        line.text = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (line.text.empty())
        {
            // An empty line still takes the height of the blank glyph.
            int blank[2] = {};
            GetGlyphSize(blank, 32);
            line.height = blank[1];
        }
        else
        {
            float w = 0.0f;
            float h = 0.0f;
            Measure(line.text, w, h);
            // Held to the pixel range: the block's sums stay in an int.
            line.width = static_cast<int32_t>(std::clamp(w, 0.0f, static_cast<float>(maxPixel)));
            line.height = static_cast<int32_t>(std::clamp(h, 0.0f, static_cast<float>(maxPixel)));
        }
        line.characters = static_cast<int32_t>(line.text.size());
        widestLine_ = std::max(widestLine_, line.width);
        // The total is capped at maxPixel, so a tall block cannot overflow the int.
        totalHeight_ = std::min(totalHeight_ + line.height, maxPixel);
        lines_.push_back(std::move(line));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    // At least one line is always pushed, so this returns true.
    return !lines_.empty();
}
} // namespace Graphics
