// A spatial query carried through the manager's storages.
#pragma once

#include <cstdint>

class ClipVolume;
class viObject;

class viSearch
{
public:
    virtual ~viSearch() = default;
    void deleteThis() { delete this; }

    virtual int32_t getTypeMask() = 0;
    virtual int64_t getSerial() = 0;
    virtual void stop() = 0;
    virtual ClipVolume* getVolume() = 0;
    // Offers an object; wholeNodeInside skips its own volume test. A storage sets it only where
    // that test could not fail: a cell that holds an object may be looser than the object's own
    // test, so a cell inside the volume alone does not vouch for it. False to stop the walk.
    virtual bool visit(viObject* object, bool wholeNodeInside) = 0;
    virtual viObject** getItems() = 0;
    virtual int32_t getCount() = 0;
};

// The serial of the next search; each search takes it and moves it on. Serials are never negative,
// so none is the mark of an object no search has seen (-1), and are 64-bit so that none comes
// round again: a search a nanosecond would take 292 years to use them up.
extern int64_t searchSerial;
// Takes the next serial.
int64_t takeSearchSerial();
