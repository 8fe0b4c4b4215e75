// The type manager of models: finds a requested model's file along the configured model paths
// and makes the model that reads it.
#pragma once

#include "Pendrel/Include/Renderer/Renderer.h"
#include "Pendrel/Include/Resourcer/DefResourceManager.h"
#include "common/include/ConfigParser.h"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace Graphics
{
class ModelManager : public DefResourceManager, public RendererCallback
{
public:
    explicit ModelManager(const std::string& kind);
    ~ModelManager() override;
    ModelManager(const ModelManager&) = delete;
    ModelManager& operator=(const ModelManager&) = delete;

    // Listens for the renderer's initialise event, which brings the paths and descriptions.
    bool initialize() override;
    // Stops listening and forgets the model paths.
    void finalize() override;
    // A forest for a name whose .stf file is found, a tree for "name [seed]" whose .spt file is
    // found, a level-of-detail model for a name with a .skins file or a description, else a model
    // of the manager's kind for the file the name leads to; registered under the name. Null for an
    // empty name, a name starting with '#', or a name whose file is not found. A name not found is
    // reported once until the next renderer initialisation: as not found, or, while a renderer
    // that never started keeps the model paths unknown, as not loaded for that reason.
    Resource* createResource(int type, const std::string& name) override;
    // Model paths become "" followed by the strings of "ModelPaths"; the descriptions are read
    // from the file "ModelDescriptions" names. A bad description is reported and skipped.
    void OnInitialize(ConfigParser* configuration) override;

    // The first model path under which `file` exists, joined with it; "" when none.
    std::string FindPath(const std::string& file) const;
    // FindPath with the name as given, then with ".lom", then with ".cmd".
    std::string FindFile(const std::string& name) const;

    const std::vector<std::string>& GetModelPaths() const { return paths_; }
    // The description item of that name (without regard to case), or null.
    const ConfigParser::iterator* FindDescription(const std::string& name) const;

private:
    // A model of the kind, initialised with `init`, named and registered; null when the kind
    // makes none or refuses the text.
    Resource* CreateNamed(const std::string& kind, const std::string& init, const std::string& name);
    // A renderer exists but never started, so the model paths of the configuration never came.
    bool RendererDidNotStart() const;
    // The forest of the name's .stf file; `tried` tells whether the file was found.
    Resource* CreateForest(const std::string& name, bool& tried);
    // The tree of "name [seed]" when name.spt is found; `tried` tells whether it was.
    Resource* CreateTree(const std::string& name, bool& tried);
    // A level-of-detail model from name.skins or the description of that name; null when there
    // is neither. The model is answered whatever it could read.
    Resource* CreateLevels(const std::string& name);

    struct NoCase
    {
        bool operator()(const std::string& a, const std::string& b) const;
    };
    ConfigParser descriptions_;
    std::map<std::string, ConfigParser::iterator, NoCase> descriptionIndex_;
    std::vector<std::string> paths_;
    std::vector<std::string> extensions_{"", ".lom", ".cmd"};
    // Names already reported as not found; they are searched again all the same.
    std::set<std::string, NoCase> misses_;
    // The renderer's initialise event has brought the paths.
    bool configured_ = false;
    // That no model loads without the renderer has been said (once, not per name).
    bool notStartedSaid_ = false;
};

// The one model manager, type manager of models; null outside registerModelLibrary's lifetime.
extern ModelManager* globalModelManager;
} // namespace Graphics

// Hooks the model library into `resourcer`: the model factory, the model kinds and the manager.
void registerModelLibrary();
// Undoes registerModelLibrary while `resourcer` still exists.
void unregisterModelLibrary();
