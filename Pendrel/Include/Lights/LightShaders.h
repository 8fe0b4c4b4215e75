// The shader programs of the projected and omni light passes, for the data tree.
#pragma once

#include <vector>

namespace Graphics
{
struct LightShaderFile
{
    const char* path; // as the light passes open it, under the working directory
    const char* text; // vertex or pixel shader assembly
};

// Every file the light passes read: proj_light1 and proj_light2 (.vsh, .psh, plain and "_diff")
// and the four omni programs.
const std::vector<LightShaderFile>& lightShaderFiles();
} // namespace Graphics
