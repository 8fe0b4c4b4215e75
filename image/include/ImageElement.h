// Element layouts of image arrays: the size of each element type and whether its blocks carry the
// 4-byte element count in front. These facts are part of the file formats.
#pragma once

#include "image/include/RelPointer.h"

#include <cstdint>
#include <type_traits>

namespace misc
{
struct ElementLayout
{
    uint32_t size;
    // The block begins with an int32 equal to the element count; the elements follow it.
    bool countWord;
};

// Declared per element type; a misc::RelArray of a type without one does not compile, so no
// element type gets a count word (or goes without one) by accident.
template <class T>
struct ImageElement;

template <class T>
constexpr bool hasCountWord = ImageElement<T>::layout.countWord;

// Links and plain values: 4 bytes or their own size, never a count word.
template <class U>
struct ImageElement<RelPointer<U>>
{
    static constexpr ElementLayout layout{4, false};
};
template <class U>
struct ImageElement<Packed<U>>
{
    static constexpr ElementLayout layout{sizeof(U), false};
};
template <>
struct ImageElement<int32_t>
{
    static constexpr ElementLayout layout{4, false};
};
template <>
struct ImageElement<uint32_t>
{
    static constexpr ElementLayout layout{4, false};
};
template <>
struct ImageElement<float>
{
    static constexpr ElementLayout layout{4, false};
};

// The element types of the image formats. The library that owns a record type attaches it to its
// entry with MISC_IMAGE_ELEMENT(Type, misc::layout::Name), which pins the size.
namespace layout
{
// Height-check marker file "pl2 ".
inline constexpr ElementLayout MarkerPosition{12, false};       // three floats, one per MarkerPoint

// Surface-parts image "sup2".
inline constexpr ElementLayout SurfacePartsLevel{16, true};     // SquareKey min, max, cells
inline constexpr ElementLayout SurfacePartsNamed{48, true};     // char name[32], min, max, cells
inline constexpr ElementLayout SurfacePartsCell{4, false};
inline constexpr ElementLayout SurfacePartsItem{72, false};     // SquarePart, int32
inline constexpr ElementLayout SurfacePartsLink{4, false};
inline constexpr ElementLayout SquarePart{68, false};

// The arrays of SquareGeometry.
inline constexpr ElementLayout GeometryTriangle{6, false};      // three 16-bit vertex indices
inline constexpr ElementLayout GeometryColour{4, false};
inline constexpr ElementLayout GeometryVector{12, false};       // vertices and normals
inline constexpr ElementLayout GeometryTexCoord{8, false};      // two floats
inline constexpr ElementLayout GeometryWord{4, false};          // the last array, uint32

// Surface materials.
inline constexpr ElementLayout SurfaceMaterial{72, true};
inline constexpr ElementLayout SurfaceMaterialTexture{36, false};

// Squares file.
inline constexpr ElementLayout SquaresLayer{536, true};         // array at root offset 28
inline constexpr ElementLayout SquaresHeightLevel{528, true};   // array at root offset 36
inline constexpr ElementLayout SquaresLink{4, false};           // default squares, layer cells
inline constexpr ElementLayout SquaresHeightValue{4, false};    // float
inline constexpr ElementLayout SquareTriangleInfo{12, false};   // three 32-bit fields

// Block file.
inline constexpr ElementLayout SurfaceBlockEntry{52, true};
inline constexpr ElementLayout BlockNameIndex{4, false};
inline constexpr ElementLayout BlockGeometry{80, true};         // SquareGeometry, parts array

// Road network "rn2 ".
inline constexpr ElementLayout Road{102, true};
inline constexpr ElementLayout CrossroadNode{80, true};
inline constexpr ElementLayout RoadSceneItem{88, false};        // array at root offset 48
inline constexpr ElementLayout RoadSquareCell{4, false};
inline constexpr ElementLayout RoadSquareEntry{48, true};       // link, two arrays
inline constexpr ElementLayout RoadSquareLink{4, false};
inline constexpr ElementLayout RoadSegment{88, false};
inline constexpr ElementLayout RoadRecord16{16, false};         // second array of a road
inline constexpr ElementLayout CrossroadElement{4, false};      // link to a road or a value
inline constexpr ElementLayout RoadMesh{12, false};             // key, material, geometry: road-file meshes

// Crossroad turns "crt ".
inline constexpr ElementLayout CrossroadTurn{12, false};
inline constexpr ElementLayout CrossroadTurnLink{4, false};

// Named meshes "lm  " and name templates.
inline constexpr ElementLayout NamedMesh{132, false};           // char name[128], link
inline constexpr ElementLayout TemplatePair{8, false};
inline constexpr ElementLayout NameTemplateEntry{224, false};   // only read, from files

// Scene image "bsf ".
inline constexpr ElementLayout SceneShapeName{32, false};       // char[32], root offset 36
inline constexpr ElementLayout SceneObjectLink{4, false};       // root offset 44
inline constexpr ElementLayout SceneImageEntry{28, true};       // root offset 56
inline constexpr ElementLayout SceneEntryLink{4, false};
inline constexpr ElementLayout QuadNodeChild{4, false};         // node offset 36
inline constexpr ElementLayout QuadNodeItem{8, false};          // node offset 44
} // namespace layout
} // namespace misc

// Attaches a record type to its layout entry; use at global namespace scope. The count word stands
// exactly where a type has a destructor (a record that clears arrays it holds), so the two must
// agree.
#define MISC_IMAGE_ELEMENT(Type, Layout)                                                              \
    template <>                                                                                       \
    struct misc::ImageElement<Type>                                                                   \
    {                                                                                                 \
        static constexpr ::misc::ElementLayout layout = Layout;                                       \
        static_assert(sizeof(Type) == Layout.size, "record size differs from its image layout");      \
        static_assert(Layout.countWord == !std::is_trivially_destructible_v<Type>,                    \
                      "a count word goes with a destructor, and only with one");                     \
    }
