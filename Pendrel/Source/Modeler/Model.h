// The model resource (kind 6): bounds and the parse through which it is drawn and queried.
#pragma once

#include "Pendrel/Include/Modeler/ModelDrawCache.h"
#include "Pendrel/Include/Resourcer/Resource.h"
#include "Pendrel/Include/Resourcer/ResourceManager.h"

struct Box3;
struct Matrix4;

namespace Graphics
{
class ModelInstance;
class ModelParser;

class Model : public Resource
{
public:
    Model() { type_ = resourceModel; }
    // The radius of the model's bounds; changes when the model is reloaded.
    virtual float GetRadius() const = 0;
    // The bounding box in model coordinates.
    virtual const Box3& GetBoundingBox() const = 0;
    // Walks the node tree, handing each filled render item to the parser.
    virtual void Parse(ModelInstance* instance, ModelParser* parser, const Matrix4* transform,
                       ModelDrawCache* cache) = 0;
};
} // namespace Graphics
