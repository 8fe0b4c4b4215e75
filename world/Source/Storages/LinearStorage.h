// A plain table of a few objects by id, every one offered to every search.
#pragma once

#include "common/include/TimeStat.h"
#include "world/Source/viObjectManager.h"

#include <cstdint>
#include <map>

class LinearStorage : public viObjectStorage
{
public:
    explicit LinearStorage(int32_t mask) : viObjectStorage(mask) {}

    const char* GetName() const override { return "Linear Storage"; }
    // Replaces an entry of the same id.
    bool AddObject(viObject* object) override;
    bool RemoveObject(viObject* object) override;
    // Forgets the objects whose type meets the mask.
    void RemoveObjects(int32_t mask) override;
    // In id order; timed.
    void GetObjects(viSearch* search) override;
    int32_t GetCount() override { return static_cast<int32_t>(objects_.size()); }
    void Report(char* buffer) override;

    const TimeStat& getObjectsStat() const { return getObjectsStat_; }

private:
    std::map<uint32_t, viObject*> objects_;
    TimeStat getObjectsStat_;
    // Raised by every change of the table, so that a search sees what its handlers did.
    uint64_t changes_ = 0;
};
