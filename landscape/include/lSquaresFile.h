// The SURFACE squares file: per layer a grid of terrain squares, and a pyramid of maximum heights.
#pragma once

#include "image/include/ImageArena.h"
#include "image/include/MappedFile.h"
#include "image/include/RelArray.h"
#include "landscape/include/lSquare.h"
#include "platform/win32/types.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

struct lSquaresFile;

// One layer: a cell per key of its range (x-major), null for a square the layer lacks.
struct lSquareLayer
{
    int32_t layer = 0;
    int32_t level = 0;
    SquareKey min;
    SquareKey max;
    misc::RelArray<misc::RelPointer<Square>> cells;
    char reserved[512] = {};

    lSquareLayer() = default;
    ~lSquareLayer() { cells.clear(); }
    lSquareLayer(const lSquareLayer&) = delete;
    lSquareLayer& operator=(const lSquareLayer&) = delete;

    // Stores number, level and the root's range at the level, and creates the cells.
    void init(const lSquaresFile& root, int32_t layerNumber, misc::ImageArena& arena);
    // Address of the cell of a key, null outside the range.
    misc::RelPointer<Square>* cell(SquareKey key);
    const misc::RelPointer<Square>* cell(SquareKey key) const;
};
static_assert(sizeof(lSquareLayer) == 536);
static_assert(offsetof(lSquareLayer, min) == 8 && offsetof(lSquareLayer, max) == 12);
static_assert(offsetof(lSquareLayer, cells) == 16);

// One level of the height pyramid: the highest terrain point per square of the level.
struct lHeightLevel
{
    SquareKey min;
    SquareKey max;
    misc::RelArray<float> heights;
    char reserved[512] = {};

    lHeightLevel() = default;
    ~lHeightLevel() { heights.clear(); }
    lHeightLevel(const lHeightLevel&) = delete;
    lHeightLevel& operator=(const lHeightLevel&) = delete;

    // Stores the root's range at the level and creates the values (0.0) when they do not exist.
    void init(const lSquaresFile& root, int32_t level, misc::ImageArena& arena);
    misc::Packed<float>* value(SquareKey key);
    const misc::Packed<float>* value(SquareKey key) const;
};
static_assert(sizeof(lHeightLevel) == 528);
static_assert(offsetof(lHeightLevel, heights) == 8);

MISC_IMAGE_ELEMENT(lSquareLayer, misc::layout::SquaresLayer);
MISC_IMAGE_ELEMENT(lHeightLevel, misc::layout::SquaresHeightLevel);

// The root of the squares file, at offset 0.
struct lSquaresFile
{
    static constexpr int32_t currentVersion = 1;

    int32_t version = currentVersion;
    int32_t minX = 0;
    int32_t maxX = 0;
    int32_t minZ = 0;
    int32_t maxZ = 0;
    misc::RelArray<misc::RelPointer<Square>> defaultSquares;
    misc::RelArray<lSquareLayer> layers;
    misc::RelArray<lHeightLevel> heightLevels;
    char reserved[4096] = {};

    lSquaresFile() = default;
    lSquaresFile(const lSquaresFile&) = delete;
    lSquaresFile& operator=(const lSquaresFile&) = delete;

    // Maps the file read-only through `file` and stores its last-write time. Null when the file
    // cannot be opened or its version is not 1. Every record is checked against the file's size
    // before use: a damaged file raises misc::error naming the file.
    static lSquaresFile* open(const char* fileName, misc::MappedFile& file, FILETIME& writeTime);

    // Range of layer 0 ((0, 0) without layers).
    SquareKey getMinKey() const;
    SquareKey getMaxKey() const;
    // The layer's square of a key; outside the layer's range the default square of its level.
    const Square* findSquare(SquareKey key, unsigned layer) const;
    // The default square of the layer's level, which stands for every key outside the layer's
    // range and for points beyond every key; null when the file has none.
    const Square* defaultSquare(unsigned layer) const;
    // Highest terrain point of the level's square; 0.0 outside the pyramid.
    float getMaxHeight(SquareKey key, int level) const;
    // Whether the box touches a part of type "Sea" or "Lake" of a layer-0 square.
    bool boxTouchesSeaOrLake(const Box3& box) const;

    // The widest level-0 key range a file holds, the maximum exclusive: a layer's exclusive
    // maximum is a key, so 32766 is the last level-0 key.
    static constexpr int32_t keysFrom = INT16_MIN, keysTo = INT16_MAX;
    // Whether a file can hold the level-0 key range [minX, maxX) by [minZ, maxZ): it lies within
    // the widest, and so does every level's range derived from it. The reader refuses a root, a
    // layer or a height level whose range is none such.
    static bool holdsRange(int64_t minX, int64_t maxX, int64_t minZ, int64_t maxZ);
    // Whether a layer of the level can hold the key: it lies in that level's range of the widest
    // range. The builder takes no square beyond.
    static bool holdsKey(SquareKey key, int level);
    // The layers a file can hold: their count is an int32 and their array must lie within an
    // image's 31-bit offsets.
    static constexpr int32_t layersTo = static_cast<int32_t>((INT32_MAX - 4) / sizeof(lSquareLayer));
    static bool holdsLayer(int32_t layer) { return layer >= 0 && layer < layersTo; }

    // Builder side.
    // A copy of the input in the arena, or an equal square already written; null (with the
    // message and "\n" appended to `errors`) when the copy fails.
    static Square* addSquare(const Square& input, std::vector<Square*>& written, const SurfaceMaterialMap& materials,
                             misc::ImageArena& arena, std::string& errors);
    // Height levels 0 to count, fed by layer 0 (level 0) and layer 2 (level 1) and by the level below.
    void buildHeightLevels(int count, misc::ImageArena& arena);
};
static_assert(sizeof(lSquaresFile) == 4140);
static_assert(offsetof(lSquaresFile, defaultSquares) == 20);
static_assert(offsetof(lSquaresFile, layers) == 28);
static_assert(offsetof(lSquaresFile, heightLevels) == 36);
static_assert(offsetof(lSquaresFile, reserved) == 44);

// Last-write time of a file; zero time and false when it cannot be opened.
bool getFileWriteTime(const char* fileName, FILETIME& writeTime);

// Key of the builder's input squares.
struct lSquareInputKey
{
    SquareKey key;
    int32_t layer = 0;
    int32_t level = 0;
    bool operator<(const lSquareInputKey& o) const;
};

// Writes a squares file from ready squares, merged over the older file `oldFileName` (which may
// not exist): input squares replace old ones key by key. Squares refused (a key outside what a
// file holds, a level that is not its layer's, a layer that is none or past what a file holds,
// records the reader would refuse) or that fail to copy are reported in `errors` (one line each,
// naming the key) and
// `failedKeys`, and then no file is written. A default square the reader would refuse, or an
// image too large for the arena, raises misc::error and writes nothing.
void buildSquaresFile(const char* fileName, const char* oldFileName, const std::map<lSquareInputKey, const Square*>& input,
                      const Square* defaultLevel0, const Square* defaultLevel1, std::string& errors,
                      std::set<SquareKey>& failedKeys);
