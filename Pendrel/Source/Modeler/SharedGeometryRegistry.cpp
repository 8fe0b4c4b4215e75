// The shared-geometry registry: identical meshes found by the bytes of their lists.
#include "Pendrel/Include/Modeler/SharedGeometryRegistry.h"

#include "Pendrel/Include/Geometry/CustomGeometry.h"
#include "Pendrel/Include/Geometry/Geometry.h"

#include <cstring>
#include <functional>

namespace Graphics
{
namespace
{
// Compares two lists byte for byte and gives memcmp's sign, so two lists count as equal only when
// their bytes match exactly. Callers check that the lengths are equal first, because only a.size()
// is used for both. Two empty lists give 0 without calling memcmp.
template <class T>
int compareBytes(const std::vector<T>& a, const std::vector<T>& b)
{
    // Equal lengths are compared before the bytes.
    if (a.empty()) return 0;
    return std::memcmp(a.data(), b.data(), a.size() * sizeof(T));
}
} // namespace

// Orders registry entries in a strict weak order so that entries with equal content are
// equivalent. An entry keyed by its own geometry pointer never compares equal to any other entry,
// so it is never found by content.
bool SharedGeometryRegistry::KeyLess::operator()(const Entry& a, const Entry& b) const
{
    // The own pointers are compared first, through std::less, because that gives a total order
    // even for unrelated pointers. An entry with own set never reaches the list comparisons, whose
    // pointers are null for it.
    if (a.own != b.own) return std::less<const Geometry*>()(a.own, b.own);
    // Both entries hold the same own pointer, so they are the same key.
    if (a.own) return false;
    // The primitive and the four list lengths are compared before any bytes. This is the cheapest
    // test, and it makes sure compareBytes only ever sees lists of equal length.
    if (a.primitive != b.primitive) return a.primitive < b.primitive;
    if (a.vertices->size() != b.vertices->size()) return a.vertices->size() < b.vertices->size();
    if (a.indices->size() != b.indices->size()) return a.indices->size() < b.indices->size();
    if (a.normals->size() != b.normals->size()) return a.normals->size() < b.normals->size();
    if (a.texCoords->size() != b.texCoords->size()) return a.texCoords->size() < b.texCoords->size();
    if (int c = compareBytes(*a.vertices, *b.vertices)) return c < 0;
    if (int c = compareBytes(*a.indices, *b.indices)) return c < 0;
    if (int c = compareBytes(*a.normals, *b.normals)) return c < 0;
    return compareBytes(*a.texCoords, *b.texCoords) < 0;
}

namespace
{
// Geometries may be destroyed after the registry at the end of the process.
bool registryGone = false;
// The registry is wrapped so that its destruction raises registryGone. Geometries destroyed later
// then skip Forget instead of touching a dead registry.
struct Registry
{
    SharedGeometryRegistry registry;
    ~Registry() { registryGone = true; }
};
} // namespace

SharedGeometryRegistry& SharedGeometryRegistry::Instance()
{
    // The registry is built on the first call to Instance and destroyed at process exit.
    static Registry holder;
    return holder.registry;
}

// Removes the geometry's entry whatever its use count. The geometry itself is not deleted.
void SharedGeometryRegistry::Forget(Geometry* geometry)
{
    if (!geometry || registryGone) return;
    SharedGeometryRegistry& self = Instance();
    auto known = self.index_.find(geometry);
    if (known == self.index_.end()) return;
    // The set entry is erased through the iterator stored in the index, before that index slot is
    // erased.
    self.entries_.erase(known->second);
    self.index_.erase(known);
}

// Looks up a geometry by content alone, without registering anything.
Geometry* SharedGeometryRegistry::Find(int primitive, const std::vector<Vector3>& vertices,
                                       const std::vector<uint16_t>& indices, const std::vector<Vector3>& normals,
                                       const std::vector<Vector3>& texCoords) const
{
    // The probe has a null own pointer, so KeyLess compares it by primitive and lists. It points
    // at the caller's vectors only for the duration of the find.
    const Entry probe{nullptr, 0, primitive, &vertices, &indices, &normals, &texCoords, nullptr};
    auto it = entries_.find(probe);
    return it == entries_.end() ? nullptr : it->geometry;
}

// Counts one more use of the geometry, registering it with one use on its first call. A geometry
// without custom geometry is not registered.
void SharedGeometryRegistry::Add(Geometry* geometry)
{
    if (!geometry) return;
    auto known = index_.find(geometry);
    if (known != index_.end())
    {
        // The use count is not part of the key, so raising it leaves the set's order intact.
        ++known->second->uses;
        return;
    }
    CustomGeometry* custom = geometry->GetCustomGeometry();
    if (!custom) return;
    // A geometry drawn from a model file's record is not what its lists say: it is counted
    // under a key of its own, which no lists find.
    const Entry entry = custom->DrawsDescription() ? Entry{geometry,
                                                           1,
                                                           custom->GetPrimitiveType(),
                                                           &custom->GetVertices(),
                                                           &custom->GetIndices(),
                                                           &custom->GetNormals(),
                                                           &custom->GetTexCoords(0),
                                                           nullptr}
                                                   : Entry{geometry, 1, 0, nullptr, nullptr, nullptr, nullptr, geometry};
    // The ternary makes one of two key forms: the geometry's lists with own null, or own set to
    // the geometry with no lists. The insert fails when an equivalent key is already held. The
    // geometry then gets no index slot, so GetUseCount reports 0 for it and Release deletes it at
    // once.
    auto [it, inserted] = entries_.insert(entry);
    // An equal key already held by another geometry: that entry keeps the key.
    if (inserted) index_.emplace(geometry, it);
}

// Drops one use and deletes the geometry when no uses are left. For example, after two Adds the
// first Release leaves one use, and the second erases both records and deletes the geometry.
void SharedGeometryRegistry::Release(Geometry* geometry)
{
    if (!geometry) return;
    auto known = index_.find(geometry);
    if (known == index_.end())
    {
        // A geometry unknown to the index is deleted immediately. This includes one whose key was
        // already taken when it was added.
        delete geometry;
        return;
    }
    if (--known->second->uses > 0) return;
    // Both records are erased before the delete, so Forget, when called during destruction, finds
    // nothing.
    entries_.erase(known->second);
    index_.erase(known);
    delete geometry;
}

// Unregistered geometries report 0.
int32_t SharedGeometryRegistry::GetUseCount(Geometry* geometry) const
{
    auto known = index_.find(geometry);
    return known == index_.end() ? 0 : known->second->uses;
}
} // namespace Graphics
