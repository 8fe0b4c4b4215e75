// The object-type database: shape records built from the parsed tables, looked up by kind, index
// and name; the binary cache is read first and written after every complete text parse.
#include "Pendrel/Include/Resourcer/ResourceManagerImpl.h"
#include "Pendrel/Source/Modeler/CMD_Node.h"
#include "Pendrel/Source/Modeler/Model.h"
#include "common/include/CommonModule.h"
#include "common/include/PersistorsManager.h"
#include "common/include/RingBuffer.h"
#include "common/include/dprintf.h"
#include "image/include/error.h"
#include "math/Vector3.h"
#include "platform/win32/debug.h"
#include "world/Source/LandObjects/ShapeKeywords.h"
#include "world/Source/LandObjects/ShapeTables.h"
#include "world/Source/LandObjects/lLandObject.h"
#include "world/Source/LandObjects/lTypeObjectManager.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

lTypeObjectManager* globalTypeObjectManager = nullptr;
std::string structuresFolder;
std::string surfaceTexturesFolder;

CRingMessageBuffer& shapesMessageBuffer()
{
    // Opened at first use, never before main: its section is sized, which must wait for the
    // process's set-up. A section that cannot be had leaves the buffer closed.
    static CRingMessageBuffer buffer;
    static const int opened = buffer.Open("shapes", 0, nullptr);
    (void)opened;
    return buffer;
}

namespace
{
const char readingTablesText[] = "\xD7\xF2\xE5\xED\xE8\xE5 \xF2\xE0\xE1\xEB\xE8\xF6\xFB \xF2\xE5\xED\xE5\xE9 \xE8 "
                                 "\xF2\xE0\xE1\xEB\xE8\xF6\xFB \xEE\xE1\xFA\xE5\xEA\xF2\xEE\xE2\n";
const char analysingTablesText[] = "\xC0\xED\xE0\xEB\xE8\xE7 \xF2\xE0\xE1\xEB\xE8\xF6\xFB \xF2\xE5\xED\xE5\xE9 \xE8 "
                                   "\xF2\xE0\xE1\xEB\xE8\xF6\xFB \xEE\xE1\xFA\xE5\xEA\xF2\xEE\xE2\n";

// Colours of the plane table's models.
const Vector3 planeColourFirst(0.5f, 0.5f, 0.5f);
const Vector3 planeColourThird(0.35f, 0.35f, 0.35f);

struct ShadowTexture
{
    char path[64];
    int32_t handle;
};
using ShadowTextureSet = ShadowTexture[6];

class lTypeObjectManagerImpl : public lTypeObjectManager
{
public:
    bool load(const char* folder, const char* shadowTableName, const char* binaryPath) override;
    const char* typeName(int32_t table, int32_t index) override
    {
        wShape* s = getShape(table, index);
        return s ? s->name.c_str() : nullptr;
    }
    int32_t reserved(int32_t, int32_t) override { return 0; }
    int32_t life(int32_t table, int32_t index) override
    {
        wShape* s = getShape(table, index);
        return s ? s->life : 0;
    }
    const char* valueA(int32_t table, int32_t index) override
    {
        wShape* s = getShape(table, index);
        return s ? s->userNameText() : nullptr;
    }
    int32_t valueB(int32_t table, int32_t index) override
    {
        wShape* s = getShape(table, index);
        return s ? s->reserved : -1;
    }
    int32_t destroyedIndex(int32_t table, int32_t index) override
    {
        wShape* s = getShape(table, index);
        return s ? s->destroyedIndex : -1;
    }
    wShape* getShape(int32_t table, int32_t index) override
    {
        auto t = tables_.find(table);
        if (t == tables_.end() || index < 0) return nullptr;
        wShape* s = t->second.at(index);
        return (s && s->modelFileText()) ? s : nullptr;
    }
    wShape* findShape(const char* name) override
    {
        if (!name) return nullptr;
        auto it = names_.find(name);
        return it == names_.end() ? nullptr : it->second;
    }
    void listShapes(std::list<wShape*>& shapes) override
    {
        shapes.clear();
        for (auto& [name, s] : names_) shapes.push_back(s);
    }
    wShape* scanShape(const char* userName) override
    {
        if (!userName) return nullptr;
        for (auto& [name, s] : names_)
            if (s->userNameText() && std::strcmp(s->userNameText(), userName) == 0) return s;
        return nullptr;
    }
    lLandObject* createObject(wShape* shape, const Position& placement, int32_t type) override
    {
        if (!shape) return nullptr;
        lLandObject* o = createLandObjectByFactory();
        if (o) o->init(shape, placement, type, 0);
        return o;
    }
    Graphics::Model* getModel(wShape* shape) override { return shape ? shape->getModel() : nullptr; }

private:
    // Shadows, indices, records and destroyed stages from the parsed maps; false (printed) on
    // a block that is no table kind or a destroyed stage that its block lacks. Maps read from the
    // cache must also be what a text parse and its analysis left: every object under its own name
    // and with its index.
    bool analyse(ShadowMap& shadows, TableMap& tables, bool fromCache);
    void analyseBlock(const std::string& blockName, ShapeBlock& block, bool fromCache);
    // Empties the tables, the name map and the shadows. The records stay until the database is
    // destroyed: objects made from an earlier load still point at them.
    void forgetShapes();

    // A table's shapes by index. Indices may be anything up to the largest int32, so only the
    // taken ones are kept; the end is one past the highest index any block of the kind reached.
    struct ShapeSlots
    {
        std::map<int32_t, wShape*> shapes;
        int64_t end = 0;
        wShape* at(int64_t index) const
        {
            auto it = shapes.find(static_cast<int32_t>(index));
            return index >= 0 && index < end && it != shapes.end() ? it->second : nullptr;
        }
    };
    std::map<int32_t, ShapeSlots> tables_;
    std::map<std::string, wShape*, NoCaseLess> names_;
    std::vector<ShadowTexture> shadows_;
    // Every record the database made, also those a later record replaced in the name map.
    std::vector<std::unique_ptr<wShapeImpl>> records_;
};

bool lTypeObjectManagerImpl::load(const char* folder, const char* shadowTableName, const char* binaryPath)
{
    // Every load starts from an empty database, so that a retry holds what a first load holds.
    forgetShapes();
    ShapeTableFileList files;
    listShapeTableFiles(folder ? folder : "", "sht", files);
    ShadowMap shadows;
    TableMap tables;

    bool fromBinary = false;
    try
    {
        fromBinary = readShapeTableBinary(binaryPath, files, shadows, tables, true);
    }
    catch (const misc::error& e)
    {
        dprintf("%s\n", e.message());
    }
    catch (const char* text)
    {
        dprintf("error: %s\n", text);
    }
    catch (const std::string& text)
    {
        dprintf("error: %s\n", text.c_str());
    }
    catch (const std::exception& e)
    {
        dprintf("error: %s\n", e.what());
    }
    catch (...)
    {
        dprintf("error: unknown failure reading the binary shape table\n");
    }

    if (fromBinary)
    {
        // A cache whose content the analysis refuses is a failed binary attempt like any other:
        // what it made is dropped and the text tables are read and cached again.
        const size_t recordsBefore = records_.size();
        if (analyse(shadows, tables, true)) return true;
        forgetShapes();
        records_.resize(recordsBefore);
        dprintf("%s is damaged; the text tables are read\n", binaryPath);
    }

    shadows.clear();
    tables.clear();
    dprintf("%s", readingTablesText);
    std::string errors, duplicates, skipped;
    if (!parseShapeTables(files, shadowTableName ? shadowTableName : "", shadows, tables, errors, duplicates, skipped))
    {
        dprintf("%s", errors.c_str());
        return false;
    }
    const bool lostTable = !skipped.empty();

    if (!analyse(shadows, tables, false)) return false;

    if (lostTable)
    {
        // The shapes of the other tables stay; the load still fails, so that no host builds
        // without the objects of the table it lost.
        if (binaryPath) dprintf("%s is not written: a shape table failed to parse\n", binaryPath);
        return false;
    }
    if (binaryPath)
    {
        try
        {
            writeShapeTableBinary(binaryPath, files, shadows, tables);
        }
        catch (const misc::error& e)
        {
            dprintf("%s\n", e.message());
        }
    }
    return true;
}

bool lTypeObjectManagerImpl::analyse(ShadowMap& shadows, TableMap& tables, bool fromCache)
{
    try
    {
        dprintf("%s", analysingTablesText);
        shadows_.assign(shadows.size() * 6, ShadowTexture{});
        int32_t k = 0;
        for (auto& [name, d] : shadows)
        {
            d.index = k;
            for (int j = 0; j < 6; ++j)
            {
                ShadowTexture& t = shadows_[static_cast<size_t>(k) * 6 + static_cast<size_t>(j)];
                std::snprintf(t.path, sizeof t.path, "Vudur\\World\\Textures\\%s", d.wings[j].c_str());
                t.handle = -1;
            }
            ++k;
        }
        for (auto& [blockName, block] : tables) analyseBlock(blockName, block, fromCache);
    }
    catch (const misc::error& e)
    {
        dprintf("%s\n", e.message());
        return false;
    }
    return true;
}

void lTypeObjectManagerImpl::analyseBlock(const std::string& blockName, ShapeBlock& block, bool fromCache)
{
    const ShapeKeyword* kind = findTableKind(blockName);
    if (!kind) throw misc::error::whole("Table %s not standart", blockName.c_str());
    if (fromCache)
        for (auto& [name, r] : block)
            if (name.empty() || name != r.name)
                throw misc::error::whole("Object %s is stored under the name %s in table %s", r.name.c_str(),
                                         name.c_str(), blockName.c_str());
    ShapeSlots& v = tables_[kind->value];

    // A second block of the same kind (its name differing in case) numbers on past the shapes
    // the first one left, and never shrinks the table.
    int64_t n = std::max<int64_t>(v.end, 1);
    for (auto& [name, r] : block)
        if (r.index >= 0) n = std::max<int64_t>(n, int64_t(r.index) + 1);
    for (auto& [name, r] : block)
    {
        if (r.index >= 0) continue;
        // Past the largest index no number is left: the record is reported and left out.
        if (n > INT32_MAX)
        {
            dprintf("Object %s has no free id left in table %s\n", r.name.c_str(), kind->keyword);
            continue;
        }
        // The cache holds final indices: a free one left unassigned means a damaged index.
        if (fromCache)
            throw misc::error::whole("Object %s has no index in table %s", r.name.c_str(), blockName.c_str());
        r.index = static_cast<int32_t>(n++);
    }
    v.end = std::max(v.end, n);

    for (auto& [name, r] : block)
    {
        int32_t destroyed = -1;
        if (r.desrt == "SELF")
            destroyed = r.index;
        else if (!r.desrt.empty())
        {
            auto it = block.find(r.desrt);
            if (it == block.end())
                throw misc::error::whole("Destroyed Object %s not found in table %s", r.desrt.c_str(),
                                         blockName.c_str());
            destroyed = it->second.index;
        }
        if (r.index < 0) continue;
        wShape*& slot = v.shapes[r.index];
        if (slot)
        {
            dprintf("Object %s with id=%d already declared in table %s\n", r.name.c_str(), r.index, kind->keyword);
            continue;
        }
        auto s = std::make_unique<wShapeImpl>();
        s->name = r.name;
        s->modelFile = r.file;
        s->life = r.life;
        s->vis = r.vis;
        s->loadFirst = r.loadFirst;
        s->loadSecond = r.loadSecond;
        s->fireFirst = r.fireFirst;
        s->fireSecond = r.fireSecond;
        s->expMass = r.expMass;
        s->collidable = r.collidable;
        s->drawonmap = r.drawonmap;
        s->username = r.username;
        s->hasUserName = !r.username.empty();
        s->blockable = r.blockable;
        s->positioning = positioningValue(r.positioning);
        s->classname = r.classname;
        s->destructionMode = destructionValue(r.destructAnimation);
        s->destroyedIndex = destroyed;
        s->reserved = 0;
        s->table = kind->value;
        s->index = r.index;
        slot = s.get();
        names_[s->name] = s.get();
        records_.push_back(std::move(s));
    }
    for (auto& [index, s] : v.shapes)
        if (s) s->destroyedShape = v.at(s->destroyedIndex);
}

void lTypeObjectManagerImpl::forgetShapes()
{
    tables_.clear();
    names_.clear();
    shadows_.clear();
}
} // namespace

wShapeImpl::wShapeImpl()
{
    vis = 0.0f;
    collidable = true;
    blockable = true;
    positioning = 4;
    destroyedIndex = -1;
}

Graphics::Model* wShape::getModel()
{
    if (modelLoaded)
    {
        if (!model) return nullptr;
        if (model->GetStep() == model->GetMaxStep()) return model;
    }
    if (table == planeTableKind)
    {
        Graphics::CMD_Node::SetColorOverrides(&planeColourFirst, nullptr, &planeColourThird);
        Graphics::CMD_Node::SetMaterialParameter(15.0f);
    }
    else if (table == treesTableKind || table == forestTableKind)
        Graphics::CMD_Node::SetMaterialKind("Trees");
    if (modelFileText() && resourcer)
        model = dynamic_cast<Graphics::Model*>(resourcer->getResource(resourceModel, modelFileText()));
    if (model) model->LoadToStep(model->GetMaxStep());
    modelLoaded = true;
    Graphics::CMD_Node::SetColorOverrides(nullptr, nullptr, nullptr);
    Graphics::CMD_Node::SetMaterialParameter(0.0f);
    Graphics::CMD_Node::SetMaterialKind("Standart");
    return model;
}

lTypeObjectManager* createTypeObjectManager()
{
    // Kept open from here for readers in other processes.
    shapesMessageBuffer();
    globalTypeObjectManager = new lTypeObjectManagerImpl;
    return globalTypeObjectManager;
}

void destroyTypeObjectManager(lTypeObjectManager* manager)
{
    if (manager == globalTypeObjectManager) globalTypeObjectManager = nullptr;
    delete manager;
}

wShape* getShapeByName(const char* name)
{
    return globalTypeObjectManager ? globalTypeObjectManager->findShape(name) : nullptr;
}

wShape* getShapeAt(int32_t table, int32_t index)
{
    return globalTypeObjectManager ? globalTypeObjectManager->getShape(table, index) : nullptr;
}

void startShapeTables(bool skip, bool preload)
{
    structuresFolder = "Vudur\\Terrain\\Structures\\High\\";
    surfaceTexturesFolder = "Vudur\\Terrain\\Surface\\High\\Textures\\";
    if (skip) return;
    auto path = [](const char* name) {
        return globalPersistorsManager ? globalPersistorsManager->getPath(name) : std::string(name);
    };
    const std::string binary = path("ShapesTableBin");
    const std::string shadows = path("ShadowTable");
    const std::string folder = path("ShapeTablesFolder");
    lTypeObjectManager* db = createTypeObjectManager();
    DEBUG_CHECK(db->load(folder.c_str(), shadows.c_str(), binary.c_str()));
    if (!preload) return;
    std::list<wShape*> shapes;
    db->listShapes(shapes);
    for (wShape* s : shapes)
        if (s->loadFirst) s->getModel();
}

void preloadMarkedShapes()
{
    if (!globalTypeObjectManager) return;
    std::list<wShape*> shapes;
    globalTypeObjectManager->listShapes(shapes);
    for (wShape* s : shapes)
        if (s->loadSecond && !s->loadFirst && !s->modelLoaded) s->getModel();
}

void visitShapes()
{
    if (!globalTypeObjectManager) return;
    std::list<wShape*> shapes;
    globalTypeObjectManager->listShapes(shapes);
    for (wShape* s : shapes) (void)s;
}
