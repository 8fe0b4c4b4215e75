// The base of every resource: a kind, a name and numbered load steps.
#pragma once

class Resource
{
public:
    virtual ~Resource() = default;
    // The step loaded so far (0 when nothing is loaded).
    virtual int GetStep() const = 0;
    // The step at which the resource is complete.
    virtual int GetMaxStep() const = 0;
    // Loads up to the step; false when a step fails.
    virtual bool LoadToStep(int step) = 0;
};
