// The moving-object storage.
#include "world/Source/MovingObjects/MovingObjectStorage.h"

#include "common/include/dprintf.h"
#include "world/Source/MovingObjects/MovingHandle.h"
#include "world/Source/WorldCheck.h"
#include "world/Source/viObject.h"

TimeStat changePosStat;

// The root covers only the world box's x and z extent. Heights come from the handles the tree
// later holds.
MovingObjectStorage::MovingObjectStorage(const Box3& world, int32_t mask)
    : viObjectStorage(mask), xMin_(world.min.x), xMax_(world.max.x), zMin_(world.min.z), zMax_(world.max.z),
      root_(std::make_unique<MovingObjectTree>(xMin_, zMin_, xMax_, zMax_))
{
}

bool MovingObjectStorage::AddObject(viObject* object)
{
    MovingHandle* h = dynamic_cast<MovingHandle*>(object);
    if (!h) return false;
    // A handle already in some tree is refused, so a second add never files it twice.
    if (!DEBUG_CHECK(h->getNode() == nullptr)) return false;
    root_->insert(h);
    return true;
}

bool MovingObjectStorage::RemoveObject(viObject* object)
{
    MovingHandle* h = dynamic_cast<MovingHandle*>(object);
    if (!h) return false;
    // A handle held by another storage's tree is not ours to take out.
    if (!WORLD_CHECK(h->getNode() && h->getNode()->root() == root_.get(), "found")) return false;
    // The tree's remove lowers the counts up to the root and merges the children of any node left
    // with fewer than two handles.
    return MovingObjectTree::remove(h);
}

void MovingObjectStorage::RemoveObjects(int32_t mask)
{
    // Example: with typeMask_ 0b0110, a mask of 0b0010 removes nothing, while 0b1110 empties the
    // storage.
    if ((mask & typeMask_) != typeMask_) return;
    // In place: a search handler may empty the storage while the walk is in the tree.
    root_->clear();
}

void MovingObjectStorage::GetObjects(viSearch* search)
{
    // The walk starts from the root in the intersect state, so every child box is tested against
    // the search volume.
    root_->visit(search, clipIntersect);
}

void MovingObjectStorage::Report(char* buffer)
{
    // The report goes out through dprintf; the caller's buffer is only emptied.
    buffer[0] = '\0';
    // Averages are refreshed before the lines below read them.
    for (TimeStat* s : {&addStat_, &removeStat_, &getObjectsStat_, &changePosStat})
        s->updateAverage();
    dprintf("\tMovingObjectStorage times:\n");
    dprintf("\t\tAddObject:\t\t%f * %d = %f\n", addStat_.average, addStat_.calls, addStat_.total);
    dprintf("\t\tRemoveObject:\t%f * %d = %f\n", removeStat_.average, removeStat_.calls, removeStat_.total);
    dprintf("\t\tGetObjects:\t\t%f * %d = %f\n", getObjectsStat_.average, getObjectsStat_.calls,
            getObjectsStat_.total);
    dprintf("\t\tChangePos:\t\t%f * %d = %f\n", changePosStat.average, changePosStat.calls, changePosStat.total);
}
