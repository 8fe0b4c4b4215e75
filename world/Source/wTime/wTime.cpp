// The model clock: no scheduler runs in this build, so the model time stays at its start.
#include "world/Source/wTime/wTime.h"

namespace
{
double baseTime = 0.0;
double modelTime = 0.0;
} // namespace

double wTime::getModelTime()
{
    return modelTime;
}

double wTime::getAbsoluteTime()
{
    return baseTime + modelTime;
}
