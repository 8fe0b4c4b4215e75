// Land objects: placement and world box, life over the destruction stages, damage and restore.
#include "world/Source/LandObjects/lLandObject.h"

#include "Pendrel/Source/Modeler/Model.h"
#include "common/include/Factory.h"
#include "common/include/Registry.h"
#include "common/include/dprintf.h"
#include "world/Source/LandObjects/WorldSerialization.h"
#include "world/Source/LandObjects/lObjectDynData.h"
#include "world/Source/LandObjects/lTypeObjectManager.h"
#include "world/Source/Registry/RegisterManager.h"
#include "world/Source/wTime/wTime.h"

#include <algorithm>
#include <cmath>
#include <set>

LandObjectDeathHook* landObjectDeathHook = nullptr;

namespace
{
// Land objects are made by class identifier for hosts other than the scene builder.
Brastel::Common::Registrator landObjectRegistrator(getRegistry, new Brastel::Common::StandardFactory<lLandObject>);

// Asks the factory registry for an object of T's class identifier and hands it back as a T. An
// object of some other class goes back to the manager to be destroyed and null is returned. The
// manager is released once it has been used.
template <class T>
T* createByFactory()
{
    Brastel::Common::FactoryManager* manager = nullptr;
    getRegistry(&manager);
    // No registry means no object. getDynData and createLandObjectByFactory pass the null on to
    // their callers.
    if (!manager) return nullptr;
    Brastel::Common::Identifiable* made = manager->create(Brastel::Common::classIdentifier<T>());
    T* object = dynamic_cast<T*>(made);
    if (made && !object) manager->destroy(made);
    manager->Release();
    return object;
}

// Sentinel for the box. The constructor builds box_ inverted, with min 1e10 and max -1e10, so
// min.x > max.x marks it as out of date until getBox recomputes it.
constexpr float outOfDate = 1e10f;

// Float amounts to int32 toward zero, held inside the range (NaN gives 0).
int32_t truncateAmount(float v)
{
    // NaN is the only value that is not equal to itself.
    if (!(v == v)) return 0;
    // 2147483520 is the largest float below 2^31, so any value at or above it would overflow the
    // cast. For example, 3e9f gives INT32_MAX and -7.9f gives -7.
    if (v >= 2147483520.0f) return INT32_MAX;
    if (v <= -2147483648.0f) return INT32_MIN;
    return static_cast<int32_t>(v);
}
} // namespace

Registered* DamageRecord::getSource() const
{
    // Looked up again on every call through the global register manager, and null when there is
    // none.
    return globalRegisterManager ? globalRegisterManager->getObject(w2) : nullptr;
}

lLandObject::lLandObject()
    : viObjectFlatShape(0), box_(outOfDate, outOfDate, outOfDate, -outOfDate, -outOfDate, -outOfDate)
{
    position_.setIdentity();
    // Made directly (not by a factory) it still stores under its class.
    setIdentifier(Brastel::Common::classIdentifier<lLandObject>());
}

lLandObject::~lLandObject()
{
    setType(0);
    // The damage data's destructor takes this object out of the registry of damaged objects.
    delete dynData_;
    dynData_ = nullptr;
}

void lLandObject::serialize(Brastel::Common::Serializer& s)
{
    const bool loading = s.isLoading();
    // The storages find the object by its box: it leaves them before a load moves it and joins
    // them again at its new place.
    if (loading) removeFromManager();
    serializePosition(s, position_);
    serializeMatrixRows(s, matrix_);
    // On save the shape travels by name. On load the name is looked up again in the type database,
    // and an empty name gives no shape.
    std::string shapeName = shape_ ? shape_->name : std::string();
    Brastel::Common::serializeString(s, shapeName);
    if (loading) shape_ = shapeName.empty() ? nullptr : getShapeByName(shapeName.c_str());
    // Written as 0 and read back unused, so the stored layout keeps its slot.
    unsigned int reserved = 0;
    s << reserved;
    Box3 b = box_.bounds();
    serializeVector3(s, b.min);
    serializeVector3(s, b.max);
    if (loading)
    {
        box_ = ClipVolumeBox(b.min.x, b.min.y, b.min.z, b.max.x, b.max.y, b.max.z);
        bounds_.radius = -1.0f;
    }
    // While lDynObjectManagerImpl saves or loads this object it has already written the type and
    // id itself, so the registration part is left out.
    if (!dynDataSerializing_) serializeRegistration(s);
    lObjectDynData* d = dynData_;
    Brastel::Common::serializePointer(s, d);
    // A load may bring back a different damage-data object, which replaces and deletes the old
    // one. The owner is set again either way so the data points back at this object.
    if (loading && d != dynData_)
    {
        delete dynData_;
        dynData_ = d;
    }
    if (dynData_) dynData_->setOwner(this);
    if (loading) addToManager();
}

Graphics::Model* lLandObject::GetModel()
{
    if (getLife() == 0 || !shape_) return nullptr;
    return shape_->getModel();
}

ClipVolumeBox* lLandObject::getBox()
{
    // The inverted box that the constructor leaves triggers the first computation here.
    if (box_.bounds().min.x > box_.bounds().max.x) updateBox();
    return &box_;
}

Box3 lLandObject::worldBox(const Box3& b, const Position& position)
{
    Vector3 lo(outOfDate, outOfDate, outOfDate), hi(-outOfDate, -outOfDate, -outOfDate);
    // Bits 0, 1 and 2 of corner choose max or min on x, y and z. Each of the eight corners is
    // placed through the position's axes and origin, and lo and hi collect the extremes.
    for (int corner = 0; corner < 8; ++corner)
    {
        const float x = (corner & 1) ? b.max.x : b.min.x;
        const float y = (corner & 2) ? b.max.y : b.min.y;
        const float z = (corner & 4) ? b.max.z : b.min.z;
        const Vector3 p = position.X * x + position.Y * y + position.Z * z + position.origin;
        lo.set(std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z));
        hi.set(std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z));
    }
    // The ground footprint is made square around its centre.
    const float d = std::max(hi.x - lo.x, hi.z - lo.z);
    // Worked example: x spanning 0..4 and z spanning 0..2 gives d = 4, h = 2 and a centre of (2,
    // 1), so x becomes 0..4 and z becomes -1..3. Y keeps its span.
    const float h = d * 0.5f;
    const float cx = (lo.x + hi.x) * 0.5f;
    const float cz = (lo.z + hi.z) * 0.5f;
    return Box3(Vector3(cx - h, lo.y, cz - h), Vector3(cx + h, hi.y, cz + h));
}

Box3 lLandObject::initialWorldBox(wShape* shape, const Position& position)
{
    // As getBounds sees a new object: no model while the shape's life is 0.
    Graphics::Model* model = shape && shape->life != 0 ? shape->getModel() : nullptr;
    // Without a model a zero box is placed, which collapses to the position's origin.
    const Box3 none(Vector3(0, 0, 0), Vector3(0, 0, 0));
    return worldBox(model ? model->GetBoundingBox() : none, position);
}

void lLandObject::updateBox()
{
    // The model bounds come from getBounds at the current absolute time and are placed by
    // position_.
    const Box3 b = worldBox(getBounds(wTime::getAbsoluteTime()).box, position_);
    box_ = ClipVolumeBox(b.min.x, b.min.y, b.min.z, b.max.x, b.max.y, b.max.z);
}

void lLandObject::init(wShape* shape, const Position& placement, int32_t type, int32_t)
{
    shape_ = shape;
    position_ = placement;
    // matrix_ is rebuilt from position_ wherever position_ is set, here and in moveTo and restore,
    // so GetPosition and getPosition agree.
    matrix_ = position_.toMatrix4();
    if (type != 0) setType(type);
}

lObjectDynData* lLandObject::getDynData()
{
    if (dynData_) return dynData_;
    // Made once per damage history. restore deletes it, and the next damage makes a new one.
    lObjectDynData* d = createByFactory<lObjectDynData>();
    if (!d) return nullptr;
    // Attached before it is stored: its life is taken from the undamaged object.
    d->attach(this);
    dynData_ = d;
    return dynData_;
}

int32_t lLandObject::getLife()
{
    if (dynData_) return dynData_->getLife();
    return shape_ ? shape_->life : 0;
}

void lLandObject::setLife(int32_t life)
{
    if (lObjectDynData* d = getDynData()) d->setLife(life);
}

void lLandObject::moveTo(const Position& placement)
{
    // Tested as a bit mask, so any type with bit 0 or bit 3 set is refused.
    if (type_ & 0x9) return;
    changeFlatVolume([&] {
        position_ = placement;
        matrix_ = position_.toMatrix4();
        updateBox();
    });
}

void lLandObject::damage(int32_t amount)
{
    const int32_t life = getLife();
    // An object whose life is already gone takes neither damage nor healing.
    if (life <= 0) return;
    // Makes sure the damage data exists, so getLife below reads its life.
    getDynData();
    // A negative amount heals; the new life is held inside the int32 range.
    const int64_t d = amount < life ? amount : life;
    // Worked examples: life 100 and amount 30 give 70; amount 250 is capped at 100 and gives 0;
    // amount -50 gives 150. Life 10 and amount INT32_MIN would give 2147483658, which is capped at
    // INT32_MAX.
    setLife(static_cast<int32_t>(std::min<int64_t>(int64_t(life) - d, INT32_MAX)));
    // Only when the life reaches 0 or below does the stage advance and the death hook and the
    // shared link hear of it.
    if (getLife() > 0) return;
    nextStage();

    if (landObjectDeathHook) landObjectDeathHook->landObjectDied(getId());
    try
    {
        // The link is cast to the notifier interface. A link to another kind of object gives an
        // empty pointer, and then no call is made. A _com_error from the call is logged rather
        // than leaving damage.
        WDBPtr<ILifeEventsNotificator> notificator(*getSharedLink());
        if (notificator) notificator->onDestroyed();
    }
    catch (const _com_error& e)
    {
        dprintf("lLandObject %d: death notice failed (0x%08X)\n", static_cast<int>(getId()),
                static_cast<unsigned>(e.Error()));
    }
}

void lLandObject::nextStage()
{
    if (!shape_) return;
    getDynData();
    const int32_t n = shape_->destroyedIndex;
    // A destroyed index that is not positive, or that names the shape itself, means there is no
    // further stage, so the object just ends with life 0.
    if (n == shape_->index || n <= 0)
        setLife(0);
    else
    {
        wShape* s = globalTypeObjectManager ? globalTypeObjectManager->getShape(shape_->table, n) : nullptr;
        // An unknown next shape leaves everything as it was, and the listener is not told.
        if (!s) return;
        setLife(s->life);
        Graphics::Model* m1 = s->getModel();
        Graphics::Model* m0 = shape_->getModel();
        if (m1 && m0)
        {
            // Both models are loaded to step 1 before their bounding boxes are compared.
            changeFlatVolume([&] {
                m1->LoadToStep(1);
                m0->LoadToStep(1);
                // The new stage's bottom lies where the old one's lay.
                position_.origin.y -= m1->GetBoundingBox().min.y - m0->GetBoundingBox().min.y;
                shape_ = s;
                bounds_.radius = -1.0f;
                updateBox();
            });
        }
        else
        {
            // Without both models the shape changes but the placement and the box stay.
            shape_ = s;
            bounds_.radius = -1.0f;
        }
    }
    if (stageListener_) stageListener_->stageChanged(this);
}

float lLandObject::getRemainingLife()
{
    if (!shape_) return static_cast<float>(getLife());
    double a = getLife();
    lTypeObjectManager* tm = globalTypeObjectManager;
    int32_t prev = shape_->index;
    int32_t next = shape_->destroyedIndex;
    // The current life plus the life of each later stage along the destroyed-index chain. The walk
    // stops at index 0, at an index already seen, or at a negative life. For example, 30 left with
    // stages of 50 and 20 after it gives 100.
    std::set<int32_t> seen{prev};
    while (tm && next != prev && next != 0 && seen.insert(next).second)
    {
        const int32_t e = tm->life(shape_->table, next);
        if (e < 0) break;
        a += e;
        prev = next;
        next = tm->destroyedIndex(shape_->table, prev);
    }
    return static_cast<float>(std::max(a, 0.0));
}

float lLandObject::getMaxLife()
{
    if (!shape_) return 0.0f;
    // Starting from the initial shape once damaged keeps the total from shrinking as stages pass.
    // The current life is not used, only each stage's table life.
    wShape* start = (dynData_ && dynData_->getInitialShape()) ? dynData_->getInitialShape() : shape_;
    lTypeObjectManager* tm = globalTypeObjectManager;
    if (!tm) return 0.0f;
    double sum = 0.0;
    int32_t i = start->index;
    std::set<int32_t> seen;
    while (i != 0 && seen.insert(i).second)
    {
        const int32_t e = tm->life(shape_->table, i);
        if (e < 0) break;
        sum += e;
        const int32_t next = tm->destroyedIndex(shape_->table, i);
        if (next == i) break;
        i = next;
    }
    return static_cast<float>(std::max(sum, 0.0));
}

bool lLandObject::isDestroyed()
{
    // An object without damage data never counts as destroyed, even when its shape's life is 0.
    return dynData_ && getLife() < 1;
}

void lLandObject::takeDamage(const DamageRecord* record)
{
    if (record && getLife() > 0) damage(truncateAmount(record->amount));
}

void lLandObject::hit(const HitDescription* description, int32_t)
{
    if (description && getLife() > 0) damage(description->damage);
}

void lLandObject::restore()
{
    // An object that was never damaged has nothing to restore.
    if (!dynData_) return;
    changeFlatVolume([&] {
        // Placement and shape are read from the damage data before it is deleted. The deletion
        // also removes this object from the registry of damaged objects.
        position_ = dynData_->getInitialPosition();
        matrix_ = position_.toMatrix4();
        shape_ = dynData_->getInitialShape();
        delete dynData_;
        dynData_ = nullptr;
        bounds_.radius = -1.0f;
        updateBox();
    });
}

void lLandObject::setSharedLink(const WDBPtr<IShared>& link)
{
    // Setting a link makes damage data, so the object joins the registry of damaged objects even
    // without damage.
    if (lObjectDynData* d = getDynData()) d->setShared(link);
}

WDBPtr<IShared>* lLandObject::getSharedLink()
{
    if (dynData_) return dynData_->getShared();
    // Every object without damage data gets this one static empty link.
    static WDBPtr<IShared> empty;
    return &empty;
}

bool lLandObject::checkShapeFlag()
{
    // GetModel is null at life 0, so a dead shape with no further stage does not pass.
    return shape_ && shape_->blockable && GetModel() != nullptr;
}

lLandObject* createLandObjectByFactory()
{
    return createByFactory<lLandObject>();
}
