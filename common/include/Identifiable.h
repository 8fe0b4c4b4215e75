// The base of every object that carries a class identifier.
#pragma once

#include "common/include/Identifier.h"

namespace Brastel::Common
{
// The three IUnknown operations stay abstract here: Unknown or FakeUnknown supplies them.
class Identifiable : public IUnknown
{
public:
    Identifiable() = default;
    Identifiable(const Identifiable&) = default;
    Identifiable& operator=(const Identifiable&) = default;
    virtual ~Identifiable();

    virtual void setIdentifier(const Identifier& id);
    virtual const Identifier& getIdentifier() const;
    virtual Identifier& getIdentifier();

protected:
    Identifier identifier;
};
} // namespace Brastel::Common
