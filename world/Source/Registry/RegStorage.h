// The registry's storages: one id range each, with the way its ids are handed out.
#pragma once

#include "common/include/Serializer/Serializable.h"
#include "common/include/Unknown.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct Position;
class Registered;

class RegStorage : public Brastel::Common::Unknown<Brastel::Common::Serializable>
{
public:
    RegStorage(int32_t mask, uint32_t firstId, uint32_t lastId) : firstId_(firstId), lastId_(lastId), mask_(mask) {}

    // A new id for the object; 0 when the range is exhausted.
    virtual uint32_t Register(Registered* object) = 0;
    virtual bool Unregister(Registered* object) = 0;
    // Enters the object under the id; 0 when the id is refused.
    virtual uint32_t ForceID(Registered* object, uint32_t id) = 0;
    virtual Registered* GetObject(uint32_t id) = 0;
    // The first object of the mask after the id, wrapping inside the storage.
    virtual Registered* GetNext(uint32_t id, int32_t mask) = 0;
    virtual Registered* GetPrev(uint32_t id, int32_t mask) = 0;
    // Deletes the objects whose type meets the mask; the number deleted.
    virtual int32_t DestroyObjects(int32_t mask) = 0;
    virtual int32_t GetCount() = 0;
    virtual void SerializeCounters(Brastel::Common::Serializer& s) = 0;
    virtual void SerializeObjects(Brastel::Common::Serializer& s) = 0;

    void deleteThis() { delete this; }

    uint32_t firstId() const { return firstId_; }
    uint32_t lastId() const { return lastId_; }
    int32_t mask() const { return mask_; }
    bool meets(int32_t type) const { return (mask_ & type) != 0; }
    bool contains(uint32_t id) const { return id >= firstId_ && id <= lastId_; }

protected:
    uint32_t firstId_;
    uint32_t lastId_;
    int32_t mask_;
};

// Ids handed out upward by a step; objects kept in an ordered map.
class RegMapStorage : public RegStorage
{
public:
    RegMapStorage(int32_t mask, uint32_t firstId, uint32_t lastId, int32_t step);
    ~RegMapStorage() override;

    // Counters, then objects; a map storage that is destroying its objects loads nothing.
    void serialize(Brastel::Common::Serializer& s) override;
    uint32_t Register(Registered* object) override;
    bool Unregister(Registered* object) override;
    uint32_t ForceID(Registered* object, uint32_t id) override;
    Registered* GetObject(uint32_t id) override;
    Registered* GetNext(uint32_t id, int32_t mask) override;
    Registered* GetPrev(uint32_t id, int32_t mask) override;
    int32_t DestroyObjects(int32_t mask) override;
    int32_t GetCount() override;
    void SerializeCounters(Brastel::Common::Serializer& s) override;
    void SerializeObjects(Brastel::Common::Serializer& s) override;

protected:
    // The next id whose step-wide block holds no entry (ForceID may have taken ids ahead of the
    // counter), then advanced past it; 0 when the range is used up.
    uint32_t nextId();

    std::map<uint32_t, Registered*> objects_;
    int32_t step_;
    uint32_t next_;
    bool destroying_ = false;
};

// Ids in blocks of 256 whose low byte is the caller's slot.
class RegDynStorage : public RegMapStorage
{
public:
    RegDynStorage(int32_t mask, uint32_t firstId, uint32_t lastId);

    uint32_t Register(Registered* object) override;
    uint32_t ForceID(Registered* object, uint32_t id) override;
};

// One entry per id of the range; the lowest free entry once the range has been passed.
class RegVectorStorage : public RegStorage
{
public:
    RegVectorStorage(int32_t mask, uint32_t firstId, uint32_t lastId);
    ~RegVectorStorage() override;

    // Counters, then objects; a map storage that is destroying its objects loads nothing.
    void serialize(Brastel::Common::Serializer& s) override;
    uint32_t Register(Registered* object) override;
    bool Unregister(Registered* object) override;
    uint32_t ForceID(Registered* object, uint32_t id) override;
    Registered* GetObject(uint32_t id) override;
    Registered* GetNext(uint32_t id, int32_t mask) override;
    Registered* GetPrev(uint32_t id, int32_t mask) override;
    int32_t DestroyObjects(int32_t mask) override;
    int32_t GetCount() override;
    void SerializeCounters(Brastel::Common::Serializer& s) override;
    void SerializeObjects(Brastel::Common::Serializer& s) override;

protected:
    // The highest id handed out or taken; a subclass may keep the top of its range back.
    virtual uint32_t usableLastId() const { return lastId_; }
    // The entry itself, without creating anything; null outside the range.
    Registered* entry(uint32_t id) const;
    void store(uint32_t id, Registered* object);
    // The lowest and highest ids whose entries are held; 0 when none is.
    uint32_t lowestHeld() const;
    uint32_t highestHeld() const;

    // The first id of the entries; the first id of the range may move up when a scene is
    // attached, the entries stay where they are.
    uint32_t base_;
    // One entry per id of the range; the entries past the highest id stored so far are left out.
    size_t span_;
    std::vector<Registered*> objects_;
    int32_t count_ = 0;
    uint32_t next_;
    // Set while DestroyObjects deletes: unregistering and lookups then create nothing.
    bool destroying_ = false;
};

// A loaded scene whose objects come to life the first time their id is looked up: the scene
// image or the .dmf view.
class LandSceneSource
{
public:
    virtual ~LandSceneSource() = default;
    // The shape name and placement of an id; false when the scene has no such record or name.
    virtual bool objectById(uint32_t id, std::string& shapeName, Position& placement) const = 0;
};

// The land objects of a scene (types 1 and 8), created on demand from a loaded scene.
class RegLandObjectStorage : public RegVectorStorage
{
public:
    RegLandObjectStorage(uint32_t firstId, uint32_t lastId);
    ~RegLandObjectStorage() override;

    // The land objects are saved with their scene, not here.
    void serialize(Brastel::Common::Serializer&) override {}
    uint32_t Register(Registered* object) override;
    Registered* GetObject(uint32_t id) override;

    // Takes a loaded scene (not owned; null forgets it) with its id range [firstId, endId):
    // the first id becomes the scene's and the next id its end, but neither passes an object
    // already held, so every held object stays reachable and no held entry is handed out again.
    // Forgetting the scene gives the storage its own first id back.
    bool attachScene(const LandSceneSource* scene, uint32_t firstId, uint32_t endId);
    bool sceneLoaded() const { return sceneLoaded_; }
    const LandSceneSource* scene() const { return scene_; }
    uint32_t nextId() const { return next_; }

protected:
    // A scene image stores the ids below the last id only, so the last id is never given.
    uint32_t usableLastId() const override { return lastId_ - 1; }

private:
    const LandSceneSource* scene_ = nullptr;
    int32_t pendingId_ = 0;
    bool sceneLoaded_ = false;
};
