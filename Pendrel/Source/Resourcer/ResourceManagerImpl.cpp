// The resource manager singleton; no resource kinds are registered in this build.
#include "Pendrel/Include/Resourcer/ResourceManager.h"

ResourceManager* resourcer = nullptr;

namespace
{
class ResourceManagerImpl : public ResourceManager
{
public:
    bool initialize() override
    {
        if (initialized_) return false;
        initialized_ = true;
        return true;
    }
    Resource* getResource(int, const char*) override { return nullptr; }
    int getFrame() const override { return frame_; }

private:
    bool initialized_ = false;
    int frame_ = 0;
};
} // namespace

BOOL resourcerModuleEntry(HMODULE, DWORD reason, void*)
{
    if (reason == DLL_PROCESS_ATTACH)
    {
        if (!resourcer) resourcer = new ResourceManagerImpl;
        return TRUE;
    }
    if (reason == DLL_PROCESS_DETACH)
    {
        delete resourcer;
        resourcer = nullptr;
    }
    return TRUE;
}
