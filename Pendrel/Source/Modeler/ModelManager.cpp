/*
 * Turns model names into model resources for `resourcer`: createResource tries a forest from a
 * .stf file, a tree from a .spt file with a seed, a level-of-detail model from a .skins file or a
 * description, then a plain model file with no extension, ".lom" or ".cmd". Files are looked for
 * along the model paths, which, with the description index, arrive through the renderer's
 * initialise event; until then only the empty prefix is tried. Names not found are kept in a
 * case-blind set so each is reported once. registerModelLibrary installs the factory, the four
 * kinds and this manager; unregisterModelLibrary takes them away again.
 */
#include "Pendrel/Source/Modeler/ModelManager.h"

#include "Pendrel/Include/Modeler/ModelFactory.h"
#include "Pendrel/Include/Renderer/DXRenderer.h"
#include "Pendrel/Include/Resourcer/ResourceManagerImpl.h"
#include "Pendrel/Source/Modeler/DefModel.h"
#include "Pendrel/Source/Modeler/ForestModel.h"
#include "Pendrel/Source/Modeler/LOD_Model.h"
#include "Pendrel/Source/Modeler/TreeModel.h"
#include "Pendrel/Source/TextCase.h"
#include "common/include/CommonModule.h"
#include "common/include/FactoryManager.h"
#include "common/include/dprintf.h"
#include "platform/win32/files.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <strings.h>

namespace Graphics
{
ModelManager* globalModelManager = nullptr;

bool ModelManager::NoCase::operator()(const std::string& a, const std::string& b) const
{
    // strcasecmp folds case, so the map and set treat "Tree" and "tree" as one key.
    return strcasecmp(a.c_str(), b.c_str()) < 0;
}

// One empty prefix, so names are tried as given before any configuration arrives.
ModelManager::ModelManager(const std::string& kind) : DefResourceManager(kind), paths_(1, "") {}

ModelManager::~ModelManager()
{
    // Also stopped here, so a manager deleted without finalize leaves no listener behind.
    StopListening();
}

bool ModelManager::initialize()
{
    Listen(eventInitialize);
    return true;
}

void ModelManager::finalize()
{
    StopListening();
    paths_.clear();
    misses_.clear();
    configured_ = false;
    notStartedSaid_ = false;
}

void ModelManager::OnInitialize(ConfigParser* configuration)
{
    // Reset at each initialise event, so a second event does not append the paths again, and
    // earlier misses are reported anew.
    paths_.assign(1, "");
    misses_.clear();
    configured_ = true;
    if (!configuration) return;
    auto paths = configuration->find("ModelPaths");
    if (paths == configuration->end()) return;
    for (auto it = paths.begin(); it != paths.end(); ++it)
    {
        std::string path;
        if (it.getString(path)) paths_.push_back(path);
        else dprintf("ModelManager: a model path that is not a text is skipped\n");
    }
    descriptionIndex_.clear();
    auto file = configuration->find("ModelDescriptions");
    if (file == configuration->end()) return;
    std::string name;
    // A failed read resets the parser, so no half-read descriptions stay behind; the index stays
    // empty.
    if (!file.getString(name) || !descriptions_.parse(name))
    {
        descriptions_.reset();
        dprintf("ModelManager: can't read model descriptions %s\n", name.c_str());
        return;
    }
    for (auto item = descriptions_.begin(); item != descriptions_.end(); ++item)
    {
        try
        {
            auto named = item.find("name");
            std::string key;
            if (named == item.end() || !named.getString(key))
            {
                dprintf("ModelManager: a model description without a name is skipped\n");
                continue;
            }
            // emplace keeps the first item of a name; a later one differing only in case is
            // dropped.
            descriptionIndex_.emplace(key, item);
        }
        catch (const ConfigParser::Error&)
        {
            dprintf("ModelManager: a bad model description is skipped\n");
        }
    }
}

const ConfigParser::iterator* ModelManager::FindDescription(const std::string& name) const
{
    auto it = descriptionIndex_.find(name);
    // A pointer into the index, valid until the next initialise event clears it.
    return it == descriptionIndex_.end() ? nullptr : &it->second;
}

std::string ModelManager::FindPath(const std::string& file) const
{
    for (const std::string& prefix : paths_)
    {
        const std::string candidate = prefix + file;
        WIN32_FIND_DATAA data;
        // Used as an existence test only; the handle is closed at once.
        HANDLE h = FindFirstFileA(candidate.c_str(), &data);
        if (h == INVALID_HANDLE_VALUE) continue;
        FindClose(h);
        // Prefixes are tried in order, so the empty prefix, tried first, beats the configured
        // paths.
        return candidate;
    }
    return {};
}

std::string ModelManager::FindFile(const std::string& name) const
{
    for (const std::string& extension : extensions_)
    {
        // Extensions form the outer loop: "ship" tries "ship" along every path, then "ship.lom",
        // then "ship.cmd", so "ship" in the last path beats "ship.lom" in the first.
        std::string found = FindPath(name + extension);
        if (!found.empty()) return found;
    }
    return {};
}

bool ModelManager::RendererDidNotStart() const
{
    const DXRenderer* r = *globalRendererRef;
    // False when there is no renderer at all, so then every miss is reported by name.
    return !configured_ && r && !r->IsInitialized();
}

Resource* ModelManager::createResource(int, const std::string& name)
{
    if (name.empty() || name[0] == '#' || !resourcer) return nullptr;
    // Patterns would make the existence test match other files.
    if (name.find_first_of("*?") != std::string::npos) return nullptr;
    bool tried = false;
    // Once the file is found the result is returned even when null, so a failed forest or tree
    // never falls through to the other kinds.
    if (Resource* forest = CreateForest(name, tried); forest || tried) return forest;
    if (Resource* tree = CreateTree(name, tried); tree || tried) return tree;
    if (Resource* levels = CreateLevels(name)) return levels;
    const std::string path = FindFile(name);
    if (path.empty())
    {
        // Searched again at every request, in case the file has come; reported once.
        if (misses_.insert(name).second)
        {
            // Without the renderer every model misses, among them those of objects only looked at
            // for their ids: one line says why, not one per name.
            if (!RendererDidNotStart())
                dprintf("ModelManager: can't find %s\n", name.c_str());
            else if (!notStartedSaid_)
            {
                notStartedSaid_ = true;
                dprintf("ModelManager: no model is loaded, since the renderer did not start (the first asked for: %s)\n",
                        name.c_str());
            }
        }
        return nullptr;
    }
    // A model of the manager's own kind, "Standart" as registerModelLibrary sets it.
    Resource* model = resourcer->createResource(resourceModel, kind_);
    if (!model) return nullptr;
    if (!model->Init(path))
    {
        // The unregistered model is deleted; a failed Init is not recorded as a miss, so the next
        // request tries again.
        delete model;
        return nullptr;
    }
    model->SetName(name);
    model->Register();
    return model;
}

Resource* ModelManager::CreateNamed(const std::string& kind, const std::string& init, const std::string& name)
{
    Resource* model = resourcer->createResource(resourceModel, kind);
    if (!model) return nullptr;
    if (!model->Init(init))
    {
        delete model;
        return nullptr;
    }
    model->SetName(name);
    model->Register();
    return model;
}

Resource* ModelManager::CreateForest(const std::string& name, bool& tried)
{
    // ".stf" is appended unless it occurs anywhere in the lowered name: "Oak" becomes "oak.stf".
    std::string file = lowered(name);
    if (file.find(".stf") == std::string::npos) file += ".stf";
    const std::string path = FindPath(file);
    tried = !path.empty();
    return tried ? CreateNamed("Forest", path, name) : nullptr;
}

Resource* ModelManager::CreateTree(const std::string& name, bool& tried)
{
    tried = false;
    size_t begin = 0;
    while (begin < name.size() && std::isspace(static_cast<unsigned char>(name[begin]))) ++begin;
    // The first word is the file: "  pine 42" gives "pine.spt" and leaves " 42" for the seed.
    size_t end = begin;
    while (end < name.size() && !std::isspace(static_cast<unsigned char>(name[end]))) ++end;
    if (begin == end) return nullptr;
    std::string file = lowered(name.substr(begin, end - begin));
    if (file.find(".spt") == std::string::npos) file += ".spt";
    const std::string path = FindPath(file);
    if (path.empty()) return nullptr;
    tried = true;
    const std::string rest = name.substr(end);
    char* stop = nullptr;
    const long seed = std::strtol(rest.c_str(), &stop, 10);
    // strtol skips leading spaces; no digits, or a value outside 32 bits, gives seed 1, so "pine"
    // yields the text "<path> 1".
    const bool hasSeed = stop != rest.c_str() && seed >= INT32_MIN && seed <= INT32_MAX;
    // The resource keeps the whole name, so each seed of one tree is a resource of its own.
    return CreateNamed("Tree", path + " " + std::to_string(hasSeed ? seed : 1L), name);
}

Resource* ModelManager::CreateLevels(const std::string& name)
{
    const std::string skins = FindPath(name + ".skins");
    // A .skins file wins over a description of the same name.
    const ConfigParser::iterator* description = skins.empty() ? FindDescription(name) : nullptr;
    if (skins.empty() && !description) return nullptr;
    auto* model = new LOD_Model;
    model->Init(name);
    if (!skins.empty()) model->ReadSkinsFile(skins, this);
    else model->ReadModels(*description, this);
    model->Register();
    return model;
}
} // namespace Graphics

namespace
{
Resource* makeDefModel(int, const std::string&)
{
    return new Graphics::DefModel;
}

Resource* makeLodModel(int, const std::string&)
{
    return new Graphics::LOD_Model;
}

Resource* makeTreeModel(int, const std::string&)
{
    return new TreeModel;
}

Resource* makeForestModel(int, const std::string&)
{
    return new ForestModel;
}

// The same strings registerModelLibrary uses, so unregisterModelLibrary can clear each kind.
const char* const modelKinds[] = {"Standart", "LOD Model", "Tree", "Forest"};
} // namespace

void registerModelLibrary()
{
    Graphics::ModelFactory* factory = Graphics::globalModelFactory();
    // The factory manager is optional; the kinds and the manager are installed either way.
    if (globalFactoryManager) globalFactoryManager->add(factory);
    resourcer->registerKind(resourceModel, "Standart", makeDefModel);
    resourcer->registerKind(resourceModel, "LOD Model", makeLodModel);
    resourcer->registerKind(resourceModel, "Tree", makeTreeModel);
    resourcer->registerKind(resourceModel, "Forest", makeForestModel);
    Graphics::globalModelManager = new Graphics::ModelManager("Standart");
    resourcer->setTypeManager(resourceModel, Graphics::globalModelManager);
}

void unregisterModelLibrary()
{
    if (globalFactoryManager) globalFactoryManager->remove(Graphics::globalModelFactory());
    // Each kind registered above is registered again with no maker.
    for (const char* kind : modelKinds) resourcer->registerKind(resourceModel, kind, nullptr);
    // Deleted after the kinds are cleared; its destructor stops listening.
    delete Graphics::globalModelManager;
    Graphics::globalModelManager = nullptr;
}
