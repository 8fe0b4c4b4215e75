// The world object manager and its storages: objects kept by type mask, found by volume.
#pragma once

#include "common/include/Link.h"

#include <cstdint>
#include <vector>

struct Position;
struct Vector3;
class ClipVolume;
class viObject;
class viSearch;
class wShape;
class lLandObject;
struct ObjectLink;
struct ObjectLinkEnd;

// A spatial storage of the manager; takes the objects whose type meets its mask.
class viObjectStorage : public LinkHost
{
public:
    explicit viObjectStorage(int32_t mask) : typeMask_(mask) {}
    virtual ~viObjectStorage() = default;
    void deleteThis() { delete this; }

    virtual const char* GetName() const = 0;
    // False when the storage refuses the object.
    virtual bool AddObject(viObject* object) = 0;
    // False when the storage did not hold the object.
    virtual bool RemoveObject(viObject* object) = 0;
    virtual void RemoveObjects(int32_t mask) = 0;
    // Offers every object that may meet the search's volume to viSearch::visit, stopping when it
    // answers false. The search's handler may change the storage meanwhile (add, delete or move
    // objects, empty it, start searches of its own): every object held from the start of the walk
    // to its end that no handler moved is still offered, none after it left the storage, and an
    // object offered more than once (filed in several cells, or met again after a change) is taken
    // once through the search's serial.
    virtual void GetObjects(viSearch* search) = 0;
    virtual int32_t GetCount() = 0;
    // One line of statistics into the buffer.
    virtual void Report(char* buffer) = 0;

    int32_t getTypeMask() const { return typeMask_; }
    bool meets(int32_t type) const { return (typeMask_ & type) != 0; }

protected:
    int32_t typeMask_;
};

// Makes land objects in place of the manager's own construction; null when it does not make
// this one.
class viObjectCreator
{
public:
    virtual ~viObjectCreator() = default;
    virtual lLandObject* create(wShape* shape, const Position& placement, int32_t type, int32_t extra) = 0;
};

class viObjectManager
{
public:
    virtual ~viObjectManager() = default;
    void deleteThis() { delete this; }

    virtual void addStorage(viObjectStorage* storage) = 0;
    virtual void removeStorage(viObjectStorage* storage) = 0;
    virtual void addCreator(viObjectCreator* creator) = 0;
    virtual void removeCreator(viObjectCreator* creator) = 0;
    virtual void search(viSearch* search) = 0;
    virtual bool saveScene(const char* name, int32_t reserved, const std::vector<ObjectLink>& links) = 0;
    virtual int32_t loadScene(const char* name, int32_t reserved) = 0;
    virtual lLandObject* createObject(const char* shapeName, const Position& placement, int32_t type,
                                      int32_t extra) = 0;
    virtual int32_t objectId(viObject* object) = 0;
    virtual int32_t findLinks(const ObjectLinkEnd& key, viObject** out, int32_t capacity, bool incoming) = 0;
    virtual viObject* findObjectAt(const char* name, float x, float z) = 0;
    virtual float heightAt(float x, float z, int32_t mask, Vector3* normal) = 0;
    virtual void removeObjects(int32_t mask) = 0;
    virtual void printStatistics() = 0;
    virtual viObjectStorage* storageByMask(int32_t mask) = 0;
    virtual lLandObject* createLandObject(wShape* shape, const Position& placement, int32_t type,
                                          int32_t extra) = 0;

    // The storage that took the object (the first that meets its type and accepts it), or null.
    virtual viObjectStorage* addObject(viObject* object) = 0;
    // Asks the first storage that meets the object's type; false when none meets it.
    virtual bool removeObject(viObject* object) = 0;
};

// The one manager, null while there is none.
extern viObjectManager* globalObjectManager;
