// A named attachment point of a model that reports its world matrix during a parse.
#pragma once

#include <string>

struct Matrix4;

namespace Graphics
{
class ModelInstance;

class ModelConnector
{
public:
    virtual ~ModelConnector() = default;
    virtual const std::string& GetName() const = 0;
    virtual bool IsUsable(void* argument) = 0;
    // Null when the frame heap is used up.
    virtual Matrix4* GetWorldMatrix(ModelInstance* instance) = 0;
    virtual const std::string& GetType() const = 0;
};
} // namespace Graphics
