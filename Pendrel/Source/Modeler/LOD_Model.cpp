/*
 * Builds a level-of-detail model from a description: ReadSkinsFile or ReadModels put one unloaded
 * node per "lod" file under a LodModelNode root together with its distance, add a collision node
 * that is loaded at once, and store skins under lower-cased material names. LoadToStep then loads
 * the level files one root slot at a time. Each analysis of the loaded tree gives a skinned
 * material a multi-material selector driven by the skin's argument, and the look before the skin
 * is kept in plainLooks_. Unload frees level subtrees and forgets their looks, and Clone uses the
 * kept looks to give copies the unskinned look. Bad values throw BadValue internally and end in
 * Reject, which drops the tree and the skins.
 */
#include "Pendrel/Source/Modeler/LOD_Model.h"

#include "Pendrel/Include/Materials/CustomMaterial.h"
#include "Pendrel/Include/Materials/Material.h"
#include "Pendrel/Include/Modeler/FileModelNode.h"
#include "Pendrel/Include/Modeler/GeometryNode.h"
#include "Pendrel/Include/Modeler/LodModelNode.h"
#include "Pendrel/Include/Modeler/ModelParser.h"
#include "Pendrel/Include/Modeler/MultiMaterialNode.h"
#include "Pendrel/Include/Resourcer/ResourceManagerImpl.h"
#include "Pendrel/Include/Textures/Texture.h"
#include "Pendrel/Source/Modeler/CMD_Node.h"
#include "Pendrel/Source/Modeler/ModelManager.h"
#include "Pendrel/Source/TextCase.h"
#include "common/include/dprintf.h"
#include "platform/win32/debug.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <set>
#include <stdexcept>

namespace Graphics
{
namespace
{
// A value of a description that the reader cannot use.
class BadValue : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The children of a block or the elements of a list.
std::vector<ConfigParser::iterator> elements(const ConfigParser::iterator& item)
{
    std::vector<ConfigParser::iterator> out;
    const ConfigParser::iterator::Type type = item.getType();
    // Only blocks and lists have elements; any other item gives an empty list, so loops over it do
    // nothing.
    if (type != ConfigParser::iterator::Block && type != ConfigParser::iterator::List) return out;
    for (auto it = item.begin(); it != item.end(); ++it) out.push_back(it);
    return out;
}

// The first child of exactly that name, or an end iterator.
bool findExact(const ConfigParser::iterator& block, const std::string& name, ConfigParser::iterator& out)
{
    // The first match wins, and later children of the same name are ignored.
    for (const ConfigParser::iterator& child : elements(block))
        if (child.name() == name)
        {
            out = child;
            return true;
        }
    return false;
}

std::string text(const ConfigParser::iterator& item, const char* what)
{
    std::string value;
    // A value of the wrong type becomes a BadValue naming the item, which the Read functions hand
    // to Reject.
    if (!item.getString(value)) throw BadValue(std::string(what) + " is not a text");
    return value;
}

float number(const ConfigParser::iterator& item, const char* what)
{
    double value = 0;
    // Checked after narrowing to float, so a double too large for a float, such as 1e39, turns
    // infinite and is refused along with NaN.
    if (!item.getDouble(value) || !std::isfinite(static_cast<float>(value)))
        throw BadValue(std::string(what) + " is not a number");
    return static_cast<float>(value);
}
} // namespace

int LOD_Model::GetMaxStep() const
{
    // Every child slot counts, the collision node's included.
    return root_ ? root_->GetChildCount() : 0;
}

void LOD_Model::LoadToStep(int step)
{
    if (!root_) return;
    // A step beyond the slots is cut down to their count.
    step = std::min(step, root_->GetChildCount());
    while (loadedLevels_ < step)
    {
        ModelNode* child = root_->GetChild(loadedLevels_);
        // The collision node was loaded when it was read, so it is passed over; a level whose file
        // fails to load is taken out of the root and freed.
        if (child != collision_ && !LoadLevelNode(child) && child)
        {
            root_->RemoveChild(child);
            delete child;
        }
        ++loadedLevels_;
    }
    // Looks of nodes that are no longer in the tree are dropped before the analysis records new
    // ones.
    ForgetFreedLooks();
    AnalyseLoadedTree();
    // Skinning may have added nodes after the masks were brought up to date.
    root_->UpdateMasks();
}

void LOD_Model::Unload(int step)
{
    if (!root_) return;
    // Negative steps count as 0.
    step = std::max(step, 0);
    while (loadedLevels_ > step)
    {
        --loadedLevels_;
        ModelNode* child = root_->GetChild(loadedLevels_);
        // Only the subtrees go; the level node stays, so a later LoadToStep loads the same file
        // again through the node's name.
        if (child && child != collision_) child->DeleteChildren();
    }
    ForgetFreedLooks();
    // Connectors of the freed levels are gone with them.
    connectors_.clear();
    connectorsByName_.clear();
    // Rebuilt by walking what remains of the tree.
    CollectConnectors(root_);
}

void LOD_Model::Parse(ModelInstance* instance, ModelParser* parser, const Matrix4* transform, ModelDrawCache* cache)
{
    // The collision model alone answers intersection and segment queries, and the levels are not
    // walked for them; other parses go through the root.
    if (parser && collision_ &&
        (parser->GetKind() == parserIntersection || parser->GetKind() == parserSegment))
    {
        collision_->Parse(instance, parser, transform, cache);
        return;
    }
    DefModel::Parse(instance, parser, transform, cache);
}

Model* LOD_Model::Clone()
{
    if (!root_) return nullptr;
    auto* copy = new LOD_Model;
    copy->root_ = root_->CloneTree(nullptr);
    // The copied tree holds the levels loaded so far.
    copy->loadedLevels_ = loadedLevels_;
    // A copy has no skins: it draws what the files give, as it does once it loads its levels again.
    ShowPlainLooks(root_, copy->root_);
    // Masks are recomputed now that the skin nodes are gone from the copy.
    copy->root_->UpdateMasks();
    // The copy's skin table is empty, so this analysis finds no skin and keeps the plain looks.
    copy->ResetAnalysis();
    copy->AnalyseNode(copy->root_);
    copy->Measure();
    // The clone's own node in the collision slot, never the source model's.
    if (collision_) copy->collision_ = copy->root_->GetChild(collision_->GetIndex());
    return copy;
}

void LOD_Model::ShowPlainLooks(const ModelNode* source, ModelNode* copy) const
{
    // Walks source and copy side by side, child index by child index, as far as the shorter child
    // list goes.
    if (!source || !copy) return;
    const auto found = plainLooks_.find(source);
    const PlainLook* look = found == plainLooks_.end() ? nullptr : &found->second;
    for (int32_t i = 0; i < source->GetChildCount() && i < copy->GetChildCount(); ++i)
    {
        ModelNode* copied = copy->GetChild(i);
        // The multi-material child that was added for a skin is taken out of the copy and freed.
        if (look && look->added && source->GetChild(i) == look->added && copied)
        {
            copy->RemoveChild(copied);
            delete copied;
            continue;
        }
        ShowPlainLooks(source->GetChild(i), copied);
    }
    if (!look) return;
    // A multi-material node gets back its saved selector and material list; a geometry node gets
    // back its own geometry and material.
    if (look->selection)
        copy->CopyFrom(*look->selection);
    else if (auto* geometry = dynamic_cast<GeometryNode*>(copy))
    {
        geometry->SetGeometry(look->geometry);
        geometry->SetMaterial(look->material);
    }
}

void LOD_Model::ForgetFreedLooks()
{
    if (plainLooks_.empty()) return;
    // Collects every node still reachable from the root with an explicit stack, then drops the
    // looks kept for any other node; the keys are only compared as addresses.
    std::set<const ModelNode*> held;
    std::vector<const ModelNode*> open{root_};
    while (!open.empty())
    {
        const ModelNode* node = open.back();
        open.pop_back();
        if (!node) continue;
        held.insert(node);
        for (int32_t i = 0; i < node->GetChildCount(); ++i) open.push_back(node->GetChild(i));
    }
    std::erase_if(plainLooks_, [&](const auto& entry) { return !held.count(entry.first); });
}

const LOD_Model::Skin* LOD_Model::FindSkin(const std::string& name) const
{
    // Looked up lower-cased, as ReadSkinChecked stores the names.
    auto it = skins_.find(lowered(name));
    return it == skins_.end() ? nullptr : &it->second;
}

void LOD_Model::AnalyseMultiMaterial(MultiMaterialNode* node)
{
    DefModel::AnalyseMultiMaterial(node);
    if (!node) return;
    // The skin is chosen by the name of the material in slot 0.
    Material* first = node->GetMaterialAt(0);
    if (!first) return;
    const Skin* skin = FindSkin(first->GetName());
    if (!skin) return;
    // Skinned again at every analysis: the look before the first skin is the one kept.
    if (!plainLooks_.count(node))
    {
        auto selection = std::make_unique<MultiMaterialNode>();
        selection->CopyFrom(*node);
        plainLooks_[node].selection = std::move(selection);
    }
    // ApplySkin rewrites the selector's keys and the slots from 1 on.
    ApplySkin(node, *skin);
}

void LOD_Model::AnalyseGeometry(GeometryNode* node)
{
    DefModel::AnalyseGeometry(node);
    // A multi-material node is skinned in place.
    if (!node || dynamic_cast<MultiMaterialNode*>(node)) return;
    Material* material = node->GetMaterial();
    if (!material) return;
    const Skin* skin = FindSkin(material->GetName());
    if (!skin) return;
    // Made as a child of the node, with its mask, geometry and name and its material in slot 0, so
    // that ApplySkin can use that material as the template.
    auto* skinned = new MultiMaterialNode(node);
    skinned->SetMask(node->GetMask());
    skinned->SetGeometry(node->GetGeometry());
    skinned->SetName(node->GetName());
    skinned->SetMaterialAt(0, material);
    ApplySkin(skinned, *skin);
    // The plain look keeps what the node drew and which child was added, for Clone.
    PlainLook& look = plainLooks_[node];
    look.added = skinned;
    look.geometry = node->GetGeometry();
    look.material = material;
    // The node itself then draws nothing, and the added child draws in its place.
    node->SetGeometry(nullptr);
    node->SetMaterial(nullptr);
    // Slot 0 is emptied once ApplySkin has used it as the template.
    skinned->SetMaterialAt(0, nullptr);
}

void LOD_Model::ApplySkin(MultiMaterialNode* node, const Skin& skin)
{
    // Slot 0 must hold a material: each new skin material copies its custom settings.
    Material* first = node ? node->GetMaterialAt(0) : nullptr;
    if (!first) return;
    Animation<int>* track = node->GetSelector();
    if (!track) return;
    // The selector loses its old keys and follows the skin's argument.
    track->ClearKeys();
    track->SetArgumentIndex(skin.argument);
    DefModel::AnalyseAnimation(track);
    for (size_t i = 0; i < skin.entries.size(); ++i)
    {
        const SkinEntry& entry = skin.entries[i];
        // Skin materials are named "skin kind texture" and shared through the resource manager, so
        // every node with that skin uses the same ones; skin "Bark", kind "Std" and texture "oak"
        // give "Bark Std oak".
        const std::string name = skin.name + " " + entry.materialKind + " " + entry.texture;
        Material* material = nullptr;
        if (resourcer && resourcer->hasResource(resourceMaterial, name))
            material = dynamic_cast<Material*>(resourcer->getResource(resourceMaterial, name));
        else if (resourcer)
        {
            Resource* made = resourcer->createResource(resourceMaterial, entry.materialKind);
            material = dynamic_cast<Material*>(made);
            // A made resource that is not a material is freed, and the entry is skipped.
            if (!material) delete made;
            if (material)
            {
                material->SetName(name);
                material->Register();
                if (CustomMaterial* custom = material->GetCustomMaterial())
                {
                    if (CustomMaterial* source = first->GetCustomMaterial()) custom->CopyFrom(source);
                    custom->SetTexture(0, dynamic_cast<Texture*>(resourcer->getResource(resourceTexture, entry.texture)));
                }
            }
        }
        if (!material) continue;
        // Entry i takes slot i + 1, and a step key at the entry's value selects that slot: entries
        // with values 0 and 2 show slot 1 from 0 and slot 2 from 2 on.
        const int32_t slot = static_cast<int32_t>(i) + 1;
        node->SetMaterialAt(slot, material);
        AnimationKey<int> key;
        key.time = entry.value;
        key.kind = interpolationStep;
        key.value = slot;
        track->AddKey(key);
    }
}

ModelNode* LOD_Model::CreateLevelNode(const std::string& f, ModelNode* parent, ModelManager* manager)
{
    // Without a manager the name is used as a path as it stands.
    const std::string path = manager ? manager->FindFile(f) : f;
    // An empty path has no extension and ends in the null return below.
    if (path.empty()) dprintf("LOD_Model: can't find %s\n", f.c_str());
    const std::string extension = extensionOf(path);
    ModelNode* node = nullptr;
    if (extension == ".cmd") node = new CMD_Node(parent);
    else if (extension == ".lom") node = new FileModelNode(parent);
    else
    {
        DEBUG_CHECK(!"Unrecognized file extension");
        return nullptr;
    }
    // The node's name holds the path that LoadLevelNode later loads.
    node->SetName(path);
    return node;
}

bool LOD_Model::LoadLevelNode(ModelNode* node)
{
    // Null counts as loaded, so a model without a collision node passes LoadCollision.
    if (!node) return true;
    if (auto* cmd = dynamic_cast<CMD_Node*>(node)) return cmd->LoadFromCMD(node->GetName());
    if (auto* file = dynamic_cast<FileModelNode*>(node)) return file->Load(node->GetName());
    return false;
}

void LOD_Model::Reject(const std::string& source, const std::string& why)
{
    dprintf("LOD_Model: bad value in %s: %s\n", source.c_str(), why.c_str());
    // The whole tree goes, so the collision pointer into it and the count of loaded levels are
    // reset with it.
    delete root_;
    root_ = nullptr;
    collision_ = nullptr;
    loadedLevels_ = 0;
    skins_.clear();
    plainLooks_.clear();
}

void LOD_Model::ReadModelsChecked(const ConfigParser::iterator& block, ModelManager* manager)
{
    // A root from earlier reads is kept, and the new children follow the old ones.
    if (!root_) root_ = new LodModelNode;
    collision_ = nullptr;
    for (const ConfigParser::iterator& child : elements(block))
    {
        const std::string name = child.name();
        if (name == "collision")
            collision_ = CreateLevelNode(text(child, "\"collision\""), root_, manager);
        else if (name == "lod")
        {
            const std::vector<ConfigParser::iterator> values = elements(child);
            // "lod" is a list of a file and then a distance; any further elements are ignored.
            if (values.size() < 2) throw BadValue("\"lod\" is not a file and a distance");
            const std::string file = text(values[0], "the file of \"lod\"");
            const float distance = number(values[1], "the distance of \"lod\"");
            // Levels are keyed by the squared distance: a negative one would stand for its opposite.
            if (distance < 0.0f) throw BadValue("a negative distance of \"lod\"");
            // A file that gives no node adds no level; the distance is stored under the new node's
            // slot index.
            if (ModelNode* node = CreateLevelNode(file, root_, manager))
                if (auto* lod = dynamic_cast<LodModelNode*>(root_)) lod->AddLevel(node->GetIndex(), distance);
        }
    }
}

bool LOD_Model::ReadModels(const ConfigParser::iterator& block, ModelManager* manager)
{
    try
    {
        ReadModelsChecked(block, manager);
    }
    catch (const BadValue& e)
    {
        Reject(GetName(), e.what());
        return false;
    }
    catch (const ConfigParser::Error&)
    {
        Reject(GetName(), "an item of the wrong form");
        return false;
    }
    // Reached only after a clean read, so the result depends on the collision model loading.
    return LoadCollision();
}

bool LOD_Model::LoadCollision()
{
    if (LoadLevelNode(collision_)) return true;
    dprintf("LOD_Model: can't load the collision model %s of %s\n", collision_->GetName().c_str(), GetName().c_str());
    // An empty collision model would hide the levels from every query.
    root_->RemoveChild(collision_);
    delete collision_;
    collision_ = nullptr;
    return false;
}

void LOD_Model::ReadSkinChecked(int32_t a, const ConfigParser::iterator& skin, bool& hadValue)
{
    ConfigParser::iterator value;
    // A skin without "value" adds nothing and raises no error; ReadSkin then returns false.
    hadValue = findExact(skin, "value", value);
    if (!hadValue) return;
    const float v = number(value, "\"value\"");
    // Each "material" child adds one entry at this value to the skin named by its first text, so
    // several skin blocks can add to one skin; the skin's argument ends up as the last one given.
    // For example, "Bark" "Std" "oak" goes into skins_["bark"].
    for (const ConfigParser::iterator& child : elements(skin))
    {
        if (child.name() != "material") continue;
        const std::vector<ConfigParser::iterator> parts = elements(child);
        if (parts.size() < 3) throw BadValue("\"material\" is not three texts");
        const std::string s = text(parts[0], "the skin name of \"material\"");
        const std::string k = text(parts[1], "the material kind of \"material\"");
        const std::string t = text(parts[2], "the texture of \"material\"");
        Skin& record = skins_[lowered(s)];
        // The name keeps the spelling it was first given, which ApplySkin uses in the material
        // names it builds.
        if (record.entries.empty() && record.name.empty()) record.name = s;
        record.argument = a;
        record.entries.push_back({v, k, t});
    }
}

bool LOD_Model::ReadSkin(int32_t a, const ConfigParser::iterator& skin)
{
    bool hadValue = false;
    try
    {
        // The argument must lie between 0 and maxArgument before anything is read.
        if (a < 0) throw BadValue("a negative \"argument\"");
        if (a > maxArgument) throw BadValue("an \"argument\" out of range");
        ReadSkinChecked(a, skin, hadValue);
    }
    catch (const BadValue& e)
    {
        Reject(GetName(), e.what());
        return false;
    }
    catch (const ConfigParser::Error&)
    {
        Reject(GetName(), "an item of the wrong form");
        return false;
    }
    // True only when the block had a value.
    return hadValue;
}

bool LOD_Model::ReadSkinsFile(const std::string& path, ModelManager* manager)
{
    ConfigParser file;
    if (!file.parse(path))
    {
        dprintf("LOD_Model: can't read %s\n", path.c_str());
        return false;
    }
    try
    {
        // Only the first "models" block is read.
        ConfigParser::iterator models = file.end();
        for (auto it = file.begin(); it != file.end(); ++it)
            if (it.name() == "models")
            {
                models = it;
                break;
            }
        if (models != file.end())
        {
            ReadModelsChecked(models, manager);
            // A collision model that fails to load is reported and dropped, and reading the file
            // goes on.
            LoadCollision();
        }
        for (auto it = file.begin(); it != file.end(); ++it)
        {
            if (it.name() != "argument") continue;
            ConfigParser::iterator number;
            // An "argument" block without an inner "argument" value is passed over.
            if (!findExact(it, "argument", number)) continue;
            int32_t a = 0;
            if (!number.getInt(a)) throw BadValue("\"argument\" is not an integer");
            if (a < 0) throw BadValue("a negative \"argument\"");
            if (a > maxArgument) throw BadValue("an \"argument\" out of range");
            for (const ConfigParser::iterator& skin : elements(it))
            {
                if (skin.name() != "skin") continue;
                bool hadValue = false;
                ReadSkinChecked(a, skin, hadValue);
            }
        }
    }
    catch (const BadValue& e)
    {
        Reject(path, e.what());
        return false;
    }
    catch (const ConfigParser::Error&)
    {
        Reject(path, "an item of the wrong form");
        return false;
    }
    // True even when the collision model did not load.
    return true;
}
} // namespace Graphics
