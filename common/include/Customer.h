// An identifiable object that holds a counted reference to the factory of the objects it handles.
#pragma once

#include "common/include/Factory.h"
#include "platform/win32/comptr.h"

namespace Brastel::Common
{
class Customer : public Identifiable
{
public:
    Customer() = default;
    explicit Customer(Factory* factory);
    Customer(const Customer&) = default;
    Customer& operator=(const Customer&) = default;
    ~Customer() override;

    virtual void setFactory(Factory* factory);
    // No reference added.
    virtual Factory* getFactory() const;
    // With a reference added; null when there is none.
    virtual void getFactory(Factory** out) const;

protected:
    platform::ComPtr<Factory> factory;
};
} // namespace Brastel::Common
