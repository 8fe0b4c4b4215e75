// The factory of the model library's stored classes: nodes and animation tracks by class name.
#pragma once

#include "common/include/Factory.h"

#include <string>
#include <vector>

namespace Graphics
{
// Knows every node and track class that a node tree may store, so that any tree that can be
// written can be read back. Counted like every factory; QueryInterface answers no interface.
class ModelFactory : public Brastel::Common::Factory
{
public:
    ModelFactory();

    // A new object of the class the identifier names, constructed with no parent; null for a
    // name outside the table.
    Brastel::Common::Identifiable* create(const Brastel::Common::Identifier& id) override;

    // The class names, in the order they are tried.
    static const std::vector<std::string>& ClassNames();
};

// The process-wide model factory, made on first use and kept for the life of the process.
ModelFactory* globalModelFactory();
} // namespace Graphics
