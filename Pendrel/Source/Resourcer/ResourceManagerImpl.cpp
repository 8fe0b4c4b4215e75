// The resource manager: tables by type and name, kinds, type managers, plug-ins and the budgeted loading.
#include "Pendrel/Include/Resourcer/ResourceManagerImpl.h"
#include "Pendrel/Source/Modeler/ModelManager.h"

#include "Pendrel/Include/Resourcer/FrameMemoryHeap.h"
#include "Pendrel/Include/Resourcer/Plugin.h"
#include "Pendrel/Include/Resourcer/Resource.h"
#include "common/include/RingBuffer.h"
#include "common/include/StartedParts.h"
#include "common/include/TimeStat.h"
#include "common/include/dprintf.h"
#include "platform/win32/debug.h"
#include "platform/win32/runtime.h"

#include <algorithm>
#include <cstdlib>
#include <cxxabi.h>
#include <memory>
#include <typeinfo>
#include <utility>
#include <vector>

ResourceManagerImpl* resourcer = nullptr;

namespace
{
// While it lives, the manager is calling its parts.
struct Calling
{
    // Counts nested manager operations in the referenced counter; the module entry checks
    // calling() before deleting the manager.
    explicit Calling(int& calls) : calls(calls) { ++calls; }
    ~Calling() { --calls; }
    Calling(const Calling&) = delete;
    Calling& operator=(const Calling&) = delete;
    int& calls;
};

struct ResMessages
{
    // Opened before anything reports, closed at exit.
    ResMessages() : opened(CRingMessageBuffer::OpenNew("res", 0, nullptr)), current(opened) {}
    ~ResMessages()
    {
        if (opened) opened->Close(1);
    }
    CRingMessageBuffer* opened;
    CRingMessageBuffer* current;
};

ResMessages& resMessages()
{
    // Made on first use, which the manager's constructor forces, so the buffer is open before
    // anything reports.
    static ResMessages messages;
    return messages;
}

// The class name as the system's run-time type information spells it: "class Graphics::DefModel".
std::string dynamicClassName(const Resource& r)
{
    const char* mangled = typeid(r).name();
    int status = 0;
    // The demangled string is released with std::free; if demangling fails, the mangled name is
    // used.
    std::unique_ptr<char, void (*)(void*)> plain(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    return std::string("class ") + (status == 0 && plain ? plain.get() : mangled);
}
} // namespace

CRingMessageBuffer* getResMessageBuffer()
{
    return resMessages().current;
}

CRingMessageBuffer* setResMessageBuffer(CRingMessageBuffer* buffer)
{
    // Returns the previous buffer so the caller can put it back.
    CRingMessageBuffer* previous = resMessages().current;
    resMessages().current = buffer;
    return previous;
}

bool ResourceManagerImpl::NoCaseLess::operator()(const std::string& a, const std::string& b) const
{
    // Case-insensitive, so "Wall" and "wall" are the same name.
    return _stricmp(a.c_str(), b.c_str()) < 0;
}

bool ResourceManagerImpl::validType(int type)
{
    return DEBUG_CHECK(type >= 0 && type < resourceTypeCount);
}

bool ResourceManagerImpl::QueueLess::operator()(const QueueEntry& a, const QueueEntry& b) const
{
    // Used with the heap algorithms, so the highest priority is popped first. Among equal
    // priorities, the lower order, which was queued earlier, comes first.
    if (a.priority != b.priority) return a.priority < b.priority;
    return a.order > b.order;
}

ResourceManagerImpl::ResourceManagerImpl()
{
    getResMessageBuffer();
}

ResourceManagerImpl::~ResourceManagerImpl()
{
    Calling calling(calls_);
    finalize();
    deleteResources();   // those registered while the manager was not initialised
    // Only clears the global when it still points here.
    if (resourcer == this) resourcer = nullptr;
}

bool ResourceManagerImpl::initialize()
{
    // Refuses a second start, and a start made inside a start or stop.
    if (initialized_ || pluginParts_.busy() || managerParts_.busy()) return false;
    Calling calling(calls_);
    RegisteredParts<Plugin>::Busy starting(pluginParts_);   // until a failed start is undone
    StartedParts started;
    // The lambda puts frame_ back to its earlier value when a failed start is undone.
    started.add([this, frame = frame_] { frame_ = frame; });
    frame_ = 0;
    // The plug-ins by name, the type managers by type, then those made meanwhile, until none is
    // left unstarted.
    RegisteredParts<Plugin>::Walk plugins(pluginParts_, pluginParts_.entriesOf(plugins_), pluginParts_.takeNewcomers);
    RegisteredParts<TypedResourceManager>::Walk managers(managerParts_, typeManagerEntries(),
                                                         managerParts_.takeNewcomers);
    // Loops because parts being started can make new ones, which the walks take up as newcomers.
    while (plugins.pending() || managers.pending())
        if (!pluginParts_.start(plugins, started) || !managerParts_.start(managers, started)) return false;
    started.keep();
    initialized_ = true;
    return true;
}

bool ResourceManagerImpl::isInitialized() const
{
    return initialized_;
}

void ResourceManagerImpl::finalize()
{
    if (!initialized_) return;
    initialized_ = false;
    Calling calling(calls_);
    RegisteredParts<Plugin>::Busy stopping(pluginParts_);   // resources' destructors run in the stop
    queue_.clear();
    deleteResources();
    // The second clear drops anything queued while the resources were being deleted.
    queue_.clear();
    // Type managers stop before plug-ins.
    managerParts_.stop(typeManagerEntries(), "ResourceManager: a type manager did not stop");
    pluginParts_.stop(pluginParts_.entriesOf(plugins_), "ResourceManager: a plug-in did not stop");
}

// Only types that have a manager, in type order.
std::vector<RegisteredParts<TypedResourceManager>::Entry> ResourceManagerImpl::typeManagerEntries() const
{
    std::vector<RegisteredParts<TypedResourceManager>::Entry> entries;
    for (int type = 0; type < resourceTypeCount; ++type)
        if (typeManagers_[type]) entries.push_back({typeManagers_[type], type});
    return entries;
}

void ResourceManagerImpl::deleteResources()
{
    // One at a time, each out of the tables before its delete: a destructor that deletes another
    // registered resource takes that one out itself, so nothing is deleted twice.
    for (int type = 0; type < resourceTypeCount; ++type)
    {
        TypeTable& table = resources_[type];
        while (!table.named.empty())
        {
            // Always takes the first entry, since each delete may have changed the table.
            Resource* r = table.named.begin()->second;
            table.named.erase(table.named.begin());
            resourceParts_.left(r, type);
            delete r;
        }
        while (!table.unnamed.empty())
        {
            Resource* r = *table.unnamed.begin();
            table.unnamed.erase(table.unnamed.begin());
            resourceParts_.left(r, type);
            delete r;
        }
    }
}

bool ResourceManagerImpl::hasResource(int type, const std::string& name) const
{
    if (!validType(type)) return false;
    const TypeTable& table = resources_[type];
    // An empty name asks whether any unnamed resource exists.
    if (name.empty()) return !table.unnamed.empty();
    return table.named.find(name) != table.named.end();
}

Resource* ResourceManagerImpl::findResource(int type, const std::string& name,
                                            const std::function<bool(const Resource&)>& accept) const
{
    if (!validType(type)) return nullptr;
    auto [first, last] = resources_[type].named.equal_range(name);
    // Several resources can share a name; the first one that accept takes is returned.
    for (auto it = first; it != last; ++it)
        if (accept(*it->second)) return it->second;
    return nullptr;
}

Resource* ResourceManagerImpl::createResource(int type, const std::string& kind)
{
    if (!initialized_ || !validType(type)) return nullptr;
    auto it = kinds_[type].find(kind);
    if (it == kinds_[type].end()) return nullptr;
    // The creator registered for the kind makes the resource; an unknown kind gives null.
    return it->second(type, kind);
}

Resource* ResourceManagerImpl::getResource(int type, const std::string& name)
{
    if (!initialized_ || !validType(type) || name.empty()) return nullptr;
    auto it = resources_[type].named.find(name);
    if (it != resources_[type].named.end()) return it->second;
    // On a miss, the type manager makes the resource; DefResourceManager, for one, creates it by
    // its kind, calls Init with the name and registers it.
    if (typeManagers_[type]) return typeManagers_[type]->createResource(type, name);
    return nullptr;
}

void ResourceManagerImpl::registerKind(int type, const std::string& kind, ResourceCreator creator)
{
    if (!validType(type)) return;
    // A null creator removes the kind.
    if (creator) kinds_[type][kind] = creator;
    else kinds_[type].erase(kind);
}

void ResourceManagerImpl::setTypeManager(int type, TypedResourceManager* manager)
{
    if (!validType(type) || typeManagers_[type] == manager) return;
    // The old manager leaves the parts before the new one joins.
    if (TypedResourceManager* previous = std::exchange(typeManagers_[type], manager))
        managerParts_.left(previous, type);
    if (manager) managerParts_.joined(manager, type);
}

int ResourceManagerImpl::getKindCount(int type) const
{
    return validType(type) ? static_cast<int>(kinds_[type].size()) : 0;
}

const std::string& ResourceManagerImpl::getKindName(int type, int index) const
{
    static const std::string none;
    if (!validType(type) || index < 0 || index >= static_cast<int>(kinds_[type].size())) return none;
    // The index counts in the map's key order, and each call walks that many entries.
    return std::next(kinds_[type].begin(), index)->first;
}

TypedResourceManager* ResourceManagerImpl::getTypeManager(int type) const
{
    return validType(type) ? typeManagers_[type] : nullptr;
}

Plugin* ResourceManagerImpl::getPlugin(int index) const
{
    if (index < 0 || index >= static_cast<int>(plugins_.size())) return nullptr;
    return std::next(plugins_.begin(), index)->second;
}

Plugin* ResourceManagerImpl::findPlugin(const std::string& name) const
{
    auto it = plugins_.find(name);
    return it == plugins_.end() ? nullptr : it->second;
}

int ResourceManagerImpl::getPluginCount() const
{
    return static_cast<int>(plugins_.size());
}

void ResourceManagerImpl::update(float budget)
{
    Calling calling(calls_);
    TimeStat spent;
    bool worked = false;
    while (!queue_.empty())
    {
        TimeStatScope pass;
        pass.start(spent);
        // The budget is checked before each pass, so the last pass can run past it; spent.total
        // holds only the passes already ended.
        if (budget < spent.total) break;   // the scope adds this pass when it ends
        const double before = spent.total;
        std::pop_heap(queue_.begin(), queue_.end(), QueueLess());
        Resource* r = queue_.back().resource;
        queue_.pop_back();
        // Loaded to its highest step since it was queued (directly, or by an earlier entry).
        if (r->GetStep() >= r->GetMaxStep()) continue;
        const std::string name = r->GetName();   // the resource may be deleted while it loads
        // A step that advanced but left more to do queues the resource again, at the priority its
        // new step gives.
        if (loadNextStep(r))
        {
            requestLoad(r);
            CRingMessageBuffer::AddFormatMessage(getResMessageBuffer(), "%d(%f): %s continue", frame_, before,
                                                 name.c_str());
        }
        else
            CRingMessageBuffer::AddFormatMessage(getResMessageBuffer(), "%d(%f): %s", frame_, before, name.c_str());
        worked = true;
    }
    {
        TimeStatScope cleanUp(spent);
        // Whatever is left waits for the next frame's first Touch, which queues it again.
        queue_.clear();
        // Frame-heap memory, including render items made with makeRenderItem(true), lasts until
        // here.
        globalFrameHeap.Reset();
        ++frame_;
    }
    // The summary carries the new frame number.
    if (worked) CRingMessageBuffer::AddFormatMessage(getResMessageBuffer(), "%d summary: %f", frame_, spent.total);
}

int ResourceManagerImpl::getFrame() const
{
    return frame_;
}

void ResourceManagerImpl::unloadType(int type)
{
    if (!validType(type)) return;
    Calling calling(calls_);
    // Both walks begin before either calls: a resource made meanwhile is not unloaded.
    RegisteredParts<Resource>::Walk named(resourceParts_, resourceParts_.entriesOf(resources_[type].named, type));
    RegisteredParts<Resource>::Walk unnamed(resourceParts_, resourceParts_.entriesOf(resources_[type].unnamed, type));
    named.forEach("ResourceManager: a resource did not unload", [](Resource* r) {
        // Named resources are unloaded only when their step is zero or more; unnamed ones are
        // always unloaded.
        if (r->GetStep() >= 0) r->Unload(0);
    });
    unnamed.forEach("ResourceManager: a resource did not unload", [](Resource* r) { r->Unload(0); });
}

void ResourceManagerImpl::notifyType(int type)
{
    if (!validType(type)) return;
    Calling calling(calls_);
    RegisteredParts<Resource>::Walk named(resourceParts_, resourceParts_.entriesOf(resources_[type].named, type));
    RegisteredParts<Resource>::Walk unnamed(resourceParts_, resourceParts_.entriesOf(resources_[type].unnamed, type));
    named.forEach("ResourceManager: a resource failed its notification", [](Resource* r) { r->Notify(); });
    unnamed.forEach("ResourceManager: a resource failed its notification", [](Resource* r) { r->Notify(); });
}

bool ResourceManagerImpl::addResource(Resource* r)
{
    if (!r || !validType(r->GetType())) return false;
    TypeTable& table = resources_[r->GetType()];
    if (r->GetName().empty())
    {
        // An unnamed resource that is already filed counts as registered without joining again.
        if (!table.unnamed.insert(r).second) return true;
    }
    else
        table.named.emplace(r->GetName(), r);
    resourceParts_.joined(r, r->GetType());
    return true;
}

void ResourceManagerImpl::addPlugin(Plugin* p)
{
    if (!p) return;
    plugins_.emplace(p->GetName(), p);
    pluginParts_.joined(p);
}

void ResourceManagerImpl::removePlugin(Plugin* p)
{
    if (!p) return;
    auto [first, last] = plugins_.equal_range(p->GetName());
    for (auto it = first; it != last; ++it)
        if (it->second == p)
        {
            plugins_.erase(it);
            pluginParts_.left(p);
            return;
        }
}

const char* ResourceManagerImpl::getTypeName(int type) const
{
    // Ten names; any other type is "unknown".
    static const char* const names[] = {"none",   "texture", "material",     "geometry",     "font",
                                        "effect", "model",   "model header", "render state", "data source"};
    if (type < 0 || type >= static_cast<int>(sizeof(names) / sizeof(names[0]))) return "unknown";
    return names[type];
}

bool ResourceManagerImpl::loadNextStep(Resource* r)
{
    const int step = r->GetStep();
    Resource* const outer = loading_;
    // loading_ is saved and restored so that a nested load keeps its own marker. cancelLoad clears
    // it if r is destroyed inside LoadToStep, and r is then not read again.
    loading_ = r;
    r->LoadToStep(step + 1);
    const bool deleted = loading_ != r;   // cancelLoad saw its destructor
    loading_ = outer;
    if (deleted) return false;
    const int reported = r->GetStep();
    // Success needs the step to reach step + 1. A resource at step 2 that is asked for 3 but still
    // reports 2 is warned about and not queued again.
    if (reported >= step + 1) return true;
    dprintf("Warning: %s (%s %s) must be loaded to step %d, step %d reported.\n", r->GetName().c_str(),
            getTypeName(r->GetType()), dynamicClassName(*r).c_str(), step + 1, reported);
    return false;
}

bool ResourceManagerImpl::eraseFiled(int type, Resource* r)
{
    TypeTable& table = resources_[type];
    // Searches one table for this exact pointer, whatever name it is filed under.
    if (table.unnamed.erase(r))
    {
        resourceParts_.left(r, type);
        return true;
    }
    for (auto it = table.named.begin(); it != table.named.end(); ++it)
        if (it->second == r)
        {
            table.named.erase(it);
            resourceParts_.left(r, type);
            return true;
        }
    return false;
}

void ResourceManagerImpl::removeResource(Resource* r)
{
    if (!r) return;
    // Queue entries go first, so none outlives the resource.
    dropQueued(r);
    const int type = r->GetType();
    if (type >= 0 && type < resourceTypeCount)
    {
        TypeTable& table = resources_[type];
        if (r->GetName().empty())
        {
            if (table.unnamed.erase(r))
            {
                resourceParts_.left(r, type);
                return;
            }
        }
        else
        {
            auto [first, last] = table.named.equal_range(r->GetName());
            for (auto it = first; it != last; ++it)
                if (it->second == r)
                {
                    table.named.erase(it);
                    resourceParts_.left(r, type);
                    return;
                }
        }
    }
    // Renamed since it registered: no entry may outlive the resource.
    for (int t = 0; t < resourceTypeCount; ++t)
        if (eraseFiled(t, r)) return;
}

void ResourceManagerImpl::requestLoad(Resource* r)
{
    if (!r) return;
    const int step = r->GetStep();
    if (step >= r->GetMaxStep()) return;
    // Priority falls with each loaded step: a load priority of 8 gives 8 at step 0 and 2 at step
    // 3. queued_ orders ties.
    queue_.push_back(QueueEntry{r->GetLoadPriority() / static_cast<float>(step + 1), queued_++, r});
    std::push_heap(queue_.begin(), queue_.end(), QueueLess());
}

void ResourceManagerImpl::cancelLoad(Resource* r)
{
    // Clearing loading_ tells loadNextStep that the resource it is loading was destroyed.
    if (r == loading_) loading_ = nullptr;
    dropQueued(r);
}

void ResourceManagerImpl::dropQueued(Resource* r)
{
    auto gone = std::remove_if(queue_.begin(), queue_.end(), [r](const QueueEntry& e) { return e.resource == r; });
    if (gone == queue_.end()) return;
    queue_.erase(gone, queue_.end());
    // remove_if breaks the heap order, so the heap is built again.
    std::make_heap(queue_.begin(), queue_.end(), QueueLess());
}

BOOL resourcerModuleEntry(HMODULE, DWORD reason, void*)
{
    if (reason == DLL_PROCESS_ATTACH)
    {
        // Only the first attach makes the manager and registers the model library.
        if (!resourcer)
        {
            resourcer = new ResourceManagerImpl;
            registerModelLibrary();
        }
    }
    else if (reason == DLL_PROCESS_DETACH)
    {
        // Not under its own operations, which go on using it when their part returns.
        if (resourcer && !DEBUG_CHECK(!resourcer->calling())) return TRUE;
        if (resourcer) unregisterModelLibrary();
        delete resourcer;
        resourcer = nullptr;
    }
    return TRUE;
}
