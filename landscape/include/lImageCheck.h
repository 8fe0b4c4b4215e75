// Checks of the terrain images read from files: every record reached from the root lies inside
// the file, is aligned for its fields and agrees with the counts the queries index by.
#pragma once

#include "landscape/include/lSquare.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <utility>

namespace landscape
{
class ImageCheck
{
public:
    ImageCheck(const void* base, uint32_t size, const char* kind, const char* name)
        : ImageCheck(base, size, "damaged " + std::string(kind) + " file " + (name ? name : ""))
    {
    }
    // Failures read "<subject>: bad <what>".
    ImageCheck(const void* base, uint32_t size, std::string subject)
        : base_(static_cast<const unsigned char*>(base)), size_(size), subject_(std::move(subject)), budget_(size)
    {
    }

    [[noreturn]] void fail(const char* what) const { throw misc::error::whole("%s: bad %s", subject_.c_str(), what); }

    // Counts elements about to be visited. A sound file names each array once, so the visits stay
    // below its byte count; many records naming one large array would make them endless.
    void walk(int64_t n)
    {
        budget_ -= n;
        if (budget_ < 0) fail("shared records");
    }

    int64_t offsetOf(const void* p) const { return static_cast<const unsigned char*>(p) - base_; }

    // Offset of a link's target, checked for `bytes` bytes (and `before` bytes in front of it)
    // inside the file and for the alignment of T.
    template <class T> int64_t target(const misc::RelPointer<T>& link, int64_t bytes, int64_t before, const char* what) const
    {
        const int64_t pos = offsetOf(&link) + link.offset();
        if (pos - before < 0 || bytes < 0 || pos + bytes > static_cast<int64_t>(size_)) fail(what);
        if (pos % static_cast<int64_t>(alignof(T)) != 0) fail(what);
        return pos;
    }

    // A link to one record; null is allowed.
    template <class T> const T* record(const misc::RelPointer<T>& link, const char* what) const
    {
        if (!link) return nullptr;
        target(link, sizeof(T), 0, what);
        return link.get();
    }

    // Checks an array's block and gives its element count.
    template <class T> int32_t array(const misc::RelArray<T>& a, const char* what) const
    {
        const int32_t n = a.size();
        if (n < 0) fail(what);
        if (n == 0) return 0;
        if (!a.data()) fail(what);
        const int64_t before = misc::RelArray<T>::hasWord() ? 4 : 0;
        target(a.data(), static_cast<int64_t>(n) * static_cast<int64_t>(sizeof(T)), before, what);
        if constexpr (misc::RelArray<T>::hasWord())
            if (a.countWord() != n) fail(what);
        return n;
    }

    void geometry(const SquareGeometry& g)
    {
        if (!geometries_.insert(offsetOf(&g)).second) return;
        const int32_t nv = array(g.vertices, "vertices");
        const int32_t nn = array(g.normals, "normals");
        if (nn && nn != nv) fail("normals");
        for (int k = 0; k < 4; ++k)
        {
            const int32_t n = array(g.uv[k], "texture coordinates");
            if (n && n != nv) fail("texture coordinates");
        }
        const int32_t nc = array(g.colours, "colours");
        if (nc && nc != nv) fail("colours");
        const int32_t nt = array(g.triangles, "triangles");
        walk(nt);
        for (int32_t i = 0; i < nt; ++i)
        {
            const IndexTriangle& t = g.triangles[i];
            if (static_cast<uint16_t>(t.a) >= nv || static_cast<uint16_t>(t.b) >= nv || static_cast<uint16_t>(t.c) >= nv)
                fail("triangle index");
        }
        const int32_t ns = array(g.segments, "segments");
        walk(ns);
        for (int32_t i = 0; i < ns; ++i)
        {
            const IndexEdge& e = g.segments[i];
            if (static_cast<uint16_t>(e.a) >= nv || static_cast<uint16_t>(e.b) >= nv) fail("segment index");
        }
    }

    void material(const misc::RelPointer<SurfaceMaterial>& link)
    {
        const SurfaceMaterial* m = record(link, "material");
        if (!m || !materials_.insert(offsetOf(m)).second) return;
        array(m->textures, "material textures");
    }

    // A part: its geometry, its material and its ranges inside the geometry.
    void part(const SquarePart& p)
    {
        const SquareGeometry* g = record(p.geometry, "part geometry");
        if (!g) fail("part geometry");
        geometry(*g);
        material(p.material);
        const int64_t elements = g->triangles.size() ? g->triangles.size() : g->segments.size();
        if (p.firstTriangle < 0 || p.triangleCount < 0 || static_cast<int64_t>(p.firstTriangle) + p.triangleCount > elements)
            fail("part triangles");
        if (p.firstVertex < 0 || p.vertexCount < 0 ||
            static_cast<int64_t>(p.firstVertex) + p.vertexCount > static_cast<int64_t>(g->vertices.size()))
            fail("part vertices");
    }

    // A square and everything it reaches (each square once).
    void square(const misc::RelPointer<Square>& link, const char* what)
    {
        const Square* s = record(link, what);
        if (!s || !squares_.insert(offsetOf(s)).second) return;
        squareRecord(*s);
    }

    // The records of a square that lies inside the image.
    void squareRecord(const Square& s)
    {
        geometry(s.geometry);
        const int32_t np = array(s.parts, "parts");
        walk(np);
        for (int32_t i = 0; i < np; ++i) part(s.parts[i]);
        const int32_t nl = array(s.links, "triangle links");
        if (nl && (nl != s.geometry.triangles.size() || nl > squareMaxLinkedTriangles)) fail("triangle links");
        // One of its triangles, or none (-1; 0 too for a square without triangles).
        if (s.startTriangle < -1 || s.startTriangle >= std::max<int32_t>(s.geometry.triangles.size(), 1))
            fail("start triangle");
        array(s.reserved, "square");
        for (int k = 0; k < 4; ++k) array(s.borders[k], "border list");
        array(s.triangleParts, "triangle parts");
    }

private:
    const unsigned char* base_;
    uint32_t size_;
    std::string subject_;
    std::unordered_set<int64_t> squares_, geometries_, materials_;
    int64_t budget_;
};
} // namespace landscape
