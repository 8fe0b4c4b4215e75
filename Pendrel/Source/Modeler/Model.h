// The model resource (kind 6): bounds, animation ranges, connectors and the parse through which it
// is drawn and queried.
#pragma once

#include "Pendrel/Include/Modeler/ModelDrawCache.h"
#include "Pendrel/Include/Modeler/ModelNode.h"
#include "Pendrel/Include/Resourcer/Resource.h"
#include "Pendrel/Include/Resourcer/ResourceManager.h"
#include "math/Box3.h"

#include <string>

struct Matrix4;

namespace Graphics
{
class ModelConnector;
class ModelInstance;
class ModelParser;

class Model : public Resource
{
public:
    Model() { type_ = resourceModel; }
    // The bounding box in model coordinates.
    virtual const Box3& GetBoundingBox() const = 0;
    // The box the model's author drew; the bounding box when there is none.
    virtual const Box3& GetUserBox() const { return GetBoundingBox(); }
    virtual const Vector3& GetCenter() const
    {
        static const Vector3 origin(0, 0, 0);
        return origin;
    }
    // The radius of the model's bounds; changes when the model is reloaded.
    virtual float GetRadius() const = 0;
    // Animation arguments: their number and the range of each (below the count).
    virtual int GetArgumentCount() const { return 0; }
    virtual float GetArgumentMin(int) const { return 0.0f; }
    virtual float GetArgumentMax(int) const { return 0.0f; }
    virtual int GetConnectorCount() const { return 0; }
    // By name without regard to case; null when none.
    virtual ModelConnector* FindConnector(const std::string&) { return nullptr; }
    virtual ModelConnector* GetConnector(int) { return nullptr; }
    // Walks the node tree, handing each filled render item to the parser.
    virtual void Parse(ModelInstance* instance, ModelParser* parser, const Matrix4* transform,
                       ModelDrawCache* cache) = 0;
    // An unregistered copy with a tree of its own; null when there is nothing to copy.
    virtual Model* Clone() { return nullptr; }
};

class SkinnedModel : public Model
{
public:
    virtual void CollectMaterials(MaterialList& list) = 0;
    virtual void ReplaceMaterial(Material* old, Material* replacement) = 0;
};
} // namespace Graphics
