// The static object of a scene: a placed shape with a world box, damage and destruction stages.
#pragma once

#include "common/include/Identifier.h"
#include "math/ClipVolume.h"
#include "math/Position.h"
#include "world/Source/LandObjects/WDBPtr.h"
#include "world/Source/LandObjects/wVulnerable.h"
#include "world/Source/viObject.h"

#include <cstdint>

class wShape;
class lObjectDynData;
class lLandObject;

// Told after every change of a land object's destruction stage.
class lStageListener
{
public:
    virtual ~lStageListener() = default;
    virtual void stageChanged(lLandObject* object) = 0;
};

// Told the registry id of every land object whose life ran out.
class LandObjectDeathHook
{
public:
    virtual ~LandObjectDeathHook() = default;
    virtual void landObjectDied(int32_t id) = 0;
};
extern LandObjectDeathHook* landObjectDeathHook;

// What a hit carries; only its damage word is read.
struct HitDescription
{
    int32_t words[12] = {};
    int32_t damage = 0;
};

class lLandObject : public viObjectFlatShape, public wVulnerable
{
public:
    // Untyped and unplaced until init.
    lLandObject();
    // Leaves the registry and the manager, then deletes the damage data.
    ~lLandObject() override;

    // Placement, matrix, shape by name, a reserved word, the box, then (unless the damage data
    // is being saved on its own) type, id and serial, then the damage data.
    void serialize(Brastel::Common::Serializer& s) override;
    const Position* getPosition(double) override { return &position_; }
    ClipVolume* getFlatVolume() override { return getBox(); }

    const Matrix4* GetPosition() override { return &matrix_; }
    // Null while the life is 0, so a dead object without a further stage is not drawn.
    Graphics::Model* GetModel() override;

    float getRemainingLife() override;
    float getMaxLife() override;
    bool isDestroyed() override;
    void takeDamage(const DamageRecord* record) override;

    // The world box, brought up to date first when it is out of date.
    virtual ClipVolumeBox* getBox();
    // The model box placed in the world, with the ground footprint made square.
    virtual void updateBox();
    // Shape and placement; a non-zero type registers and stores the object.
    virtual void init(wShape* shape, const Position& placement, int32_t type, int32_t unused);
    // Makes the damage data on first use; null when the factory registry makes none.
    virtual lObjectDynData* getDynData();
    // The damage data's life when damaged, else the shape's life, else 0.
    virtual int32_t getLife();
    // Moves the object (scene land objects, types 1 and 8, never move).
    virtual void moveTo(const Position& placement);
    virtual void nextStage();
    virtual void damage(int32_t amount);
    virtual void setLife(int32_t life);
    virtual void hit(const HitDescription* description, int32_t unused);
    // Back to the initial shape and placement; the damage data is deleted.
    virtual void restore();
    virtual void setSharedLink(const WDBPtr<IShared>& link);
    virtual WDBPtr<IShared>* getSharedLink();
    // A shape that is blockable and has a model.
    virtual bool checkShapeFlag();

    // The model box placed in the world, its ground footprint made square around its centre.
    static Box3 worldBox(const Box3& modelBox, const Position& position);
    // The world box that a new, undamaged object of the shape at the position gets.
    static Box3 initialWorldBox(wShape* shape, const Position& position);

    wShape* GetShape() const { return shape_; }
    void setStageListener(lStageListener* listener) { stageListener_ = listener; }
    lStageListener* getStageListener() const { return stageListener_; }
    void setDynDataSerializing(bool on) { dynDataSerializing_ = on; }
    lObjectDynData* peekDynData() const { return dynData_; }

protected:
    Position position_;
    Matrix4 matrix_;
    wShape* shape_ = nullptr;
    lStageListener* stageListener_ = nullptr;
    lObjectDynData* dynData_ = nullptr;
    ClipVolumeBox box_;
    bool dynDataSerializing_ = false;
};

BRASTEL_CLASS_NAME(lLandObject, "class lLandObject");

// A land object from the factory registry, not initialised; null when the registry makes none.
lLandObject* createLandObjectByFactory();
