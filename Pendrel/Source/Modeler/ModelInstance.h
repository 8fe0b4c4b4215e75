// What a placed object offers the model library: its matrix, animation arguments and model.
#pragma once

#include "Pendrel/Include/Resourcer/PtrArray.h"

#include <cstdint>

struct Matrix4;

namespace Graphics
{
class Model;
class ModelParser;
class ModelConnector;

class ModelInstance
{
public:
    virtual ~ModelInstance() = default;
    virtual const Matrix4& GetPosition() = 0;
    // Animation argument values read while the model is parsed.
    virtual PtrArray<float>& GetArguments() = 0;
    virtual Model* GetModel() = 0;
    // Called for each connector during a parse; nothing by default.
    virtual void ParseConnector(ModelConnector*, ModelParser*, const Matrix4*) {}
};
} // namespace Graphics

// The per-object, per-frame draw record the model library fills during a parse.
struct ModelDrawCache
{
    void* item = nullptr;
    int32_t value = 0;
    uint32_t word = 0;

    static constexpr uint32_t flagBit = 0x80000000u;
    void reset(bool flag)
    {
        item = nullptr;
        value = 0;
        word = flag ? flagBit : 0u;
    }
    bool flag() const { return (word & flagBit) != 0; }
};
