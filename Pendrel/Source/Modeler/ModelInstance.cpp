// Argument reads shared by the nodes and tracks.
#include "Pendrel/Include/Modeler/ModelInstance.h"

namespace Graphics
{
float argumentAt(ModelInstance* instance, int32_t index)
{
    ArgumentArray* arguments = instance ? instance->GetArguments() : nullptr;
    if (!arguments) return 0.0f;
    return arguments->at(index);
}
} // namespace Graphics
