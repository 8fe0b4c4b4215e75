// The one resource manager, reached through `resourcer`, with the operations resources and plug-ins call.
#pragma once

#include "Pendrel/Include/Resourcer/ResourceManager.h"
#include "common/include/RegisteredParts.h"

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

class CRingMessageBuffer;

class ResourceManagerImpl : public ResourceManager
{
public:
    ResourceManagerImpl();
    ResourceManagerImpl(const ResourceManagerImpl&) = delete;
    ResourceManagerImpl& operator=(const ResourceManagerImpl&) = delete;
    // Finalises, and stops being `resourcer`.
    ~ResourceManagerImpl() override;

    bool initialize() override;
    bool isInitialized() const override;
    void finalize() override;
    bool hasResource(int type, const std::string& name) const override;
    Resource* createResource(int type, const std::string& kind) override;
    Resource* getResource(int type, const std::string& name) override;
    void registerKind(int type, const std::string& kind, ResourceCreator creator) override;
    void setTypeManager(int type, TypedResourceManager* manager) override;
    int getKindCount(int type) const override;
    const std::string& getKindName(int type, int index) const override;
    TypedResourceManager* getTypeManager(int type) const override;
    Plugin* getPlugin(int index) const override;
    Plugin* findPlugin(const std::string& name) const override;
    int getPluginCount() const override;
    void update(float budget) override;
    int getFrame() const override;
    void unloadType(int type) override;
    void notifyType(int type) override;

    // Files the resource under its type and name (an empty name among the unnamed); false for a
    // type outside the tables.
    virtual bool addResource(Resource* r);
    // The first resource filed under the name (any case) that `accept` takes, in filing order;
    // null when none does.
    Resource* findResource(int type, const std::string& name,
                           const std::function<bool(const Resource&)>& accept) const;
    virtual void addPlugin(Plugin* p);
    // Removes the entry that holds p among those of its name.
    virtual void removePlugin(Plugin* p);
    // "none", "texture", ... "data source"; "unknown" for any other number.
    virtual const char* getTypeName(int type) const;
    // Loads the step after the one the resource has; false, with a warning through dprintf, when
    // the resource does not report that step afterwards.
    virtual bool loadNextStep(Resource* r);
    // Takes the resource out of the tables, wherever it was filed, and out of the load queue.
    // Honoured at any time, also before initialize.
    virtual void removeResource(Resource* r);
    // Queues the resource's next step with priority GetLoadPriority / (GetStep + 1), unless it
    // has its highest step. A resource may be queued more than once.
    virtual void requestLoad(Resource* r);
    // Takes every entry of the resource out of the load queue; called by a resource that is
    // destroyed, also while it is loading.
    virtual void cancelLoad(Resource* r);
    // Whether one of its operations that call its parts (initialize, finalize, update, unloadType,
    // notifyType) runs: it must not be deleted then, and the module entry refuses to.
    bool calling() const { return calls_ > 0; }

private:
    struct NoCaseLess
    {
        bool operator()(const std::string& a, const std::string& b) const;
    };
    struct TypeTable
    {
        std::multimap<std::string, Resource*, NoCaseLess> named;
        std::set<Resource*> unnamed;
    };
    struct QueueEntry
    {
        float priority;
        uint64_t order;   // equal priorities come out in the order they were queued
        Resource* resource;
    };
    struct QueueLess
    {
        bool operator()(const QueueEntry& a, const QueueEntry& b) const;
    };

    // A type inside the tables; any other raises a debug assertion.
    static bool validType(int type);
    bool eraseFiled(int type, Resource* r);
    void dropQueued(Resource* r);
    void deleteResources();
    std::vector<RegisteredParts<TypedResourceManager>::Entry> typeManagerEntries() const;

    bool initialized_ = false;
    TypeTable resources_[resourceTypeCount];
    std::map<std::string, ResourceCreator, NoCaseLess> kinds_[resourceTypeCount];
    TypedResourceManager* typeManagers_[resourceTypeCount] = {};
    std::multimap<std::string, Plugin*, NoCaseLess> plugins_;
    // Walks over the plug-ins, type managers (slot: type) and resources (slot: type), and which
    // plug-ins and type managers are started.
    RegisteredParts<Plugin> pluginParts_;
    RegisteredParts<TypedResourceManager> managerParts_;
    RegisteredParts<Resource> resourceParts_;
    std::vector<QueueEntry> queue_;   // a heap, the greatest priority on top
    uint64_t queued_ = 0;
    int32_t frame_ = 0;
    Resource* loading_ = nullptr;   // in loadNextStep; null once it is destroyed there
    int calls_ = 0;                 // operations that call parts, running
};

// The process-wide resource manager; null before resourcerModuleEntry(reason 1).
extern ResourceManagerImpl* resourcer;

// The ring message buffer "res" that the manager reports its loading to, opened on first use;
// null when it could not be opened (the reports are then dropped).
CRingMessageBuffer* getResMessageBuffer();
// Sends the reports to another buffer (null drops them); answers the previous one.
CRingMessageBuffer* setResMessageBuffer(CRingMessageBuffer* buffer);
