// Objects the world timer may delete.
#include "world/Source/wTime/Suicide.h"

#include "world/Source/wTime/wTime.h"

Suicide::~Suicide()
{
    if (adjudged) wTime::ForgetAdjudged(this);
}
