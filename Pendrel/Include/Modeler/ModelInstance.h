// What a placed object offers the model library: its matrix, animation arguments and model.
#pragma once

#include "Pendrel/Include/Modeler/ArgumentValue.h"
#include "Pendrel/Include/Resourcer/PtrArray.h"
#include "math/Matrix.h"

namespace Graphics
{
class Model;
class ModelParser;
class ModelConnector;

using ArgumentArray = PtrArray<ArgumentValue>;

class ModelInstance
{
public:
    virtual ~ModelInstance() = default;
    // The object's world matrix; models are parsed with it.
    virtual const Matrix4* GetPosition() = 0;
    // The current argument values; a track reads the element at its index, and an index outside
    // the array (negative included) reads 0.0. Null is read as an empty array.
    virtual ArgumentArray* GetArguments() = 0;
    // The model to parse; null: nothing to show or hit.
    virtual Model* GetModel() = 0;
    // Called once per helper node and parse with the node's world matrix; nothing here.
    virtual void ParseConnector(ModelConnector*, ModelParser*, const Matrix4*) {}
};

// The plain instance: a model that is not owned, heap arguments (none at first), identity position.
class ModelInstanceImpl : public ModelInstance
{
public:
    explicit ModelInstanceImpl(Model* model = nullptr) : model_(model) {}

    const Matrix4* GetPosition() override { return &position_; }
    ArgumentArray* GetArguments() override { return &arguments_; }
    Model* GetModel() override { return model_; }

    void SetPosition(const Matrix4& position) { position_ = position; }
    void SetModel(Model* model) { model_ = model; }

protected:
    Model* model_;
    ArgumentArray arguments_;
    Matrix4 position_;
};

// The argument at `index` of the instance's array; 0.0 without an instance, an array or that element.
float argumentAt(ModelInstance* instance, int32_t index);
} // namespace Graphics
