// A persistable object whose members pass through a serializer.
#pragma once

#include "common/include/Persistable.h"

namespace Brastel::Common
{
class Serializer;

class Serializable : public Persistable
{
public:
    using Persistable::Persistable;
    Serializable() = default;
    Serializable(const Serializable&) = default;
    Serializable& operator=(const Serializable&) = default;
    ~Serializable() override;

    // Passes each member through the serializer; the same code loads and saves, the serializer's
    // mode decides.
    virtual void serialize(Serializer& serializer);
};
} // namespace Brastel::Common
