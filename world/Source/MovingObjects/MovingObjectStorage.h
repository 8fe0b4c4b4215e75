// The storage of moving objects: their handles in a moving-object tree over the world rectangle.
#pragma once

#include "math/Box3.h"
#include "world/Source/MovingObjects/MovingObjectTree.h"
#include "common/include/TimeStat.h"
#include "world/Source/viObjectManager.h"

#include <cstdint>
#include <memory>

// Position changes of moving handles; reset before the tool starts, printed by the report.
extern TimeStat changePosStat;

class MovingObjectStorage : public viObjectStorage
{
public:
    MovingObjectStorage(const Box3& world, int32_t mask);

    const char* GetName() const override { return "MovingObjectStorage"; }
    // False for an object without a moving handle, or one already in a tree.
    bool AddObject(viObject* object) override;
    // False for an object without a moving handle or whose handle is not in this tree.
    bool RemoveObject(viObject* object) override;
    // Only a mask that covers the storage's whole mask empties it.
    void RemoveObjects(int32_t mask) override;
    void GetObjects(viSearch* search) override;
    int32_t GetCount() override { return root_->count(); }
    // Leaves the buffer empty and prints the timing records.
    void Report(char* buffer) override;

    MovingObjectTree* getRoot() const { return root_.get(); }

private:
    float xMin_, xMax_, zMin_, zMax_;
    std::unique_ptr<MovingObjectTree> root_;
    TimeStat addStat_;
    TimeStat removeStat_;
    TimeStat getObjectsStat_;
};
