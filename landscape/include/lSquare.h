// Terrain square records (meshes, parts, materials, links, borders) and their triangle queries.
#pragma once

#include "image/include/ImageArena.h"
#include "image/include/ImageElement.h"
#include "image/include/RelArray.h"
#include "image/include/RelPointer.h"
#include "image/include/error.h"
#include "landscape/include/lGrid.h"
#include "math/Box3.h"
#include "math/SquareGrid.h"
#include "math/Vector3.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

namespace landscape
{
// A fault of mesh data, at the place where it was found.
class surface_error : public misc::error
{
public:
    surface_error(const Vector3& where, const char* format, ...) __attribute__((format(printf, 3, 4)));
    Vector3 point;
};
} // namespace landscape

// One line of a centre-line mesh: two vertex indices.
struct IndexEdge
{
    int16_t a = 0;
    int16_t b = 0;
    IndexEdge() = default;
    IndexEdge(int16_t a_, int16_t b_) : a(a_), b(b_) {}
};
static_assert(sizeof(IndexEdge) == 4);

// One texture coordinate pair.
struct TexCoord
{
    float u = 0.0f;
    float v = 0.0f;
};
static_assert(sizeof(TexCoord) == 8);

// Element layouts of the geometry arrays.
namespace landscape::layout
{
inline constexpr misc::ElementLayout GeometrySegment{4, false}; // two 16-bit vertex indices
}
MISC_IMAGE_ELEMENT(IndexTriangle, misc::layout::GeometryTriangle);
MISC_IMAGE_ELEMENT(IndexEdge, landscape::layout::GeometrySegment);
MISC_IMAGE_ELEMENT(Vector3, misc::layout::GeometryVector);
MISC_IMAGE_ELEMENT(TexCoord, misc::layout::GeometryTexCoord);

struct SquarePart;

// A mesh with optional vertex channels; every channel present has one entry per vertex.
struct SquareGeometry
{
    misc::RelArray<IndexTriangle> triangles;
    misc::RelArray<IndexEdge> segments;
    misc::RelArray<Vector3> vertices;
    misc::RelArray<Vector3> normals;
    misc::RelArray<TexCoord> uv[4];
    misc::RelArray<uint32_t> colours;

    // Flexible-vertex-format code: position 2, normal 16, colour 64, texture sets 256 to 1024.
    int formatCode() const;
    // Equal arrays: same counts and equal contents.
    bool operator==(const SquareGeometry& other) const;

    // Each copies n elements into a new array: in the arena, or on the heap without one.
    void setTriangles(const IndexTriangle* src, int n, misc::ImageArena* arena);
    void setSegments(const IndexEdge* src, int n, misc::ImageArena* arena);
    void setVertices(const Vector3* src, int n, misc::ImageArena* arena);
    void setNormals(const Vector3* src, int n, misc::ImageArena* arena);
    void setUV(int set, const TexCoord* src, int n, misc::ImageArena* arena);
    void setColours(const uint32_t* src, int n, misc::ImageArena* arena);
    // Copies every array of the source into the arena.
    void copyFrom(const SquareGeometry& src, misc::ImageArena& arena);

    SquareGeometry() = default;
    // One part's own triangle (or segment) and vertex ranges, copied into the arena with the
    // indices lowered so that the range starts at vertex 0.
    SquareGeometry(const SquarePart& part, misc::ImageArena& arena);
    // Where this geometry lacks vertices, triangles or segments, a copy of the source's.
    void copyMainArrays(const SquareGeometry& src, misc::ImageArena& arena);
    // The same for normals, the four texture sets and colours.
    void copyExtraArrays(const SquareGeometry& src, misc::ImageArena& arena);
};
static_assert(sizeof(SquareGeometry) == 72);
static_assert(offsetof(SquareGeometry, segments) == 8);
static_assert(offsetof(SquareGeometry, vertices) == 16);
static_assert(offsetof(SquareGeometry, normals) == 24);
static_assert(offsetof(SquareGeometry, uv) == 32);
static_assert(offsetof(SquareGeometry, colours) == 64);

// Box, centre and radius (half the diagonal) of a vertex range.
struct SquareBounds
{
    Box3 box;
    Vector3 centre;
    float radius = 0.0f;

    // The box starts at the first vertex and grows by every other one; empty for n = 0.
    void compute(const Vector3* vertices, int n);
};
static_assert(sizeof(SquareBounds) == 40);
static_assert(offsetof(SquareBounds, centre) == 24);
static_assert(offsetof(SquareBounds, radius) == 36);

// One texture stage of a material: used is 1 for a used stage.
struct SurfaceMaterialTexture
{
    int32_t used = 0;
    char name[32] = {};

    void setName(const char* text);
    // For a used entry (1 or 2) the texture file name, cut to size - 1 bytes and terminated; its
    // length. Nothing is copied otherwise: 0.
    int32_t copyName(char* buffer, size_t size) const;
};
static_assert(sizeof(SurfaceMaterialTexture) == 36);
MISC_IMAGE_ELEMENT(SurfaceMaterialTexture, misc::layout::SurfaceMaterialTexture);

// A surface material: its name, the surface-type name (name2) and its texture stages.
struct SurfaceMaterial
{
    char name[32] = {};
    char name2[32] = {};
    misc::RelArray<SurfaceMaterialTexture> textures;

    SurfaceMaterial() = default;
    SurfaceMaterial(const char* name_, const char* name2_);
    void setName(const char* text);
    void setName2(const char* text);
    // Copies both names and the texture list (into the arena).
    void assign(const SurfaceMaterial& src, misc::ImageArena& arena);
    // Surface-type id of name2.
    int32_t typeId() const;
};
static_assert(sizeof(SurfaceMaterial) == 72);
static_assert(offsetof(SurfaceMaterial, name2) == 32);
static_assert(offsetof(SurfaceMaterial, textures) == 64);

// Material equality (names and texture names case-insensitive) and the order that goes with it.
bool materialsEqual(const SurfaceMaterial& a, const SurfaceMaterial& b);
struct SurfaceMaterialLess
{
    bool operator()(const SurfaceMaterial* a, const SurfaceMaterial* b) const;
};

MISC_IMAGE_ELEMENT(SurfaceMaterial, misc::layout::SurfaceMaterial);

// The material map of copies and merges: source material -> its copy in the output image.
using SurfaceMaterialMap = std::map<const SurfaceMaterial*, SurfaceMaterial*, SurfaceMaterialLess>;

// One material range of a geometry; triangle indices address the whole geometry's vertices.
struct SquarePart
{
    misc::RelPointer<SquareGeometry> geometry;
    misc::RelPointer<SurfaceMaterial> material;
    int32_t firstTriangle = 0;
    int32_t firstVertex = 0;
    int32_t triangleCount = 0;
    int32_t vertexCount = 0;
    SquareBounds bounds;
    int16_t code = -1;
    int16_t codeExtra = 0;

    SquarePart() = default;
    SquarePart(SquareGeometry* geometry_, int32_t firstTriangle_, int32_t firstVertex_, int32_t triangleCount_,
               int32_t vertexCount_, SurfaceMaterial* material_);
    SquarePart(const SquarePart&) = delete;
    // Copies every field, links re-based to this place.
    SquarePart& operator=(const SquarePart& other);

    SquareGeometry* getGeometry() const { return geometry.get(); }
    void computeBounds();
    // Calls fn on each vertex of the part's range.
    void forEachVertex(void (*fn)(Vector3& vertex, void* context), void* context) const;
};
static_assert(sizeof(SquarePart) == 68);
static_assert(offsetof(SquarePart, bounds) == 24);
static_assert(offsetof(SquarePart, code) == 64);
MISC_IMAGE_ELEMENT(SquarePart, misc::layout::SquarePart);

// Triangles a square with neighbour links may hold: links, border positions and walk cursors
// address them with 16 bits.
constexpr int32_t squareMaxLinkedTriangles = 32768;

// What lies across one triangle edge: side 0 a triangle of the same square (index), side 1 to 4
// the square's border on -z, +z, -x, +x (index = position in that side's border list).
struct FaceLink
{
    int16_t side = 0;
    int16_t index = 0;
};
static_assert(sizeof(FaceLink) == 4);

// The links of one triangle's edges (a, b), (b, c), (c, a).
struct TriangleLinks
{
    FaceLink edge[3];
};
static_assert(sizeof(TriangleLinks) == 12);
MISC_IMAGE_ELEMENT(TriangleLinks, misc::layout::SquareTriangleInfo);

// Walk state of the segment queries: side -1 before the first square, 0 inside a square (at the
// index's triangle; -1 where the walk found none), 1 to 4 stopped on a border at the index's
// position.
struct SquareCursor
{
    int16_t side = -1;
    int16_t index = 0;
    void reset()
    {
        side = -1;
        index = 0;
    }
    bool atEnd() const { return side == 0; }
};

// The segment's end `to` moved along it to distance 1000000 from `from` when it lies farther: the
// walks follow no longer segment.
void clampWalkSegment(const Vector3& from, Vector3& to);

// A walk's segment as the square it has reached sees it, in double precision. A point of the
// square's frame is taken relative to the segment's start the same way in every frame, so a vertex
// that squares share (a corner, a border vertex) lies on the same side of the track in each.
struct WalkLine
{
    Vector3 start;                       // the segment's start in the frame of the square holding it
    double stepX = 0.0, stepZ = 0.0;     // this square's centre from that square's
    double dx = 0.0, dy = 0.0, dz = 0.0; // the segment's end from its start
    double enteredAt = 0.0;              // the parameter where the walk left the square before

    // The line from s0 to s1 in one square's frame.
    static WalkLine between(const Vector3& s0, const Vector3& s1);
    // A point of this square's frame relative to the segment's start (x and z).
    double relX(float x) const { return (static_cast<double>(x) - start.x) + stepX; }
    double relZ(float z) const { return (static_cast<double>(z) - start.z) + stepZ; }
    // Which side of the ground track a point lies on. A point on the track counts as the track
    // moved a hair towards +x (then a hair less towards +z) would have it: so the track passes no
    // vertex and runs along no edge, it enters each triangle it meets by one edge and leaves by
    // another, and along a border line it runs in the square that holds the line, the one the line
    // begins (squareSpot's rule), whichever way it goes.
    bool positive(const Vector3& v) const
    {
        const double s = side(v);
        return s > 0.0 || (s == 0.0 && (dz > 0.0 || (dz == 0.0 && dx < 0.0)));
    }
    double side(const Vector3& v) const { return dx * relZ(v.z) - dz * relX(v.x); }
    // The parameter along the segment of a point relative to its start, on the track.
    double along(double rx, double rz) const;
    // Height above a triangle's plane (unit normal n through a) at parameter t.
    double above(const Vector3& n, const Vector3& a, double t) const;
    bool vertical() const { return dx == 0.0 && dz == 0.0; }
};

// What the crossings of one square tell of its borders (see Square::collectCrossings).
struct BorderCrossings
{
    bool entered = false; // the square holds the point the track entered by
    Vector3 entry;
    bool leftLast = false; // the last point given lies where the track left the square
};

// One terrain square: x and z are relative to the square's centre, y is absolute.
struct Square
{
    SquareGeometry geometry;
    SquareBounds bounds;
    int32_t startTriangle = 0;
    misc::RelArray<SquarePart> parts;
    misc::RelArray<TriangleLinks> links;
    misc::RelArray<Vector3> reserved;
    misc::RelArray<int32_t> borders[4];
    misc::RelArray<int32_t> triangleParts;

    int triangleCount() const { return static_cast<int>(geometry.triangles.size()); }
    // Square's maximum height.
    float maxHeight() const { return bounds.box.max.y; }

    // The triangle under (x, z) by an edge walk; -1 for the square's start triangle as start.
    // Outside the square the border triangle where the walk stopped; -1 for a bad start.
    int findTrg(int start, float x, float z, const Vector3& centre) const;
    bool pointInTriangle(float x, float z, int triangle) const;
    float planeHeight(int triangle, float x, float z) const;
    // 0 when no triangle holds the point.
    float heightAt(float x, float z, const Vector3& centre) const;
    void getTriangle(int triangle, Vector3& a, Vector3& b, Vector3& c, Vector3& normal) const;
    // First edge (1 to 3) of the triangle that the segment leaves through, 0 for none.
    int exitEdge(const Vector3& s0, const Vector3& s1, int triangle, Vector3* point) const;
    bool planeHit(const Vector3& s0, const Vector3& s1, int triangle, Vector3* point) const;
    // Walks the segment through this square from the cursor: side 0 from the start's triangle
    // (the index; the track's start lies in it), side 1 to 4 entering across the square's border
    // wherever the track crosses it. Only the points of the track this square holds are judged
    // (a point on its border belongs to the square the border begins). True with the first contact
    // with the ground, its parameter along the segment in `t`; else false with the cursor inside
    // (side 0: the segment ends in the square) or on the border the track leaves through, `t` the
    // parameter there.
    bool segmentWalk(const WalkLine& line, SquareCursor& cursor, double& t) const;
    // The same in one frame, the hit in it.
    bool segmentWalk(const Vector3& s0, const Vector3& s1, SquareCursor& cursor, Vector3* hit) const;
    // Edge-crossing points of the segment's ground track in this square's frame, in order along
    // it, at most maxCount, the point it leaves the square by included; the cursor and `t` as
    // segmentWalk leaves them. `ends` receives the point the track entered by, where this square
    // holds it (it stands for the point the square before gave), and whether the last point lies
    // where the track left.
    int collectCrossings(const WalkLine& line, Vector3* points, int maxCount, SquareCursor& cursor, double& t,
                         BorderCrossings* ends = nullptr) const;
    int collectCrossings(const Vector3& s0, const Vector3& s1, Vector3* points, int maxCount,
                         SquareCursor& cursor) const;
    // Triangle entered through a link or cursor; -1 when its border position is outside the list.
    int entryTriangle(FaceLink link) const;
    int entryTriangle(const SquareCursor& cursor) const;
    // Part holding a triangle, null outside the triangle-to-part table.
    const SquarePart* partOfTriangle(int triangle) const;
    // Surface-type id of a triangle's material; 33 outside the table.
    int32_t faceType(int triangle) const;

    // Builds the square from parts (one geometry per part) in the arena; unless noCheck, snaps,
    // welds and checks the mesh and builds the links and border lists (throws on bad meshes, and
    // the bad-data text for more than squareMaxLinkedTriangles triangles). The bounds are those of
    // the vertices as given, before snapping and welding.
    void BuildSquare(bool noCheck, const std::vector<SquareGeometry*>& geometries,
                     const std::vector<SquarePart*>& parts, misc::ImageArena& arena);
    // Copies the whole record into the arena; materials found in the map are shared, others copied.
    void copyFrom(const Square& src, const SurfaceMaterialMap& materials, misc::ImageArena& arena);
    bool operator==(const Square& other) const;

    void setLinks(const TriangleLinks* src, int n, misc::ImageArena* arena);
    void setTriangleParts(const int32_t* src, int n, misc::ImageArena* arena);
    void setBorder(int code, const int32_t* src, int n, misc::ImageArena* arena);

private:
    void buildLinks(float tolerance, misc::ImageArena& arena);
    void copyArrays(const Square& src, misc::ImageArena& arena);
};
static_assert(sizeof(Square) == 180);
static_assert(offsetof(Square, bounds) == 72);
static_assert(offsetof(Square, startTriangle) == 112);
static_assert(offsetof(Square, parts) == 116);
static_assert(offsetof(Square, links) == 124);
static_assert(offsetof(Square, reserved) == 132);
static_assert(offsetof(Square, borders) == 140);
static_assert(offsetof(Square, triangleParts) == 172);

// A segment's ground track followed square by square: the segment cut at one million, and the
// square the walk has reached, counted from the square holding `from`. Squares are named by whole
// indices, so a walk carries on past the 16-bit keys instead of wrapping.
class SquareTrack
{
public:
    SquareTrack(const Vector3& from, const Vector3& to);

    // Where `from` lies; a start that is not finite lies on no square.
    const SquareSpot& start() const { return start_; }
    // Both ends finite: there is a track to follow.
    bool valid() const { return valid_; }
    // The current square: a key names it, or it lies beyond every key.
    bool keyed() const;
    SquareKey key() const;
    // The segment as the current square sees it, entered where the walk left the square before.
    WalkLine line() const;
    // The segment's start (the end clamped).
    const Vector3& from() const { return from_; }
    // A point of the current square's frame in world coordinates.
    Vector3 worldOf(const Vector3& local) const { return start_.worldOf(local, dx_, dz_); }
    // The segment's point at parameter t, in world coordinates.
    Vector3 pointAt(double t) const;
    // Moves into the square across the side the cursor names (code 1 to 4), the walk having left
    // the current one at parameter t, and gives it as `squareAt` names it for the track, the cursor
    // on the side it is entered by. A track leaving by a corner goes on into the square it enters
    // after the corner, by way of the square holding the corner when that is a third one and is
    // there; squares it only touches there are passed by. Null when the cursor stopped inside the
    // square, once the walk has crossed as many borders as its ground track can, or where
    // `squareAt` gives none.
    const Square* cross(SquareCursor& cursor, double t,
                        const std::function<const Square*(const SquareTrack&)>& squareAt);

private:
    SquareSpot start_;
    Vector3 from_, to_;
    int dx_ = 0, dz_ = 0;
    int crossings_ = 0, maxCrossings_ = 0;
    bool valid_ = false;
    double leftAt_ = 0.0;
};

// The walk of the segment queries from the track's start, in `first`, the square holding it: a
// start not finite, or no square or no triangle under it, meets nothing; a start at or below the
// ground is the hit; else on across the squares that `squareAt` gives for the track (null ends the
// walk) until the segment meets the ground. True with the hit in world coordinates.
bool walkToGround(SquareTrack& track, const Square* first,
                  const std::function<const Square*(const SquareTrack&)>& squareAt, Vector3* hit);

// Copies every material of the map into the arena and makes each entry lead to its copy.
void copySurfaceMaterials(SurfaceMaterialMap& materials, misc::ImageArena& arena);

// Appends a source part's triangles and vertices to a merged part of another geometry.
void appendSquarePart(SquarePart& merged, const SquarePart& source);
// Whether (x, z) lies inside the triangle a, b, c or on its border, for the winding of the
// terrain meshes.
bool pointInTriangleXZ(const Vector3& a, const Vector3& b, const Vector3& c, float x, float z);
// Height over (x, z) of the plane through a, b and c (a's height for a triangle degenerate in x, z).
float planeHeightOf(const Vector3& pa, const Vector3& pb, const Vector3& pc, float x, float z);
// Unit normal of the triangle a, b, c.
Vector3 faceNormalOf(const Vector3& a, const Vector3& b, const Vector3& c);
