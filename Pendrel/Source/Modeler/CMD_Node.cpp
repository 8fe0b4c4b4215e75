// The static loader settings of .cmd models.
#include "Pendrel/Source/Modeler/CMD_Node.h"

#include "math/Vector3.h"

#include <string>

namespace
{
struct Settings
{
    bool has[3] = {false, false, false};
    Vector3 colour[3];
    float parameter = 0.0f;
    std::string kind = "Standart";
};

Settings& settings()
{
    static Settings s;
    return s;
}
} // namespace

namespace Graphics
{
void CMD_Node::SetColorOverrides(const Vector3* first, const Vector3* second, const Vector3* third)
{
    const Vector3* in[3] = {first, second, third};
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
    settings().kind = kind ? kind : "";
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
    return settings().kind.c_str();
}
} // namespace Graphics
