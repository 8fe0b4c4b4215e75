// A named extension of the graphics library, started and stopped by the resource manager.
#pragma once

#include <string>

class Plugin
{
public:
    // Adds itself to the resource manager under `name`, when there is a manager.
    explicit Plugin(const std::string& name);
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;
    // Removes itself from the resource manager, when there is one.
    virtual ~Plugin();

    // Called by ResourceManager::initialize in name order; false makes the start-up fail.
    virtual bool initialize() { return true; }
    // Called by ResourceManager::finalize.
    virtual void finalize() {}

    const std::string& GetName() const { return name_; }

private:
    std::string name_;
};
