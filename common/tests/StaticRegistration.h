// The class that StaticRegistration.cpp registers before main.
#pragma once

#include "common/include/Identifiable.h"
#include "common/include/Unknown.h"

struct StaticallyRegistered : Brastel::Common::Unknown<Brastel::Common::Identifiable>
{
};

BRASTEL_CLASS_NAME(StaticallyRegistered, "class StaticallyRegistered");

extern bool staticRegistrationRan;
