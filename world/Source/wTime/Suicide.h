// The world timer's activity that ends its object; a damaged land object may hold one.
#pragma once

#include "common/include/Identifier.h"
#include "common/include/Serializer/Serializable.h"
#include "common/include/Unknown.h"

class Suicide : public Brastel::Common::Unknown<Brastel::Common::Serializable>
{
public:
    ~Suicide() override = default;
};

BRASTEL_CLASS_NAME(Suicide, "class Suicide");
