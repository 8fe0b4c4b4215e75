// A plain table of a few objects by id, every one offered to every search.
#pragma once

#include "common/include/TimeStat.h"
#include "world/Source/viObjectManager.h"

#include <cstddef>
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
    int32_t GetCount() override { return static_cast<int32_t>(objects_.size() - vacant_); }
    void Report(char* buffer) override;

    const TimeStat& getObjectsStat() const { return getObjectsStat_; }

private:
    std::map<uint32_t, viObject*> objects_;
    TimeStat getObjectsStat_;
    // Takes the entry out, or empties it while a search walks the table (a handler may remove
    // objects): the walk's place stays valid and passes over it.
    void forget(std::map<uint32_t, viObject*>::iterator it);
    // Searches walking the table now (a handler may start another), and the entries emptied
    // meanwhile, taken out when the last walk ends.
    int walks_ = 0;
    size_t vacant_ = 0;
};
