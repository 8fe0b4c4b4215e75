// Objects that a persistor stores under a name.
#pragma once

#include "common/include/Identifiable.h"

#include <memory>
#include <string>

namespace Brastel::Common
{
class Persistor;

// The persistor pointer is neither counted nor owned: the persistor sets it while it handles the
// object and clears it when its use ends. A persistor given here, or through setPersistor, takes
// the object as its own attach does, so it never outlives that persistor either.
class Persistable : public Identifiable
{
public:
    Persistable() = default;
    explicit Persistable(const std::string& name) : name(name) {}
    explicit Persistable(Persistor* persistor);
    Persistable(Persistor* persistor, const std::string& name);
    // A copy is another object: it has a lifetime of its own and is in no store. It takes the
    // name of an object that no persistor holds; a name a persistor gave stays with its object.
    Persistable(const Persistable& other) : Identifiable(other), name(other.ownName()) {}
    // The identifier; the name as a copy takes it, unless a persistor holds this object.
    Persistable& operator=(const Persistable& other);
    ~Persistable() override;

    void setPersistor(Persistor* value);
    Persistor* getPersistor() const { return persistor; }
    const std::string& getName() const { return name; }
    std::string& getName() { return name; }
    void setName(const std::string& value) { name = value; }

    // Through the persistor; without one a debug assertion and nothing happens.
    virtual void load();
    virtual void save();

    // Expires when the object is destroyed, whether through its count or by an owner that deletes
    // it directly (as the world timer deletes a killed activity).
    std::weak_ptr<const void> lifetime() const;

protected:
    // The name a copy takes: none while a persistor holds the object.
    std::string ownName() const { return persistor ? std::string() : name; }

    Persistor* persistor = nullptr;
    std::string name;

private:
    friend class Persistor;

    mutable std::shared_ptr<const void> alive;   // made when first asked for
};
} // namespace Brastel::Common
