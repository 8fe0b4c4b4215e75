// The damage state of a land object, made on its first damage, and the registry of damaged objects.
#pragma once

#include "common/include/Serializer/Serializable.h"
#include "common/include/Identifier.h"
#include "common/include/Unknown.h"
#include "math/Position.h"
#include "world/Source/LandObjects/WDBPtr.h"

#include <cstdint>
#include <memory>
#include <vector>

class lLandObject;
class wShape;
class Suicide;

class lObjectDynData : public Brastel::Common::FakeUnknown<Brastel::Common::Serializable>
{
public:
    lObjectDynData();
    // Deletes the pending activity and leaves the registry of damaged objects.
    ~lObjectDynData() override;
    lObjectDynData(const lObjectDynData&) = delete;
    // Damage data is never assigned; throws the text "lObjectDynData::operator =".
    lObjectDynData& operator=(const lObjectDynData&);

    // Life, initial placement, initial shape by name, pending activity.
    void serialize(Brastel::Common::Serializer& s) override;
    // Takes the object's initial placement and shape and its life over all remaining stages.
    virtual void attach(lLandObject* owner);
    virtual void setShared(const WDBPtr<IShared>& link) { shared_ = link; }
    virtual WDBPtr<IShared>* getShared() { return &shared_; }
    virtual void setLife(int32_t life) { life_ = life; }

    void setOwner(lLandObject* owner) { owner_ = owner; }
    lLandObject* getOwner() const { return owner_; }
    int32_t getLife() const { return life_; }
    const Position& getInitialPosition() const { return initialPosition_; }
    wShape* getInitialShape() const { return initialShape_; }
    Suicide* getActivity() const { return activity_; }
    // Takes ownership of the activity (an earlier one is deleted).
    void setActivity(Suicide* activity);

private:
    lLandObject* owner_ = nullptr;
    int32_t life_ = 0;
    Position initialPosition_;
    wShape* initialShape_ = nullptr;
    WDBPtr<IShared> shared_;
    Suicide* activity_ = nullptr;
};

BRASTEL_CLASS_NAME(lObjectDynData, "class lObjectDynData");

// Every land object that has damage data, restored together and saved as one state.
class lDynObjectManager : public Brastel::Common::Unknown<Brastel::Common::Serializable>
{
public:
    void deleteThis() { delete this; }
    virtual void restoreAll() = 0;
};

class lDynObjectManagerImpl : public lDynObjectManager
{
public:
    lDynObjectManagerImpl();
    // Restores every object, then clears globalDynObjectManager.
    ~lDynObjectManagerImpl() override;

    // The damaged objects: scene land objects (types 1 and 8) by type, id and their own data,
    // others as object references. Nothing while busy.
    void serialize(Brastel::Common::Serializer& s) override;
    void restoreAll() override;

    // Nothing while busy; an object is held once.
    void add(lLandObject* object);
    void remove(lLandObject* object);
    size_t count() const { return objects_.size(); }
    bool holds(const lLandObject* object) const;

private:
    // In the order the objects were damaged, so a saved state does not depend on addresses.
    std::vector<lLandObject*> objects_;
    // Stand-ins that took the saved states of objects the scene no longer has; they live as long
    // as the registry, since the serializer that loaded them may still refer to them.
    std::vector<std::unique_ptr<lLandObject>> orphans_;
    bool busy_ = false;
};

extern lDynObjectManager* globalDynObjectManager;
lDynObjectManager* createDynObjectManager();
