// World objects: membership in the object manager, placed models, flat volumes and nodes.
#pragma once

#include "Pendrel/Include/Modeler/ModelDrawCache.h"
#include "Pendrel/Include/Modeler/ModelInstance.h"
#include "math/Box3.h"
#include "math/ClipVolume.h"
#include "math/Matrix.h"
#include "roads/include/Vector3d.h"
#include "world/Source/Registry/Registered.h"

#include <cstdint>
#include <vector>

struct Position;

namespace Graphics
{
class Model;
class ModelParser;
} // namespace Graphics

// Model bounds: the box in model coordinates and the radius that versions it.
struct ModelBounds
{
    Box3 box;
    float radius;
};

class viObject : public Registered
{
public:
    // Registered and stored from here on when the type is not 0.
    explicit viObject(int32_t type);
    ~viObject() override;

    // Type and id, then the search serial; loading leaves the manager first and joins it last.
    void serialize(Brastel::Common::Serializer& s) override;
    bool registerSelf() override;
    bool unregisterSelf() override;
    bool registerWithId(int32_t type, int32_t id) override;

    // Into the manager (when there is one); false only for an untyped object.
    virtual bool addToManager();
    virtual bool removeFromManager();
    virtual const Position* getPosition(double time) = 0;
    virtual const ModelBounds& getBounds(double time) = 0;
    virtual void draw(Graphics::ModelParser* parser, const Matrix4* transform, ModelDrawCache* cache);
    // A cube of half size twice the radius around the origin, against the volume.
    virtual ClipResult testVolume(ClipVolume& volume);

    // Used by the searches only: whether the serial is the stored one, and storing it.
    bool testSerial(int64_t serial) const { return searchSerial_ == serial; }
    void setSerial(int64_t serial) { searchSerial_ = serial; }
    int64_t getSerial() const { return searchSerial_; }
    // Asks for the lines a search's visit reads and writes (type and serial), for storages that
    // fetch them ahead of the visit.
    void fetchForSearch() const
    {
        __builtin_prefetch(&type_, 1);
        __builtin_prefetch(&searchSerial_, 1);
    }

protected:
    // Type, id and search serial, without leaving or joining the manager.
    void serializeRegistration(Brastel::Common::Serializer& s);

    // -1 until a search sees the object.
    int64_t searchSerial_ = -1;
};

class viObjectShape : public viObject, public Graphics::ModelInstance
{
public:
    explicit viObjectShape(int32_t type);

    // The model's bounds, copied again only when its radius changed; zeros without a model.
    const ModelBounds& getBounds(double time) override;
    // The model's parse, with the object's own draw record in the frame it marked.
    void draw(Graphics::ModelParser* parser, const Matrix4* transform, ModelDrawCache* cache) override;
    // The translation row of the instance matrix.
    virtual Vector3d getPoint();
    // The axes and origin into the first three columns of the placement matrix.
    virtual void setPosition(const Position& position);

    const Matrix4* GetPosition() override { return &placement_; }
    // One array of 120 values shared by every object.
    Graphics::ArgumentArray* GetArguments() override;
    Graphics::Model* GetModel() override { return model_; }

    // The model of that file from the resource manager (null when there is none).
    Graphics::Model* setModelByName(const char* name);
    // Stores the resource manager's frame; true when it differed from the stored one.
    bool markDrawFrame();
    ModelDrawCache& getDrawCache() { return drawCache_; }

protected:
    Matrix4 placement_;
    Graphics::Model* model_ = nullptr;
    ModelBounds bounds_;
    ModelDrawCache drawCache_;
    int32_t drawFrame_ = -1;
};

class viObjectFlatShape : public viObjectShape
{
public:
    explicit viObjectFlatShape(int32_t type) : viObjectShape(type) {}

    // The object's flat volume against the volume; outside when it has none.
    ClipResult testVolume(ClipVolume& volume) override;
    // While the object is stored, its flat volume changes only through changeFlatVolume.
    virtual ClipVolume* getFlatVolume() = 0;

    // Runs `change`, which gives the object a new flat volume. A stored object leaves the manager
    // with its old volume and comes back with the new one: the storages keep the box they filed
    // it with and searches trust it without asking the object.
    template <class Change>
    void changeFlatVolume(Change&& change)
    {
        const bool stored = removeFromManager();
        change();
        if (stored) addToManager();
    }
};

class viObjectNode : public viObjectShape
{
public:
    viObjectNode(int32_t type, viObjectNode* parent);
    // Leaves the parent and lets the children go (they are not destroyed).
    ~viObjectNode() override;

    // The object, the child slot, the parent and the children as object references.
    void serialize(Brastel::Common::Serializer& s) override;

    virtual bool hasModel() { return GetModel() != nullptr; }

    // The free slot highest up, else a slot past the end (the vector grows from n to 2n + 1).
    int32_t addChild(viObjectNode* child);
    void removeChild(int32_t slot);
    void clearParent() { parent_ = nullptr; }
    viObjectNode* getParent() const { return parent_; }
    // Free slots included.
    int32_t getChildCount() const { return static_cast<int32_t>(children_.size()); }
    viObjectNode* getChild(int32_t slot) const;
    void setParent(viObjectNode* parent);

    int32_t childSlot = -1;

protected:
    viObjectNode* parent_ = nullptr;
    std::vector<viObjectNode*> children_;
};
