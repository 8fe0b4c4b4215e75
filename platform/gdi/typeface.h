// A scalable face found through fontconfig and opened at one pixel size: metrics and glyphs of the
// 256 code page 1251 bytes. Not thread-safe: callers hold the GDI lock.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform::gdi
{
struct FontRequest
{
    int height = 0;             // < 0 em height, > 0 cell height, 0 default cell
    int width = 0;              // average character width, 0 keeps proportions
    int weight = 400;           // 1 to 1000
    bool italic = false;
    bool underline = false;
    bool strikeOut = false;
    bool twoLevels = false;     // coverage 0 or 255 only
    unsigned pitchAndFamily = 0;
    std::string face;           // UTF-8; empty: by pitchAndFamily
};

// Pixels; positions below the baseline are positive.
struct FontMetrics
{
    int ascent = 0;
    int descent = 0;
    int internalLeading = 0;
    int externalLeading = 0;
    int aveCharWidth = 0;
    int maxCharWidth = 0;
    int weight = 400;
    bool italic = false;
    bool underline = false;
    bool strikeOut = false;
    bool fixedPitch = false;
    bool trueType = false;
    unsigned family = 0;        // the FF_ value asked for
    int underlineTop = 0;       // first row of the underline, below the baseline
    int underlineThickness = 1;
    int strikeOutTop = 0;       // first row of the strike-out line, below the baseline (negative)
    int strikeOutThickness = 1;
};

// Coverage 0 to 255 of one glyph; (left, top) is its first pixel relative to the pen on the baseline.
struct Glyph
{
    int advance = 0;
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    std::vector<uint8_t> coverage;  // width x height, rows top-down
};

class Typeface
{
public:
    // Null when no scalable face matches or the size is beyond 2048 pixels.
    static std::unique_ptr<Typeface> open(const FontRequest& request);
    ~Typeface();

    const FontMetrics& metrics() const { return metrics_; }
    // The glyph of a code page 1251 byte, rendered on first use and kept.
    const Glyph& glyph(unsigned char byte);

private:
    struct Face;
    Typeface() = default;

    std::unique_ptr<Face> face_;
    FontMetrics metrics_;
    std::array<std::unique_ptr<Glyph>, 256> glyphs_;
};
} // namespace platform::gdi
