// Damage data of land objects and the registry of damaged objects.
#include "world/Source/LandObjects/lObjectDynData.h"

#include "common/include/Factory.h"
#include "common/include/Registry.h"
#include "world/Source/LandObjects/lLandObject.h"
#include "world/Source/wTime/Suicide.h"

#include <algorithm>
#include <cmath>

lDynObjectManager* globalDynObjectManager = nullptr;

namespace
{
// Damage data is made by class identifier on a land object's first damage.
Brastel::Common::Registrator dynDataRegistrator(getRegistry, new Brastel::Common::StandardFactory<lObjectDynData>);

lDynObjectManagerImpl* dynManager()
{
    return dynamic_cast<lDynObjectManagerImpl*>(globalDynObjectManager);
}
} // namespace

lObjectDynData::~lObjectDynData()
{
    delete activity_;
    activity_ = nullptr;
    if (lDynObjectManagerImpl* m = dynManager()) m->remove(owner_);
}

lObjectDynData& lObjectDynData::operator=(const lObjectDynData&)
{
    throw "lObjectDynData::operator =";
}

void lObjectDynData::attach(lLandObject* owner)
{
    owner_ = owner;
    initialPosition_ = *owner->getPosition(0.0);
    initialShape_ = owner->GetShape();
    const float life = owner->getRemainingLife();
    life_ = life >= 2147483520.0f ? INT32_MAX : static_cast<int32_t>(life);
    if (lDynObjectManagerImpl* m = dynManager()) m->add(owner);
}

void lObjectDynData::setActivity(Suicide* activity)
{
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
}

bool lDynObjectManagerImpl::holds(const lLandObject* object) const
{
    return std::find(objects_.begin(), objects_.end(), object) != objects_.end();
}

void lDynObjectManagerImpl::add(lLandObject* object)
{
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
    for (lLandObject* o : objects_) o->restore();
    objects_.clear();
    busy_ = false;
}

lDynObjectManager* createDynObjectManager()
{
    return new lDynObjectManagerImpl;
}
