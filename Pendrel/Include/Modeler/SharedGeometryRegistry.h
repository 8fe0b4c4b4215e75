// One geometry resource shared by every identical mesh, counted by its users.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <vector>

struct Vector3;

namespace Graphics
{
class Geometry;

// Entries are keyed by the primitive type, the list lengths and the bytes of the vertex, index,
// normal and texture-coordinate lists; an entry refers to its geometry's own lists. One for the
// whole process, made on first use. Not thread-safe.
class SharedGeometryRegistry
{
public:
    static SharedGeometryRegistry& Instance();

    // The registered geometry with exactly these lists, else null.
    Geometry* Find(int primitive, const std::vector<Vector3>& vertices, const std::vector<uint16_t>& indices,
                   const std::vector<Vector3>& normals, const std::vector<Vector3>& texCoords) const;
    // A registered geometry gains a use; a new one is entered with one use, keyed by its
    // editable description, or by itself while it is drawn from a model file's record (its
    // lists then describe nothing of it). Null, and a geometry without a description, are ignored.
    void Add(Geometry* geometry);
    // Drops a use; the last one removes the entry and destroys the geometry. A geometry that is
    // not registered is destroyed at once. Null is ignored.
    void Release(Geometry* geometry);
    // 0 for a geometry that is not registered.
    int32_t GetUseCount(Geometry* geometry) const;
    // Drops the entry of a geometry that is being destroyed elsewhere, whatever its uses, so that
    // no entry outlives its geometry. Does nothing once the registry itself is gone.
    static void Forget(Geometry* geometry);

private:
    struct Entry
    {
        Geometry* geometry;
        mutable int32_t uses;
        int primitive;
        const std::vector<Vector3>* vertices;
        const std::vector<uint16_t>* indices;
        const std::vector<Vector3>* normals;
        const std::vector<Vector3>* texCoords;
        // Set for a geometry drawn from a model file's record: the key is the geometry itself
        // and the lists (null) are not looked at.
        const Geometry* own;
    };
    struct KeyLess
    {
        bool operator()(const Entry& a, const Entry& b) const;
    };

    std::set<Entry, KeyLess> entries_;
    std::map<Geometry*, std::set<Entry, KeyLess>::iterator> index_;
};
} // namespace Graphics
