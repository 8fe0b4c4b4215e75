// Damage data of land objects and the registry of damaged objects.
#include "world/Source/LandObjects/lObjectDynData.h"

#include "common/include/Factory.h"
#include "common/include/Registry.h"
#include "common/include/dprintf.h"
#include "world/Source/LandObjects/WorldSerialization.h"
#include "world/Source/LandObjects/lTypeObjectManager.h"
#include "world/Source/Registry/RegisterManager.h"
#include "world/Source/LandObjects/lLandObject.h"
#include "world/Source/wTime/Suicide.h"

#include <algorithm>
#include <cmath>
#include <memory>

// Set by the lDynObjectManagerImpl constructor and cleared by its destructor. dynManager reaches
// it only as that class.
lDynObjectManager* globalDynObjectManager = nullptr;

namespace
{
// Damage data is made by class identifier on a land object's first damage.
Brastel::Common::Registrator dynDataRegistrator(getRegistry, new Brastel::Common::StandardFactory<lObjectDynData>);

lDynObjectManagerImpl* dynManager()
{
    // Null when there is no manager or it is another class. attach and the destructor then skip
    // the registry.
    return dynamic_cast<lDynObjectManagerImpl*>(globalDynObjectManager);
}
} // namespace

lObjectDynData::lObjectDynData()
{
    setIdentifier(Brastel::Common::classIdentifier<lObjectDynData>());
}

lObjectDynData::~lObjectDynData()
{
    delete activity_;
    activity_ = nullptr;
    // Ignored while restoreAll runs, since restoreAll clears the whole list itself.
    if (lDynObjectManagerImpl* m = dynManager()) m->remove(owner_);
}

lObjectDynData& lObjectDynData::operator=(const lObjectDynData&)
{
    throw "lObjectDynData::operator =";
}

void lObjectDynData::serialize(Brastel::Common::Serializer& s)
{
    const bool loading = s.isLoading();
    int life = life_;
    s << life;
    life_ = life;
    serializePosition(s, initialPosition_);
    std::string shapeName = initialShape_ ? initialShape_->name : std::string();
    Brastel::Common::serializeString(s, shapeName);
    if (loading) initialShape_ = shapeName.empty() ? nullptr : getShapeByName(shapeName.c_str());
    // stored through its serializable part, which every timer activity has
    Brastel::Common::Serializable* stored = dynamic_cast<Brastel::Common::Serializable*>(activity_);
    // On save, an activity that is not Serializable is written as null after the log line.
    if (!loading && activity_ && !stored) dprintf("lObjectDynData: the pending activity cannot be stored\n");
    Brastel::Common::serializePointer(s, stored);
    if (!loading) return;
    // On load, a stored object that is not a Suicide is dropped, and setActivity deletes any
    // earlier activity.
    Suicide* activity = dynamic_cast<Suicide*>(stored);
    if (stored && !activity) dprintf("lObjectDynData: the stored pending activity is not an activity\n");
    setActivity(activity);
}

void lObjectDynData::attach(lLandObject* owner)
{
    owner_ = owner;
    initialPosition_ = *owner->getPosition(0.0);
    initialShape_ = owner->GetShape();
    const float life = owner->getRemainingLife();
    // Worked example: a remaining life of 120.7 gives 120, and 3e9 gives INT32_MAX. The owner then
    // joins the registry of damaged objects.
    life_ = life >= 2147483520.0f ? INT32_MAX : static_cast<int32_t>(life);
    if (lDynObjectManagerImpl* m = dynManager()) m->add(owner);
}

void lObjectDynData::setActivity(Suicide* activity)
{
    // Passing the current activity again keeps it rather than deleting it.
    if (activity_ != activity) delete activity_;
    activity_ = activity;
}

lDynObjectManagerImpl::lDynObjectManagerImpl()
{
    globalDynObjectManager = this;
}

lDynObjectManagerImpl::~lDynObjectManagerImpl()
{
    restoreAll();
    if (globalDynObjectManager == this) globalDynObjectManager = nullptr;
    orphans_.clear();
}

bool lDynObjectManagerImpl::holds(const lLandObject* object) const
{
    return std::find(objects_.begin(), objects_.end(), object) != objects_.end();
}

void lDynObjectManagerImpl::add(lLandObject* object)
{
    // busy_ freezes the list while restoreAll walks it.
    if (busy_ || !object || holds(object)) return;
    objects_.push_back(object);
}

void lDynObjectManagerImpl::remove(lLandObject* object)
{
    if (busy_) return;
    objects_.erase(std::remove(objects_.begin(), objects_.end(), object), objects_.end());
}

void lDynObjectManagerImpl::restoreAll()
{
    busy_ = true;
    // Each restore deletes damage data whose destructor calls remove. busy_ makes those calls do
    // nothing, so the vector is not changed mid-loop, and it is cleared afterwards.
    for (lLandObject* o : objects_) o->restore();
    objects_.clear();
    busy_ = false;
}

void lDynObjectManagerImpl::serialize(Brastel::Common::Serializer& s)
{
    if (busy_) return;
    int count = static_cast<int>(objects_.size());
    // Written first on save; on load it tells how many entries follow.
    s << count;
    if (!s.isLoading())
    {
        for (lLandObject* o : objects_)
        {
            unsigned int type = static_cast<unsigned int>(o->getType());
            unsigned int id = static_cast<unsigned int>(o->getId());
            s << type << id;
            // Objects with bit 0 or bit 3 set write their own state with dynDataSerializing set,
            // since type and id are already written. Others go through serializePointer.
            if (type & 0x9)
            {
                o->setDynDataSerializing(true);
                o->serialize(s);
                o->setDynDataSerializing(false);
            }
            else
                Brastel::Common::serializePointer(s, o);
        }
        return;
    }
    for (int i = 0; i < count; ++i)
    {
        unsigned int type = 0, id = 0;
        s << type << id;
        lLandObject* o = nullptr;
        if (type & 0x9)
        {
            o = globalRegisterManager
                    ? dynamic_cast<lLandObject*>(globalRegisterManager->getObject(static_cast<int32_t>(id)))
                    : nullptr;
            // A saved state that names no land object of this scene is read into a stand-in,
            // so the entries after it still line up.
            lLandObject* target = o;
            if (!o)
            {
                dprintf("lDynObjectManager: no land object %u for its saved damage state\n", id);
                orphans_.push_back(std::make_unique<lLandObject>());
                target = orphans_.back().get();
            }
            target->setDynDataSerializing(true);
            target->serialize(s);
            target->setDynDataSerializing(false);
        }
        else
            Brastel::Common::serializePointer(s, o);
        if (o) add(o);
    }
}

lDynObjectManager* createDynObjectManager()
{
    // The constructor makes the new manager the global one.
    return new lDynObjectManagerImpl;
}
