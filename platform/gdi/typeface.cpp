// Faces through fontconfig, glyphs through FreeType.
#include "platform/gdi/typeface.h"

#include "platform/win32/codepage.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SYNTHESIS_H
#include FT_TRUETYPE_TABLES_H
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace platform::gdi
{
namespace
{
constexpr int kDefaultCell = 16;
constexpr int kMaxPixels = 2048;

// FreeType is initialised once, on the first call. If initialisation fails, the static keeps the
// null and later calls never retry, so open() refuses every request from then on.
FT_Library library()
{
    static FT_Library lib = [] {
        FT_Library l = nullptr;
        return FT_Init_FreeType(&l) == 0 ? l : nullptr;
    }();
    return lib;
}

// Fontconfig's current configuration, freed at exit so that leak checks see a clean process.
FcConfig* fontConfig()
{
    static FcConfig* config = [] {
        if (!FcInit()) return static_cast<FcConfig*>(nullptr);
        std::atexit(FcFini);
        return FcConfigGetCurrent();
    }();
    return config;
}

// When the low two bits equal 1, the result is monospace whatever the family nibble says.
// Otherwise the high nibble picks the name: 0x12 gives serif, and 0x00 or any unlisted nibble
// gives sans-serif.
const char* genericFamily(unsigned pitchAndFamily)
{
    if ((pitchAndFamily & 0x3) == 1) return "monospace";
    switch (pitchAndFamily & 0xF0)
    {
    case 0x10: return "serif";
    case 0x30: return "monospace";
    case 0x40: return "cursive";
    case 0x50: return "fantasy";
    default: return "sans-serif";
    }
}

// Holds what fontconfig chose: the file and face index to open, plus the face's own weight (on the
// OpenType scale) and slant. open() compares these with the request to decide whether to
// synthesise bold or oblique.
struct Match
{
    std::string file;
    int index = 0;
    int weight = 400;  // OpenType scale
    bool italic = false;
};

// The requested family goes in before the generic one, so fontconfig prefers the named face and
// falls back to the generic family. Returns false when there is no configuration, no match, or the
// match names no file.
bool matchFont(const FontRequest& r, Match& out)
{
    FcConfig* config = fontConfig();
    if (!config) return false;
    FcPattern* p = FcPatternCreate();
    if (!p) return false;
    if (!r.face.empty()) FcPatternAddString(p, FC_FAMILY, reinterpret_cast<const FcChar8*>(r.face.c_str()));
    FcPatternAddString(p, FC_FAMILY, reinterpret_cast<const FcChar8*>(genericFamily(r.pitchAndFamily)));
    FcPatternAddDouble(p, FC_WEIGHT, FcWeightFromOpenTypeDouble(r.weight));
    FcPatternAddInteger(p, FC_SLANT, r.italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcPatternAddBool(p, FC_SCALABLE, FcTrue);
    if ((r.pitchAndFamily & 0x3) == 1) FcPatternAddInteger(p, FC_SPACING, FC_MONO);
    // Substitution must run before FcFontMatch so that configured aliases and default values are
    // filled into the pattern. Without them the match has little to go on.
    FcConfigSubstitute(config, p, FcMatchPattern);
    FcDefaultSubstitute(p);
    FcResult result = FcResultNoMatch;
    FcPattern* m = FcFontMatch(config, p, &result);
    // The query pattern is no longer needed. The strings read from `m` belong to `m`, so the file
    // path is copied below before `m` is destroyed.
    FcPatternDestroy(p);
    if (!m) return false;

    bool ok = false;
    FcChar8* file = nullptr;
    if (FcPatternGetString(m, FC_FILE, 0, &file) == FcResultMatch && file)
    {
        ok = true;
        out.file = reinterpret_cast<const char*>(file);
        if (FcPatternGetInteger(m, FC_INDEX, 0, &out.index) != FcResultMatch) out.index = 0;
        double weight = FC_WEIGHT_REGULAR;
        int iweight = 0;
        // The weight may be stored as an integer or as a double. The integer is tried first, then
        // the double. If neither is present, the fontconfig regular weight stands.
        if (FcPatternGetInteger(m, FC_WEIGHT, 0, &iweight) == FcResultMatch)
            weight = iweight;
        else
            FcPatternGetDouble(m, FC_WEIGHT, 0, &weight);
        out.weight = static_cast<int>(std::lround(FcWeightToOpenTypeDouble(weight)));
        int slant = FC_SLANT_ROMAN;
        // A missing slant leaves roman. Any other slant, oblique included, counts as italic.
        FcPatternGetInteger(m, FC_SLANT, 0, &slant);
        out.italic = slant != FC_SLANT_ROMAN;
    }
    FcPatternDestroy(m);
    return ok;
}

// Rounds 26.6 fixed point to whole pixels, with halves going up: 96 (1.5 px) gives 2, and 95 gives
// 1.
int round26(FT_Pos v)
{
    return static_cast<int>((v + 32) >> 6);
}
} // namespace

// Owns the FreeType face and closes it on destruction. open() sets the load flags and render mode
// from twoLevels, and the synthesis flags that glyph() applies to every glyph.
struct Typeface::Face
{
    FT_Face face = nullptr;
    FT_Int32 loadFlags = FT_LOAD_DEFAULT;
    FT_Render_Mode renderMode = FT_RENDER_MODE_NORMAL;
    bool embolden = false;
    bool oblique = false;

    ~Face()
    {
        if (face) FT_Done_Face(face);
    }
};

// Defined here because Face is complete only in this file, and the unique_ptr needs the complete
// type to delete it.
Typeface::~Typeface() = default;

std::unique_ptr<Typeface> Typeface::open(const FontRequest& r)
{
    // Compared before any negation: the lowest int has no positive counterpart.
    if (r.height < -kMaxPixels || r.height > kMaxPixels || r.width < -kMaxPixels || r.width > kMaxPixels)
        return nullptr;
    FT_Library lib = library();
    Match match;
    if (!lib || !matchFont(r, match)) return nullptr;

    // The constructor is private, so make_unique cannot reach it. Any early return from here on
    // destroys `t`, and with it any FreeType face already opened.
    std::unique_ptr<Typeface> t(new Typeface);
    t->face_ = std::make_unique<Face>();
    Face& f = *t->face_;
    if (FT_New_Face(lib, match.file.c_str(), match.index, &f.face) != 0) return nullptr;
    FT_Face face = f.face;
    // units_per_EM is a divisor below. The Unicode charmap is needed because glyph() maps each
    // byte to Unicode before looking it up.
    if (!FT_IS_SCALABLE(face) || face->units_per_EM == 0 || FT_Select_Charmap(face, FT_ENCODING_UNICODE) != 0)
        return nullptr;

    // Cell metrics from the OS/2 table's Windows ascent and descent, as the platform measures them.
    const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    // The face's ascender and descender are the first choice. They are replaced by the OS/2
    // Windows values when that table is present (FreeType marks a missing one with version 0xFFFF)
    // and the values are nonzero. The bounding box is the last resort, and a non-positive sum
    // fails because it divides.
    const double upem = face->units_per_EM;
    double asc = face->ascender;
    double desc = -face->descender;
    if (os2 && os2->version != 0xFFFF && os2->usWinAscent + os2->usWinDescent > 0)
    {
        asc = os2->usWinAscent;
        desc = os2->usWinDescent;
    }
    if (asc + desc <= 0)
    {
        asc = face->bbox.yMax;
        desc = -face->bbox.yMin;
    }
    if (asc + desc <= 0) return nullptr;

    // A positive height is the cell height, so the em is scaled down from it. With cell 16, upem
    // 2048 and asc+desc 2400: 16*2048/2400 = 13.65, giving ppem 14. A negative height gives the em
    // directly: -12 gives ppem 12. The range check above makes the negation exact.
    const int cell = r.height > 0 ? r.height : r.height == 0 ? kDefaultCell : 0;
    const int ppem = cell > 0 ? std::max(1, static_cast<int>(std::lround(cell * upem / (asc + desc)))) : -r.height;
    int xppem = ppem;
    // The horizontal em is chosen so that the average width matches the request. With width 8,
    // xAvgCharWidth 1000 and upem 2048: 8*2048/1000 = 16.38, giving xppem 16. Without an OS/2
    // average, half an em is assumed.
    if (r.width != 0)
    {
        double average = os2 && os2->version != 0xFFFF && os2->xAvgCharWidth > 0 ? os2->xAvgCharWidth : upem / 2;
        xppem = std::clamp(static_cast<int>(std::lround(std::abs(r.width) * upem / average)), 1, kMaxPixels);
    }
    if (FT_Set_Pixel_Sizes(face, static_cast<FT_UInt>(xppem), static_cast<FT_UInt>(ppem)) != 0) return nullptr;

    // Two-level rendering uses mono hinting and mono bitmaps, so glyph() turns every pixel into 0
    // or 255.
    f.loadFlags = FT_LOAD_DEFAULT | (r.twoLevels ? FT_LOAD_TARGET_MONO : FT_LOAD_TARGET_NORMAL);
    f.renderMode = r.twoLevels ? FT_RENDER_MODE_MONO : FT_RENDER_MODE_NORMAL;
    // Bold is synthesised only when at least 600 is asked for and the matched face is lighter than
    // 600. Oblique is synthesised only when italic is asked for and the face is upright.
    f.embolden = r.weight >= 600 && match.weight < 600;
    f.oblique = r.italic && !match.italic;

    const double yscale = ppem / upem;
    const double xscale = xppem / upem;
    FontMetrics& m = t->metrics_;
    m.ascent = static_cast<int>(std::lround(asc * yscale));
    // With a known cell, the descent takes whatever the rounded ascent leaves, so the two sum
    // exactly to the cell. With cell 16, asc 1900, ppem 14, upem 2048: ascent = round(12.99) = 13,
    // descent 3, and internal leading 16 - 14 = 2.
    m.descent = cell > 0 ? cell - m.ascent : static_cast<int>(std::lround(desc * yscale));
    const int height = m.ascent + m.descent;
    m.internalLeading = std::max(0, height - ppem);
    // The face's line spacing beyond the cell, never below zero.
    m.externalLeading = std::max(0, static_cast<int>(std::lround(face->height * yscale)) - height);
    m.aveCharWidth = os2 && os2->version != 0xFFFF && os2->xAvgCharWidth > 0
                         ? static_cast<int>(std::lround(os2->xAvgCharWidth * xscale))
                         : std::max(1, xppem / 2);
    m.maxCharWidth = static_cast<int>(std::lround(face->max_advance_width * xscale));
    m.weight = f.embolden ? r.weight : match.weight;
    m.italic = r.italic || match.italic;
    m.underline = r.underline;
    m.strikeOut = r.strikeOut;
    m.fixedPitch = FT_IS_FIXED_WIDTH(face);
    m.trueType = FT_IS_SFNT(face);
    // This is the family nibble as requested, not as the matched face declares it.
    m.family = r.pitchAndFamily & 0xF0;

    // Lines stay inside the cell, so that the extent holds everything drawn.
    m.underlineThickness = std::max(1, static_cast<int>(std::lround(face->underline_thickness * yscale)));
    // FreeType's underline position is negative below the baseline, so negating it gives rows
    // below the baseline. The line is moved up by half its thickness, kept at row 1 or lower, and
    // then limited so its last row stays within the descent: with descent 3 and thickness 1, it
    // starts at row 2 at most.
    m.underlineTop = std::max(1, static_cast<int>(std::lround(-face->underline_position * yscale)) -
                                     m.underlineThickness / 2);
    m.underlineTop = std::max(0, std::min(m.underlineTop, m.descent - m.underlineThickness));
    if (os2 && os2->version != 0xFFFF && os2->yStrikeoutSize > 0)
    {
        m.strikeOutThickness = std::max(1, static_cast<int>(std::lround(os2->yStrikeoutSize * yscale)));
        // OS/2 measures the strike-out position upward from the baseline. The sign flip fits the
        // below-positive convention of these metrics. The fallback puts the line a third of the
        // ascent above the baseline.
        m.strikeOutTop = -static_cast<int>(std::lround(os2->yStrikeoutPosition * yscale));
    }
    else
    {
        m.strikeOutThickness = m.underlineThickness;
        m.strikeOutTop = -m.ascent / 3;
    }
    // A glyph widened by emboldening can be wider than the face's largest advance, so the maximum
    // grows with it.
    if (f.embolden) m.maxCharWidth += std::max(1, ppem / 24);
    return t;
}

const Glyph& Typeface::glyph(unsigned char byte)
{
    // A filled slot means the byte was already tried. A glyph whose load or render failed stays as
    // it was left, with no coverage, and is not retried.
    std::unique_ptr<Glyph>& slot = glyphs_[byte];
    if (slot) return *slot;
    slot = std::make_unique<Glyph>();
    Glyph& g = *slot;
    FT_Face face = face_->face;
    // A character the face lacks gets FreeType's index 0, and that glyph is drawn instead.
    FT_UInt index = FT_Get_Char_Index(face, platform::cp1251ToUnicode(byte));
    if (FT_Load_Glyph(face, index, face_->loadFlags) != 0) return g;
    FT_GlyphSlot gs = face->glyph;
    if (face_->oblique) FT_GlyphSlot_Oblique(gs);
    if (face_->embolden) FT_GlyphSlot_Embolden(gs);
    // The advance is read after the synthesis calls have changed the slot.
    g.advance = round26(gs->advance.x);
    if (FT_Render_Glyph(gs, face_->renderMode) != 0) return g;

    const FT_Bitmap& bm = gs->bitmap;
    // Only gray and mono bitmaps are copied. Any other mode keeps the advance but has no coverage.
    if (bm.pixel_mode != FT_PIXEL_MODE_GRAY && bm.pixel_mode != FT_PIXEL_MODE_MONO) return g;
    // Rows outside the cell are dropped, and a glyph whose ink reaches left of its origin or past its
    // advance gets a cell wide enough to hold it: whatever is drawn lies inside the measured extent,
    // so a glyph copied out by its extent keeps all of its ink.
    const int top = std::max(-gs->bitmap_top, -metrics_.ascent);
    const int bottom = std::min(-gs->bitmap_top + static_cast<int>(bm.rows), metrics_.descent);
    if (bm.width == 0 || top >= bottom) return g;
    g.width = static_cast<int>(bm.width);
    g.height = bottom - top;
    g.top = top;
    g.coverage.assign(static_cast<size_t>(g.width) * g.height, 0);
    const int pitch = std::abs(bm.pitch);
    // The largest gray value is scaled to 255. A 256-level bitmap is copied as is.
    const int grays = bm.num_grays > 1 ? bm.num_grays - 1 : 255;
    int inkLeft = g.width, inkRight = 0;
    for (int y = 0; y < g.height; ++y)
    {
        const int source = y + top + gs->bitmap_top;
        // A negative pitch means the rows are stored bottom-up, so the source row index is
        // flipped.
        const unsigned char* row =
            bm.buffer + static_cast<ptrdiff_t>(bm.pitch >= 0 ? source : static_cast<int>(bm.rows) - 1 - source) * pitch;
        uint8_t* out = &g.coverage[static_cast<size_t>(y) * g.width];
        for (int x = 0; x < g.width; ++x)
        {
            if (bm.pixel_mode == FT_PIXEL_MODE_MONO)
                out[x] = (row[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
            else
                out[x] = static_cast<uint8_t>(grays == 255 ? row[x] : row[x] * 255 / grays);
            if (out[x])
            {
                inkLeft = std::min(inkLeft, x);
                inkRight = std::max(inkRight, x + 1);
            }
        }
    }
    // A glyph with no ink keeps left 0, its advance, and an all-zero coverage.
    if (inkLeft >= inkRight) return g;
    // Ink left of the pen shifts the glyph right and widens the advance by the same amount. With
    // bitmap_left -2 and inkLeft 0, the shift is 2, so left becomes 0 and advance 10 becomes 12.
    // The advance also reaches past the last ink column: with left 1 and inkRight 12, advance 10
    // becomes 13.
    const int shift = std::max(0, -(gs->bitmap_left + inkLeft));
    g.left = gs->bitmap_left + shift;
    g.advance = std::max(g.advance + shift, g.left + inkRight);
    return g;
}
} // namespace platform::gdi
