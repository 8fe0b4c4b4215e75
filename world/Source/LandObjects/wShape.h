// A shape record of the object-type database: one kind of static object and its destruction chain.
#pragma once

#include <cstdint>
#include <string>

namespace Graphics
{
class Model;
}

class wShape
{
public:
    wShape() = default;
    virtual ~wShape() = default;
    wShape(const wShape&) = delete;
    wShape& operator=(const wShape&) = delete;

    // Loads the model on first use (again when an earlier load stopped short of the last step);
    // null when there is no model file or the resource manager has no such model.
    virtual Graphics::Model* getModel();

    // The model file's characters, null when there is none (such a shape has no index slot).
    const char* modelFileText() const { return modelFile.empty() ? nullptr : modelFile.c_str(); }
    // The user name's characters, null when it is empty.
    const char* userNameText() const { return username.empty() ? nullptr : username.c_str(); }

    std::string name;
    std::string modelFile;
    int32_t life = -1;
    float vis = 1.0f;
    Graphics::Model* model = nullptr;
    bool loadFirst = false;
    bool loadSecond = false;
    bool modelLoaded = false;
    int32_t fireFirst = 0;
    int32_t fireSecond = 0;
    float expMass = 0.0f;
    bool collidable = false;
    bool drawonmap = false;
    std::string username;
    bool hasUserName = false;
    bool blockable = true;
    int32_t positioning = 2;
    std::string classname;
    int32_t destructionMode = 0;
    wShape* destroyedShape = nullptr;
    int32_t spare = 0;
    int32_t destroyedIndex = 0;
    int32_t reserved = 0;
    int32_t table = 0;
    int32_t index = 0;
};

// The records the database makes; their defaults are those of a fresh table record.
class wShapeImpl : public wShape
{
public:
    wShapeImpl();
};
