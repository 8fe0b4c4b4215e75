// The plain type manager: every resource it makes comes from one named kind.
#pragma once

#include "Pendrel/Include/Resourcer/TypedResourceManager.h"

#include <string>

class DefResourceManager : public TypedResourceManager
{
public:
    explicit DefResourceManager(const std::string& kind) : kind_(kind) {}

    bool initialize() override { return true; }
    void finalize() override {}
    // A resource of the kind, given the name through Init and registered; null when the kind
    // makes none (or the manager is not initialised) or Init fails, in which case it is deleted.
    Resource* createResource(int type, const std::string& name) override;

protected:
    std::string kind_;
};
