// The persistors manager: persistor names to persistor classes and file paths, read from the
// persistor lists, and opened persistors on request.
#pragma once

#include "common/include/FactoryManager.h"
#include "common/include/Persistor.h"

#include <cstdint>
#include <map>
#include <string>

namespace Brastel::Common
{
// The default persistor class, the storage serializer: {41D1CFF0-1696-4FD0-9A4B-DA0C5C8E8771}.
Identifier defaultPersistorIdentifier();

// Its own operations and the reading of the lists run under one process-wide re-entrant lock,
// so any thread may call them; the factory-manager operations take no lock.
class PersistorsManager : public FactoryManager
{
public:
    using FactoryManager::add;
    using FactoryManager::clear;
    using FactoryManager::remove;

    struct Entry
    {
        Identifier identifier;
        std::string path;
    };

    // Registers the storage serializer's factory, then reads "Config\\Persistors.cfg" and
    // "Config\\Localizer.cfg" (relative to the working directory); a later entry replaces an
    // earlier one of the same name.
    PersistorsManager();
    ~PersistorsManager() override;

    // The name's entry becomes (class, path); the flag has no effect.
    virtual void add(const std::string& name, const Identifier& id, const std::string& path, bool flag);
    virtual void remove(const std::string& name);
    // The entry's path, or the name itself when no entry has it.
    virtual std::string getPath(const std::string& name);
    // A new persistor of the name's class (the default class when the name has no entry), with one
    // reference for the caller, opened under the name in the mode; its factory is
    // globalFactoryManager for every mode but Read. Null when no factory makes the class. An
    // exception of the opening passes to the caller (the persistor is released).
    virtual void query(Persistor** persistor, const std::string& name, Persistor::Mode mode);
    // Deletes the file at the name's path; the entry stays. Failures are not reported.
    virtual void clear(const std::string& name);

    // Whether the table has an entry for the name.
    bool isListed(const std::string& name);
    const std::map<std::string, Entry>& getTable() const { return table; }

protected:
    // One persistor list; "Failed to parse " through dprintf when it cannot be read.
    void readList(const std::string& path);

    std::map<std::string, Entry> table;
};

// A copyable value class kept with the persistors; nothing creates one.
class Localizer
{
public:
    Localizer() = default;
    Localizer(const Localizer&) = default;
    Localizer& operator=(const Localizer&) = default;
    ~Localizer() = default;

private:
    std::string text;
    std::map<std::string, std::string> byName;
    std::map<int32_t, std::string> byNumber;
    [[maybe_unused]] uint32_t value = 0;
};
} // namespace Brastel::Common

// The persistors manager made by the library's start-up; null before it and after the shut-down.
extern Brastel::Common::PersistorsManager* globalPersistorsManager;
