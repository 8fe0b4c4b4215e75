// The base of every loadable object of the graphics library: a type, a name and numbered load steps.
#pragma once

#include <cstdint>
#include <string>

namespace Brastel::Common
{
class Serializer;
}

// Steps count from 0: GetStep is the highest step complete, GetMaxStep the highest there is, and
// LoadToStep(n) brings the resource to step n. A resource that fails to load lowers its
// GetMaxStep to the step it has, so that it is never queued again. A resource is made unnamed,
// unregistered and unloaded; once registered the resource manager owns it and deletes it when it
// is finalised. Not thread-safe.
class Resource
{
public:
    // Reads the resource manager's frame (none: frame 0), so that the first Touch in any frame
    // counts as a new frame.
    Resource();
    // Type, name and last use of `other`; the copy is not registered.
    Resource(const Resource& other);
    Resource& operator=(const Resource&) = delete;
    // Unregisters, and leaves the manager's load queue.
    virtual ~Resource();

    // Initialises the resource from a name after creation; false makes it unusable (the base).
    virtual bool Init(const std::string& name);
    virtual int GetType() const;
    virtual bool IsRegistered() const;
    virtual const std::string& GetName() const;
    // Set type and name before registering: the manager files the resource under them.
    virtual void SetName(const std::string& name);
    // The class's name, one string made on first use.
    virtual const std::string& GetClassName() const = 0;
    // "Resource(<type>) <name>, unused <frames>\n".
    virtual std::string Describe() const;
    // Enters the resource in the manager's tables (when it is not there); nothing without a manager.
    virtual void Register();
    virtual void Unregister();
    // The weight of the resource in the load queue.
    virtual float GetLoadPriority() const = 0;
    virtual int GetStep() const = 0;
    virtual int GetCurrentStep() const;
    virtual int GetMaxStep() const = 0;
    virtual void LoadToStep(int step) = 0;
    // Releases what was loaded above `step`; 0 releases everything.
    virtual void Unload(int step) = 0;
    // LoadToStep with the smaller of `step` and GetMaxStep.
    virtual void LoadTo(int step);
    // Marks the resource used in the manager's frame; the first touch in a frame queues its next step.
    virtual void Touch();
    virtual int GetLastUsedFrame() const;
    // Subclasses store or load their parameters; the base stores nothing.
    virtual void serialize(Brastel::Common::Serializer& serializer);
    // Called for every resource of a type by the manager's notifyType; the base does nothing.
    virtual void Notify();

protected:
    bool registered_ = false;
    int32_t type_ = 0;
    std::string name_;
    int32_t lastUsedFrame_ = -1;
};
