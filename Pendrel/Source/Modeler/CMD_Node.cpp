// .cmd model roots: the stored fields and the class-wide load settings.
#include "Pendrel/Source/Modeler/CMD_Node.h"

#include "common/include/Serializer/Serializer.h"
#include "math/Vector3.h"

#include <string>

namespace Graphics
{
namespace
{
struct Settings
{
    bool has[3] = {false, false, false};
    Vector3 colour[3];
    float parameter = 0.0f;
    std::string materialKind = "Standart";
    std::string geometryKind = "Standart";
    bool mapMode = false;
};

Settings& settings()
{
    static Settings s;
    return s;
}
} // namespace

CMD_Node::CMD_Node(ModelNode* parent) : ModelNode(parent)
{
    setIdentifier(Brastel::Common::classIdentifier<CMD_Node>());
    axis_.setIdentity();
}

void CMD_Node::serialize(Brastel::Common::Serializer& s)
{
    ModelNode::serialize(s);
    Brastel::Common::serializeString(s, settings().geometryKind);
    Brastel::Common::serializeString(s, settings().materialKind);
    unsigned long count = static_cast<unsigned long>(textures_.size());
    s << count;
    if (s.isLoading())
    {
        // Name by name, so that a damaged count ends with the data instead of allocating it.
        textures_.clear();
        for (unsigned long i = 0; i < count && !s.transferFailed(); ++i)
        {
            std::string name;
            Brastel::Common::serializeString(s, name);
            textures_.push_back(name);
        }
    }
    else
    {
        for (std::string& name : textures_) Brastel::Common::serializeString(s, name);
    }
    Brastel::Common::serializeString(s, fileName_);
}

void CMD_Node::SetColorOverrides(const Vector3* ambient, const Vector3* diffuse, const Vector3* specular)
{
    const Vector3* in[3] = {ambient, diffuse, specular};
    for (int k = 0; k < 3; ++k)
    {
        settings().has[k] = in[k] != nullptr;
        settings().colour[k] = in[k] ? *in[k] : Vector3();
    }
}

void CMD_Node::SetMaterialParameter(float value)
{
    settings().parameter = value;
}

void CMD_Node::SetMaterialKind(const char* kind)
{
    settings().materialKind = kind ? kind : "";
}

void CMD_Node::SetGeometryKind(const char* kind)
{
    settings().geometryKind = kind ? kind : "";
}

void CMD_Node::SetMapMode(bool on)
{
    settings().mapMode = on;
}

const Vector3* CMD_Node::GetColorOverride(int k)
{
    if (k < 0 || k > 2 || !settings().has[k]) return nullptr;
    return &settings().colour[k];
}

float CMD_Node::GetMaterialParameter()
{
    return settings().parameter;
}

const char* CMD_Node::GetMaterialKind()
{
    return settings().materialKind.c_str();
}

const char* CMD_Node::GetGeometryKind()
{
    return settings().geometryKind.c_str();
}

bool CMD_Node::GetMapMode()
{
    return settings().mapMode;
}
} // namespace Graphics
