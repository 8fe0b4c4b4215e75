// The element layout of every array of the image formats: element size and count word, checked on
// the bytes an arena places.
#include "image/include/ImageArena.h"
#include "image/include/ImageElement.h"
#include "image/include/RelArray.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace
{
// A record of N bytes. Records that hold arrays clear them when destroyed, as the real ones do, so
// they have a destructor and their blocks a count word.
template <int Id, size_t N, bool HoldsArrays>
struct StandIn;
// With no arrays held, the record is a bare byte array, so its size is exactly N and no destructor
// exists to call for a count word.
template <int Id, size_t N>
struct StandIn<Id, N, false>
{
    unsigned char bytes[N];
};
template <int Id, size_t N>
struct StandIn<Id, N, true>
{
    // The held array header takes 8 bytes, as the empty-array test shows, so `N - 8` more bytes
    // keep the record at N in total. Every catalogued layout with a count word here has a size of
    // at least 16.
    misc::RelArray<misc::Packed<int32_t>> held;
    unsigned char bytes[N - 8];
};

// Filled by `probe` and compared with the catalogued size and count-word flag, so the real
// placement and the catalogue must agree.
struct Probe
{
    int64_t growth;        // arena bytes taken by an array of three
    int64_t firstOffset;   // first element from the block's start
    int32_t word;          // the int32 in front of the elements when there is one
};

// The block is placed at an odd offset, as an image of alignment 1 may place it, and every element
// is copied out and back through the array's own access (UBSan reports a misaligned one).
template <class T>
Probe probe()
{
    // With alignment 1 the arena rounds nothing, so the single pad byte taken below really leaves
    // the element block at an odd offset.
    misc::ImageArena arena(1);
    arena.open("", 1048576);
    // The header goes first at offset 0 and takes 8 bytes. The elements therefore land after it
    // and the pad byte, at offset 9.
    auto* array = new (arena) misc::RelArray<T>;
    int32_t pad = 0;
    // One byte bumps the next allocation to offset 9. `pad` receives its offset and is not used
    // again.
    arena.allocOffset(1, pad);
    int32_t start = arena.used();
    array->create(3, arena);
    // Growth is what `create` took from the arena. The first offset is 4 when a count word
    // precedes the elements, else 0. For SurfacePartsLevel (16 bytes, with a count word), used
    // goes from 9 to 61: growth 52 = 3 * 16 + 4, and the first offset is 4.
    Probe p{arena.used() - start, reinterpret_cast<char*>(array->begin()) - static_cast<char*>(arena.pointerAt(start)), 0};
    // At offset 9 the count word is misaligned, so it is copied out with memcpy rather than read
    // as an int32.
    if (p.firstOffset == 4) std::memcpy(&p.word, static_cast<char*>(arena.pointerAt(start)), 4);
    for (int32_t i = 0; i < array->size(); ++i)
    {
        // Reading and writing back each element through `operator[]` exercises the array's own
        // accessor at an odd address, where UBSan would flag a misaligned typed access.
        auto element = (*array)[i];
        (*array)[i] = element;
    }
    return p;
}

// `CellTarget` is only declared, which is enough for a link type. `Cell` serves as the element of
// every catalogued array of links, all of which have size 4.
struct CellTarget;
using Cell = misc::RelPointer<CellTarget>;
} // namespace

// Defines Name as a StandIn whose size and array-holding follow the catalogued Layout, then
// registers it as an image element with that same layout. The distinct Id keeps types with equal
// size and flag distinct.
#define STAND_IN(Name, Id, Layout)                                            \
    using Name = StandIn<Id, (Layout).size, (Layout).countWord>;            \
    MISC_IMAGE_ELEMENT(Name, Layout)

STAND_IN(MarkerPosition, 1, misc::layout::MarkerPosition);
STAND_IN(SurfacePartsLevel, 2, misc::layout::SurfacePartsLevel);
STAND_IN(SurfacePartsNamed, 3, misc::layout::SurfacePartsNamed);
STAND_IN(SurfacePartsCell, 4, misc::layout::SurfacePartsCell);
STAND_IN(SurfacePartsItem, 5, misc::layout::SurfacePartsItem);
STAND_IN(SquarePart, 6, misc::layout::SquarePart);
STAND_IN(GeometryTriangle, 7, misc::layout::GeometryTriangle);
STAND_IN(GeometryVector, 8, misc::layout::GeometryVector);
STAND_IN(GeometryTexCoord, 9, misc::layout::GeometryTexCoord);
STAND_IN(SurfaceMaterial, 10, misc::layout::SurfaceMaterial);
STAND_IN(SurfaceMaterialTexture, 11, misc::layout::SurfaceMaterialTexture);
STAND_IN(SquaresLayer, 12, misc::layout::SquaresLayer);
STAND_IN(SquaresHeightLevel, 13, misc::layout::SquaresHeightLevel);
STAND_IN(SquareTriangleInfo, 14, misc::layout::SquareTriangleInfo);
STAND_IN(SurfaceBlockEntry, 15, misc::layout::SurfaceBlockEntry);
STAND_IN(BlockGeometry, 16, misc::layout::BlockGeometry);
STAND_IN(Road, 17, misc::layout::Road);
STAND_IN(CrossroadNode, 18, misc::layout::CrossroadNode);
STAND_IN(RoadSceneItem, 19, misc::layout::RoadSceneItem);
STAND_IN(RoadSquareEntry, 20, misc::layout::RoadSquareEntry);
STAND_IN(RoadSegment, 21, misc::layout::RoadSegment);
STAND_IN(RoadRecord16, 22, misc::layout::RoadRecord16);
STAND_IN(CrossroadTurn, 23, misc::layout::CrossroadTurn);
STAND_IN(NamedMesh, 24, misc::layout::NamedMesh);
STAND_IN(TemplatePair, 25, misc::layout::TemplatePair);
STAND_IN(SceneShapeName, 26, misc::layout::SceneShapeName);
STAND_IN(SceneImageEntry, 27, misc::layout::SceneImageEntry);
STAND_IN(QuadNodeItem, 28, misc::layout::QuadNodeItem);
STAND_IN(NameTemplateEntry, 29, misc::layout::NameTemplateEntry);
STAND_IN(RoadMesh, 30, misc::layout::RoadMesh);

// Each catalogued layout is checked twice: against the expected numbers in the table, and against
// what placing three elements in an arena actually produces. Rows whose element is a plain number
// or `Cell` check built-in types rather than a StandIn.
TEST(ImageLayouts, EveryContainerInstanceHasItsSizeAndCountWord)
{
    struct Case
    {
        // Label shown by SCOPED_TRACE so a failing row can be told apart.
        const char* array;
        misc::ElementLayout catalogued;
        uint32_t size;
        bool countWord;
        // Probe instantiation for the row's element type, run once per row.
        Probe (*place)();
    } cases[] = {
        {"pl2 positions of a MarkerPoint", misc::layout::MarkerPosition, 12, false, probe<MarkerPosition>},
        {"sup2 levels", misc::layout::SurfacePartsLevel, 16, true, probe<SurfacePartsLevel>},
        {"sup2 named parts", misc::layout::SurfacePartsNamed, 48, true, probe<SurfacePartsNamed>},
        {"sup2 cells", misc::layout::SurfacePartsCell, 4, false, probe<SurfacePartsCell>},
        {"sup2 part items", misc::layout::SurfacePartsItem, 72, false, probe<SurfacePartsItem>},
        {"sup2 part links", misc::layout::SurfacePartsLink, 4, false, probe<Cell>},
        {"sup2 parts", misc::layout::SquarePart, 68, false, probe<SquarePart>},
        {"geometry triangles", misc::layout::GeometryTriangle, 6, false, probe<GeometryTriangle>},
        {"geometry colours", misc::layout::GeometryColour, 4, false, probe<uint32_t>},
        {"geometry vertices and normals", misc::layout::GeometryVector, 12, false, probe<GeometryVector>},
        {"geometry texture coordinates", misc::layout::GeometryTexCoord, 8, false, probe<GeometryTexCoord>},
        {"geometry last array", misc::layout::GeometryWord, 4, false, probe<uint32_t>},
        {"block-file materials", misc::layout::SurfaceMaterial, 72, true, probe<SurfaceMaterial>},
        {"textures of a material", misc::layout::SurfaceMaterialTexture, 36, false, probe<SurfaceMaterialTexture>},
        {"squares layers (root 28)", misc::layout::SquaresLayer, 536, true, probe<SquaresLayer>},
        {"squares height levels (root 36)", misc::layout::SquaresHeightLevel, 528, true, probe<SquaresHeightLevel>},
        {"squares default squares and cells", misc::layout::SquaresLink, 4, false, probe<Cell>},
        {"squares height values", misc::layout::SquaresHeightValue, 4, false, probe<float>},
        {"squares parts of a square", misc::layout::SquarePart, 68, false, probe<SquarePart>},
        {"squares per-triangle records", misc::layout::SquareTriangleInfo, 12, false, probe<SquareTriangleInfo>},
        {"block entries (root 4)", misc::layout::SurfaceBlockEntry, 52, true, probe<SurfaceBlockEntry>},
        {"block materials (root 12)", misc::layout::SurfaceMaterial, 72, true, probe<SurfaceMaterial>},
        {"block name index (root 20)", misc::layout::BlockNameIndex, 4, false, probe<int32_t>},
        {"block geometry records", misc::layout::BlockGeometry, 80, true, probe<BlockGeometry>},
        {"rn2 roads (root 24)", misc::layout::Road, 102, true, probe<Road>},
        {"rn2 crossroads (root 32)", misc::layout::CrossroadNode, 80, true, probe<CrossroadNode>},
        {"rn2 records at root 48", misc::layout::RoadSceneItem, 88, false, probe<RoadSceneItem>},
        {"rn2 square cells", misc::layout::RoadSquareCell, 4, false, probe<Cell>},
        {"rn2 first array of a square", misc::layout::RoadSquareEntry, 48, true, probe<RoadSquareEntry>},
        {"rn2 second array of a square", misc::layout::RoadSquareLink, 4, false, probe<Cell>},
        {"rn2 segments of a road", misc::layout::RoadSegment, 88, false, probe<RoadSegment>},
        {"rn2 second array of a road", misc::layout::RoadRecord16, 16, false, probe<RoadRecord16>},
        {"rn2 crossroad arrays", misc::layout::CrossroadElement, 4, false, probe<Cell>},
        {"road-file render meshes", misc::layout::RoadMesh, 12, false, probe<RoadMesh>},
        {"crt turns", misc::layout::CrossroadTurn, 12, false, probe<CrossroadTurn>},
        {"crt links", misc::layout::CrossroadTurnLink, 4, false, probe<Cell>},
        {"lm entries", misc::layout::NamedMesh, 132, false, probe<NamedMesh>},
        {"template pairs", misc::layout::TemplatePair, 8, false, probe<TemplatePair>},
        {"name-template entries", misc::layout::NameTemplateEntry, 224, false, probe<NameTemplateEntry>},
        {"bsf shape names (root 36)", misc::layout::SceneShapeName, 32, false, probe<SceneShapeName>},
        {"bsf object links (root 44)", misc::layout::SceneObjectLink, 4, false, probe<Cell>},
        {"bsf link entries (root 56)", misc::layout::SceneImageEntry, 28, true, probe<SceneImageEntry>},
        {"bsf links of an entry", misc::layout::SceneEntryLink, 4, false, probe<Cell>},
        {"bsf children of a node (node 36)", misc::layout::QuadNodeChild, 4, false, probe<Cell>},
        {"bsf items of a node (node 44)", misc::layout::QuadNodeItem, 8, false, probe<QuadNodeItem>},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.array);
        // Guards the catalogue itself, so an edited layout entry fails here even if placement
        // would still match it.
        EXPECT_EQ(c.catalogued.size, c.size);
        EXPECT_EQ(c.catalogued.countWord, c.countWord);
        Probe p = c.place();
        // Three elements plus a 4-byte count word when present. For example, Road gives 3 * 102 +
        // 4 = 310 and GeometryTriangle gives 3 * 6 = 18.
        EXPECT_EQ(p.growth, 3 * int64_t{c.size} + (c.countWord ? 4 : 0));
        EXPECT_EQ(p.firstOffset, c.countWord ? 4 : 0);
        if (c.countWord)
        {
            // The count word duplicates the element count, which is 3 in every probe.
            EXPECT_EQ(p.word, 3);
        }
    }
}

// An empty array still takes its 8-byte header, but `create(0)` adds no block and no count word,
// and both header words stay zero.
TEST(ImageLayouts, AnEmptyArrayIsTwoZeroWordsAndTakesNoRoom)
{
    misc::ImageArena arena(1);
    arena.open("", 1048576);
    auto* entries = new (arena) misc::RelArray<SceneImageEntry>;
    entries->create(0, arena);
    EXPECT_EQ(arena.used(), 8);
    const unsigned char* bytes = static_cast<const unsigned char*>(arena.pointerAt(0));
    // Both header words, count and storage link, are zero; every byte of the 8 is checked, not
    // just the count.
    EXPECT_EQ(std::count(bytes, bytes + 8, 0), 8);
}
