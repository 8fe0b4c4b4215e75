// World objects: manager membership, model bounds and volume tests, placement, child nodes.
#include "world/Source/viObject.h"

#include "Pendrel/Include/Resourcer/ResourceManagerImpl.h"
#include "Pendrel/Source/Modeler/Model.h"
#include "common/include/Serializer/Serializer.h"
#include "math/Position.h"
#include "world/Source/viObjectManager.h"
#include "world/Source/viSearch_Implement.h"
#include "world/Source/wTime/wTime.h"

// ---- viObject ----

viObject::viObject(int32_t type) : Registered(type)
{
    // Qualified so viObject's own version runs; an object of type 0 is not added to the manager.
    viObject::addToManager();
}

viObject::~viObject()
{
    // Leaves the manager first, then is dropped from viSearch_Implement.
    viObject::removeFromManager();
    viSearch_Implement::forgetObject(this);
}

void viObject::serialize(Brastel::Common::Serializer& s)
{
    // When loading, the object leaves the manager under its old registration and rejoins after the
    // loaded fields are in place.
    const bool loading = s.isLoading();
    if (loading) removeFromManager();
    serializeRegistration(s);
    if (loading) addToManager();
}

void viObject::serializeRegistration(Brastel::Common::Serializer& s)
{
    Registered::serialize(s);
    // The file keeps 32 bits of the serial. One read back is the serial of a search of the run
    // that wrote it: taken as this run's, it would hide the object from the search of that number,
    // so the object keeps its own.
    int32_t serial = static_cast<int32_t>(searchSerial_);
    s << serial;
}

bool viObject::registerSelf()
{
    // Joins the manager only after base registration succeeds; a failure leaves the manager
    // untouched.
    if (!Registered::registerSelf()) return false;
    addToManager();
    return true;
}

bool viObject::unregisterSelf()
{
    // Leaves the manager before the base unregisters, the reverse order of registerSelf.
    removeFromManager();
    return Registered::unregisterSelf();
}

bool viObject::registerWithId(int32_t type, int32_t id)
{
    if (!Registered::registerWithId(type, id)) return false;
    addToManager();
    return true;
}

bool viObject::addToManager()
{
    // Type 0 returns false and does nothing; without a global manager it still returns true.
    if (type_ == 0) return false;
    if (globalObjectManager) globalObjectManager->addObject(this);
    return true;
}

bool viObject::removeFromManager()
{
    if (type_ == 0) return false;
    if (globalObjectManager) globalObjectManager->removeObject(this);
    return true;
}

void viObject::draw(Graphics::ModelParser*, const Matrix4*, ModelDrawCache*)
{
}

ClipResult viObject::testVolume(ClipVolume& volume)
{
    // Tests a cube around the origin with half-side twice the radius: radius 1.5 at x 10 spans x 7
    // to 13.
    const double t = wTime::getModelTime();
    const Position* p = getPosition(t);
    const ModelBounds& b = getBounds(t);
    const float d = 2.0f * b.radius;
    const Vector3& o = p->origin;
    return volume.testBox(o.x - d, o.y - d, o.z - d, o.x + d, o.y + d, o.z + d);
}

// ---- viObjectShape ----

viObjectShape::viObjectShape(int32_t type) : viObject(type)
{
    // A radius of -1 marks the bounds as not yet cached, so the first getBounds with a model of
    // any other radius fills the box.
    bounds_.radius = -1.0f;
    drawCache_.reset(false);
}

const ModelBounds& viObjectShape::getBounds(double)
{
    // Without a model every object returns this shared zero box with radius 0.
    static const ModelBounds none{Box3(Vector3(0, 0, 0), Vector3(0, 0, 0)), 0.0f};
    Graphics::Model* m = GetModel();
    if (!m) return none;
    const float r = m->GetRadius();
    // The box is copied again only when the model's radius changes.
    if (r != bounds_.radius)
    {
        bounds_.box = m->GetBoundingBox();
        bounds_.radius = r;
    }
    return bounds_;
}

void viObjectShape::draw(Graphics::ModelParser* parser, const Matrix4* transform, ModelDrawCache* cache)
{
    Graphics::Model* m = GetModel();
    if (!m) return;
    // The object's own cache replaces the given one only when markDrawFrame already recorded the
    // current frame.
    if (resourcer && resourcer->getFrame() == drawFrame_) cache = &drawCache_;
    m->Parse(this, parser, transform, cache);
}

Vector3d viObjectShape::getPoint()
{
    const Matrix4& m = *GetPosition();
    return Vector3d(m.translation);
}

// Stores the three axes and the origin as the four placement rows.
void viObjectShape::setPosition(const Position& p)
{
    placement_[0] = p.X;
    placement_[1] = p.Y;
    placement_[2] = p.Z;
    placement_[3] = p.origin;
}

Graphics::ArgumentArray* viObjectShape::GetArguments()
{
    // One static array shared by every object, resized to 120 on each call.
    static Graphics::ArgumentArray arguments;
    arguments.resize(120);
    return &arguments;
}

Graphics::Model* viObjectShape::setModelByName(const char* name)
{
    // A null name is looked up as "", and model_ becomes null when there is no resourcer or the
    // resource is not a Model.
    Resource* r = resourcer ? resourcer->getResource(resourceModel, name ? name : "") : nullptr;
    model_ = dynamic_cast<Graphics::Model*>(r);
    return model_;
}

bool viObjectShape::markDrawFrame()
{
    // True on the first call in a new frame; without a resourcer the frame counts as 0.
    const int32_t frame = resourcer ? resourcer->getFrame() : 0;
    const bool changed = frame != drawFrame_;
    drawFrame_ = frame;
    return changed;
}

// ---- viObjectFlatShape ----

ClipResult viObjectFlatShape::testVolume(ClipVolume& volume)
{
    ClipVolume* flat = getFlatVolume();
    // Without a flat volume the object is reported outside.
    if (!flat) return clipOutside;
    return volume.testBounds(*flat);
}

// ---- viObjectNode ----

viObjectNode::viObjectNode(int32_t type, viObjectNode* parent) : viObjectShape(type)
{
    // A child takes a slot in its parent and remembers its index for removal.
    if (parent)
    {
        parent_ = parent;
        childSlot = parent->addChild(this);
    }
}

viObjectNode::~viObjectNode()
{
    // Detaches from the parent, then tells each remaining child to drop its parent.
    if (parent_) parent_->removeChild(childSlot);
    parent_ = nullptr;
    for (viObjectNode* c : children_)
        if (c) c->clearParent();
}

void viObjectNode::serialize(Brastel::Common::Serializer& s)
{
    viObject::serialize(s);
    // The slot passes through an int so the serializer reads and writes one type.
    int slot = childSlot;
    s << slot;
    childSlot = slot;
    Brastel::Common::serializePointer(s, parent_);
    Brastel::Common::serializeVector(s, children_);
}

int32_t viObjectNode::addChild(viObjectNode* child)
{
    // Reuses the highest free slot; otherwise grows to 2n + 1 and takes the last. Three full slots
    // grow to seven, child at 6, slots 3–5 left free; an empty list grows to one, child at 0.
    for (size_t i = children_.size(); i-- > 0;)
        if (!children_[i])
        {
            children_[i] = child;
            return static_cast<int32_t>(i);
        }
    const size_t n = children_.size();
    children_.resize(2 * n + 1, nullptr);
    children_[2 * n] = child;
    return static_cast<int32_t>(2 * n);
}

void viObjectNode::removeChild(int32_t slot)
{
    // An out-of-range slot is ignored; a cleared slot can be reused by addChild.
    if (slot >= 0 && static_cast<size_t>(slot) < children_.size()) children_[static_cast<size_t>(slot)] = nullptr;
}

viObjectNode* viObjectNode::getChild(int32_t slot) const
{
    if (slot < 0 || static_cast<size_t>(slot) >= children_.size()) return nullptr;
    return children_[static_cast<size_t>(slot)];
}

void viObjectNode::setParent(viObjectNode* parent)
{
    // Leaves the old parent before joining the new one; a null parent sets the slot to -1.
    if (parent_) parent_->removeChild(childSlot);
    parent_ = parent;
    childSlot = parent ? parent->addChild(this) : -1;
}
