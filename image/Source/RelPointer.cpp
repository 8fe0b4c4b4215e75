// The error of a link too long for 32 bits.
#include "image/include/RelPointer.h"

#include "image/include/error.h"

namespace misc
{
void raiseLinkDistance(intptr_t distance)
{
    throw error("Self-relative link of %lld bytes does not fit 32 bits", static_cast<long long>(distance));
}
} // namespace misc
