// Reads arbitrary bytes as the text of a forest file.
#include "Pendrel/Source/Modeler/ForestModel.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

std::vector<std::string> fuzzSeeds()
{
    // The first seed has two species lines, each followed by its number lines; the second has
    // out-of-range, negative-zero and nan numbers and the largest int as its last header field.
    return {"oak 7 0 0 10 20 5 2\n30 40 0\n50 60 0\nfir 1 0 0 0 0 0 3\n1 2\n", "a 1 0 0 0 0 0 2147483647\n1e40 -0 nan\n"};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The bytes become text as they are, embedded zero bytes included.
    const std::string text(reinterpret_cast<const char*>(data), size);
    // Every placement read must have a species name and a finite position, or the target traps.
    for (const ForestModel::Placement& p : ForestModel::ReadPlacements(text))
        if (p.species.empty() || !std::isfinite(p.position.x) || !std::isfinite(p.position.y) ||
            !std::isfinite(p.position.z))
            __builtin_trap();
    return 0;
}
