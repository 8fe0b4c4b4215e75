// The binary shape-table cache and the stored forms of world objects and damage data.
#include "ShapeTableSupport.h"
#include "WorldTestSupport.h"
#include "common/include/CommonModule.h"
#include "common/include/PersistorsManager.h"
#include "common/include/Registry.h"
#include "common/include/Serializer/Bufferizer.h"
#include "common/include/Serializer/Serializer.h"
#include "image/include/error.h"
#include "world/Source/LandObjects/ShapeTables.h"
#include "world/Source/LandObjects/lObjectDynData.h"
#include "world/Source/MovingObjects/viMovingObject.h"
#include "world/Source/Registry/RegisterManager.h"
#include "world/Source/viObjectManager_Implement.h"

#include <gtest/gtest.h>

#include <filesystem>

using Brastel::Common::Persistor;
using Brastel::Common::Serializer;
using worldtest::OutputCapture;
using worldtest::ShapeTableFolder;

namespace
{
const std::string readingText = "\xD7\xF2\xE5\xED\xE8\xE5";
const std::string parseAgainText = "\xCF\xEE\xE2\xF2\xEE\xF0\xE8\xF2\xFC";

// The common library started in a folder of its own, so no persistor list is found.
class CommonLibrary
{
public:
    CommonLibrary() : cwd_(dir_.path()) { CommonStarter::initialize(); }
    ~CommonLibrary() { CommonStarter::uninitialize(); }

private:
    testing_support::TempDir dir_;
    testing_support::ScopedCwd cwd_;
};

// A serializer of the path in the mode, through the persistors manager.
class Stored
{
public:
    Stored(const std::string& path, Persistor::Mode mode)
    {
        globalPersistorsManager->query(&p_, path, mode);
        s_ = dynamic_cast<Serializer*>(p_);
    }
    ~Stored()
    {
        if (p_) p_->Release();
    }
    Serializer& operator*() { return *s_; }
    Persistor* persistor() { return p_; }
    void close() { p_->close(); }

private:
    Persistor* p_ = nullptr;
    Serializer* s_ = nullptr;
};

const char* const tablesText = "StructureTable\n{\n a { file = \"a\"; desrt = \"b\"; }\n b { file = \"b\"; index = 5; }\n"
                               " c { file = \"c\"; username = \"\xCA\xE0\"; positioning = \"bynormal\"; load = {1, 1}; }\n}\n"
                               "ShipTable\n{\n s { file = \"s\"; }\n}\n";

std::vector<std::string> indexTable(lTypeObjectManager& db)
{
    std::vector<std::string> names;
    std::list<wShape*> shapes;
    db.listShapes(shapes);
    for (wShape* s : shapes)
        names.push_back(s->name + "@" + std::to_string(s->table) + ":" + std::to_string(s->index) + ">" +
                        std::to_string(s->destroyedIndex) + "/" + std::to_string(s->positioning) + "/" +
                        s->username + (s->loadSecond ? "+" : "-"));
    return names;
}
} // namespace

TEST(ShapeTableCache, WrittenAfterAParseAndReadBackWithTheSameIndices)
{
    CommonLibrary common;
    ShapeTableFolder t;
    t.write("objects.sht", tablesText);
    std::vector<std::string> parsed;
    {
        OutputCapture out;
        ASSERT_TRUE(t.load(true)) << OutputCapture::text();
        EXPECT_TRUE(out.printed(readingText));
        EXPECT_FALSE(out.printed("globalPersistorsManager"));
        parsed = indexTable(t.db());
    }
    ASSERT_TRUE(std::filesystem::exists(t.binary()));
    {
        OutputCapture out;
        ASSERT_TRUE(t.load(true)) << OutputCapture::text();
        EXPECT_FALSE(out.printed(readingText)) << OutputCapture::text();
        EXPECT_EQ(indexTable(t.db()), parsed);
        EXPECT_EQ(t.db().findShape("A")->destroyedShape, t.db().findShape("B"));
    }
}

TEST(ShapeTableCache, RejectedWhenATableChangedOrTheFileIsForeign)
{
    CommonLibrary common;
    ShapeTableFolder t;
    t.write("objects.sht", tablesText);
    {
        OutputCapture out;
        ASSERT_TRUE(t.load(true));
    }
    {
        SCOPED_TRACE("a table touched");
        auto file = std::filesystem::path(t.folder()) / "objects.sht";
        std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) + std::chrono::hours(1));
        OutputCapture out;
        ASSERT_TRUE(t.load(true));
        EXPECT_TRUE(out.printed(parseAgainText)) << OutputCapture::text();
        EXPECT_TRUE(out.printed(readingText));
        OutputCapture again;
        ASSERT_TRUE(t.load(true));
        EXPECT_FALSE(again.printed(readingText)) << OutputCapture::text();
    }
    {
        SCOPED_TRACE("a table added");
        t.write("more.sht", "TreesTable\n{\n oak { file = \"oak\"; }\n}\n");
        OutputCapture out;
        ASSERT_TRUE(t.load(true));
        EXPECT_TRUE(out.printed(parseAgainText));
        EXPECT_NE(t.db().findShape("oak"), nullptr);
    }
    {
        SCOPED_TRACE("a foreign file in its place");
        t.dir.write("Vudur/Shapes.bin", "not a compound file at all");
        OutputCapture out;
        ASSERT_TRUE(t.load(true));
        EXPECT_TRUE(out.printed("error: ")) << OutputCapture::text();
        EXPECT_TRUE(out.printed(readingText));
        EXPECT_NE(t.db().findShape("oak"), nullptr);
        OutputCapture again;
        ASSERT_TRUE(t.load(true));
        EXPECT_FALSE(again.printed(readingText)) << OutputCapture::text();
    }
    {
        SCOPED_TRACE("another version");
        {
            Stored s(t.binary(), Persistor::Create);
            int version = 6;
            *s << version;
            s.close();
        }
        OutputCapture out;
        ASSERT_TRUE(t.load(true));
        EXPECT_TRUE(out.printed("\xCD\xE5 \xF2\xE0 \xE2\xE5\xF0\xF1\xE8\xFF\n")) << OutputCapture::text();
    }
}

TEST(ShapeTableCache, StoredContentOfAnEmptyFolderAndTheStampCheck)
{
    CommonLibrary common;
    ShapeTableFolder t;
    ShapeTableFileList none;
    OutputCapture out;
    ASSERT_TRUE(writeShapeTableBinary(t.binary().c_str(), none, ShadowMap{}, TableMap{}));
    {
        Stored s(t.binary(), Persistor::Read);
        int version = 0;
        unsigned int words[4] = {9, 9, 9, 9};
        unsigned int shadows = 9, tables = 9;
        *s << version << words[0] << words[1] << words[2] << words[3] << shadows << tables;
        EXPECT_EQ(version, 7);
        for (unsigned int w : words) EXPECT_EQ(w, 0u);
        EXPECT_EQ(shadows, 0u);
        EXPECT_EQ(tables, 0u);
    }
    ShapeTableFileList changed;
    changed["x.sht"].time = FILETIME{5, 6};
    ShadowMap shadows;
    TableMap tables;
    EXPECT_THROW(readShapeTableBinary(t.binary().c_str(), changed, shadows, tables, true), misc::error);
    EXPECT_TRUE(readShapeTableBinary(t.binary().c_str(), changed, shadows, tables, false));
}

TEST(ShapeTableCache, ShadowEntriesKeepTheirOrderAndFirstEntriesWin)
{
    Brastel::Common::Bufferizer out;
    ShadowMap shadows;
    ShadowDescription d;
    for (int k = 0; k < 6; ++k) d.wings[k] = std::string(1, static_cast<char>('a' + k));
    d.index = 4;
    shadows["w"] = d;
    serializeShadowMap(out, shadows);
    const void* bytes = nullptr;
    uint32_t size = 0;
    out.getBuffer(bytes, size);
    const std::string stored(static_cast<const char*>(bytes), size);
    // Count, key, the three first names, the three second names, the index.
    const std::string expected = std::string("\x01\0\0\0", 4) + std::string("\x01\0\0\0w", 5) +
                                 std::string("\x01\0\0\0a\x01\0\0\0c\x01\0\0\0e\x01\0\0\0b\x01\0\0\0d\x01\0\0\0f", 30) +
                                 std::string("\x04\0\0\0", 4);
    EXPECT_EQ(stored, expected);

    Brastel::Common::Bufferizer in(bytes, size);
    ShadowMap loaded;
    loaded["w"].index = 99;
    serializeShadowMap(in, loaded);
    EXPECT_EQ(loaded["w"].index, 99);
}

namespace
{
class DamageStateTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        tables.write("objects.sht", "StructureTable\n{\n"
                                    " house { file = \"house.cmd\"; life = 100; desrt = \"ruin.cmd\"; index = 1; }\n"
                                    " ruin { file = \"ruin.cmd\"; life = 50; index = 2; }\n}\n");
        ASSERT_TRUE(tables.load());
        resources.models["HOUSE.CMD"] = &house;
        resources.models["RUIN.CMD"] = &ruin;
        createRegisterManager();
    }
    void TearDown() override
    {
        if (globalRegisterManager) globalRegisterManager->deleteThis();
    }
    std::string path() const { return tables.dir.path() + "/state.bin"; }

    CommonLibrary common;
    OutputCapture out;
    worldtest::ShapeTableFolder tables;
    worldtest::FakeResourceManager resources;
    worldtest::FakeObjectManager manager;
    worldtest::FakeModel house{worldtest::box(0, 0, 0, 4, 3, 10), 5.0f};
    worldtest::FakeModel ruin{worldtest::box(0, -1, 0, 4, 1, 10), 4.0f};
};
} // namespace

TEST_F(DamageStateTest, DamageDataIsStoredAndReadBack)
{
    Position at;
    at.origin = Vector3(5, 6, 7);
    auto* o = new lLandObject;
    o->init(getShapeByName("house.cmd"), at, 1, 0);
    o->damage(30);
    lObjectDynData* d = o->peekDynData();
    ASSERT_NE(d, nullptr);
    {
        Stored s(path(), Persistor::Create);
        d->serialize(*s);
        s.close();
    }
    lObjectDynData copy;
    {
        Stored s(path(), Persistor::Read);
        copy.serialize(*s);
    }
    EXPECT_EQ(copy.getLife(), 70);
    EXPECT_EQ(copy.getInitialShape(), getShapeByName("HOUSE.CMD"));
    EXPECT_EQ(copy.getInitialPosition().origin.z, 7.0f);
    EXPECT_EQ(copy.getInitialPosition().X.x, 1.0f);
    EXPECT_EQ(copy.getActivity(), nullptr);
}

TEST_F(DamageStateTest, TheRegistryOfDamagedObjectsRestoresASavedState)
{
    std::unique_ptr<lDynObjectManager, void (*)(lDynObjectManager*)> dyn(createDynObjectManager(),
                                                                         [](lDynObjectManager* m) { m->deleteThis(); });
    {
        Brastel::Common::Bufferizer empty;
        dyn->serialize(empty);
        const void* bytes = nullptr;
        uint32_t size = 0;
        empty.getBuffer(bytes, size);
        EXPECT_EQ(std::string(static_cast<const char*>(bytes), size), std::string(4, '\0'));
    }

    auto* o = new lLandObject;
    o->init(getShapeByName("house.cmd"), Position(), 1, 0);
    o->damage(120);
    ASSERT_EQ(o->GetShape(), getShapeByName("ruin.cmd"));
    const float y = o->getPosition(0.0)->origin.y;
    {
        Stored s(path(), Persistor::Create);
        dyn->serialize(*s);
        s.close();
    }
    dyn->restoreAll();
    EXPECT_EQ(o->GetShape(), getShapeByName("house.cmd"));
    {
        Stored s(path(), Persistor::Read);
        Brastel::Common::FactoryManager* registry = nullptr;
        getRegistry(&registry);
        s.persistor()->setFactory(registry);
        registry->Release();
        dyn->serialize(*s);
    }
    EXPECT_EQ(o->GetShape(), getShapeByName("ruin.cmd"));
    EXPECT_EQ(o->getPosition(0.0)->origin.y, y);
    EXPECT_EQ(o->getLife(), 50);
    ASSERT_NE(o->peekDynData(), nullptr);
    EXPECT_EQ(o->peekDynData()->getOwner(), o);
    EXPECT_EQ(o->peekDynData()->getInitialShape(), getShapeByName("house.cmd"));
    EXPECT_EQ(globalRegisterManager->getObject(o->getId()), o);
    dyn->restoreAll();
    EXPECT_EQ(o->GetShape(), getShapeByName("house.cmd"));
}

TEST_F(DamageStateTest, RegistryCountersAreStoredForTheSerializeMask)
{
    auto* a = new lLandObject;
    a->init(getShapeByName("house.cmd"), Position(), 0x2, 0);
    ASSERT_EQ(a->getId(), 8000001);
    {
        Stored s(path(), Persistor::Create);
        globalRegisterManager->setSerializeMask(0x2);
        globalRegisterManager->serialize(*s);
        s.close();
    }
    globalRegisterManager->deleteThis();
    createRegisterManager();
    {
        Stored s(path(), Persistor::Read);
        Brastel::Common::FactoryManager* registry = nullptr;
        getRegistry(&registry);
        s.persistor()->setFactory(registry);
        registry->Release();
        globalRegisterManager->serialize(*s);
    }
    globalRegisterManager->setSerializeMask(0x18236);
    auto* loaded = dynamic_cast<lLandObject*>(globalRegisterManager->getObject(8000001));
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->GetShape(), getShapeByName("house.cmd"));
    EXPECT_EQ(loaded->getType(), 0x2);
    // The counters came back: the next object of the range takes the next id.
    auto* b = new lLandObject;
    b->init(getShapeByName("house.cmd"), Position(), 0x2, 0);
    EXPECT_EQ(b->getId(), 8000002);
}

TEST(ShapeTableStartUp, PathsFromThePersistorsManagerAndPreloads)
{
    CommonLibrary common;
    ShapeTableFolder t;
    t.write("objects.sht", "StructureTable\n{\n a { file = \"a.cmd\"; load = {1, 0}; }\n"
                           " b { file = \"b.cmd\"; load = {0, 1}; }\n c { file = \"c.cmd\"; }\n}\n");
    const Brastel::Common::Identifier storage = Brastel::Common::defaultPersistorIdentifier();
    globalPersistorsManager->add("ShapeTablesFolder", storage, t.folder(), false);
    globalPersistorsManager->add("ShadowTable", storage, "shadows.sht", false);
    globalPersistorsManager->add("ShapesTableBin", storage, t.binary(), false);
    worldtest::FakeResourceManager resources;
    worldtest::FakeModel a(worldtest::box(0, 0, 0, 1, 1, 1), 1.0f), b(a), c(a);
    resources.models = {{"A.CMD", &a}, {"B.CMD", &b}, {"C.CMD", &c}};

    OutputCapture out;
    startShapeTables(true, true);
    EXPECT_EQ(structuresFolder, "Vudur\\Terrain\\Structures\\High\\");
    EXPECT_EQ(surfaceTexturesFolder, "Vudur\\Terrain\\Surface\\High\\Textures\\");
    EXPECT_EQ(globalTypeObjectManager, nullptr);

    startShapeTables(false, true);
    ASSERT_NE(globalTypeObjectManager, nullptr);
    EXPECT_TRUE(std::filesystem::exists(t.binary()));
    EXPECT_EQ(resources.requests, std::vector<std::string>{"6:A.CMD"});
    preloadMarkedShapes();
    EXPECT_EQ(resources.requests, (std::vector<std::string>{"6:A.CMD", "6:B.CMD"}));
    preloadMarkedShapes();
    EXPECT_EQ(resources.requests.size(), 2u);
    destroyTypeObjectManager(globalTypeObjectManager);
}

namespace
{
class Mover : public viMovingObject
{
public:
    explicit Mover(int32_t type = 0) : viMovingObject(type, Vector3(1, 2, 3)) {}
    const Position* getPosition(double) override { return &position_; }
    void useModel(Graphics::Model* m) { model_ = m; }
};
} // namespace

TEST(MovingObjects, RegisteredStoredAndStored)
{
    CommonLibrary common;
    createRegisterManager();
    {
        worldtest::FakeObjectManager manager;
        worldtest::FakeModel model(worldtest::box(-2, -2, -2, 2, 2, 2), 3.5f);
        auto* m = new Mover(0x20);
        EXPECT_EQ(m->getId(), 0x1000100);
        EXPECT_TRUE(manager.holds(m));
        EXPECT_EQ(m->getSpeed(), 0.0f);
        EXPECT_EQ(m->getVelocity().lengthSquared(), 0.0f);
        EXPECT_EQ(m->getRadius(), 0.0f);
        m->useModel(&model);
        EXPECT_EQ(m->getRadius(), 3.5f);
        Matrix4 at(Vector3(9, 8, 7));
        m->setPosition(at);
        EXPECT_EQ(m->handlePoint().x, 9.0f);
        EXPECT_EQ(m->handleRadius(), 3.5f);

        testing_support::TempDir dir;
        const std::string path = dir.path() + "/mover.bin";
        {
            Stored s(path, Persistor::Create);
            m->serialize(*s);
            s.close();
        }
        Mover copy;
        {
            Stored s(path, Persistor::Read);
            copy.serialize(*s);
        }
        EXPECT_EQ(copy.handlePoint().z, 7.0f);
        EXPECT_EQ(copy.handleRadius(), 3.5f);
        EXPECT_EQ(copy.getType(), 0x20);
        EXPECT_EQ(copy.getId(), 0x1000100);
        EXPECT_EQ(copy.getParent(), nullptr);
        // Loaded, it joined the manager as its type asks; it leaves before it goes.
        EXPECT_TRUE(manager.holds(&copy));
        copy.setType(0);
        delete m;
        EXPECT_FALSE(manager.holds(m));
    }
    globalRegisterManager->deleteThis();
}

TEST(MovingObjects, LeaveTheirTreeBeforeTheyGo)
{
    createRegisterManager();
    viObjectManager* manager = createObjectManager(-1000, -1000, -1000, 1000, 1000, 1000);
    {
        worldtest::AssertCapture asserts;
        auto* m = new Mover(0x20);
        ASSERT_NE(m->getNode(), nullptr);
        viObjectStorage* storage = manager->storageByMask(0x20);
        ASSERT_NE(storage, nullptr);
        EXPECT_EQ(storage->GetCount(), 1);
        delete m;
        EXPECT_EQ(storage->GetCount(), 0);
        EXPECT_TRUE(worldtest::AssertCapture::reports().empty());
    }
    manager->deleteThis();
    globalRegisterManager->deleteThis();
}

TEST_F(DamageStateTest, ASavedStateForAnObjectThatIsGoneIsSkipped)
{
    std::unique_ptr<lDynObjectManager, void (*)(lDynObjectManager*)> dyn(createDynObjectManager(),
                                                                         [](lDynObjectManager* m) { m->deleteThis(); });
    auto* gone = new lLandObject;
    gone->init(getShapeByName("house.cmd"), Position(), 1, 0);
    auto* kept = new lLandObject;
    kept->init(getShapeByName("house.cmd"), Position(), 1, 0);
    gone->damage(10);
    kept->damage(20);
    {
        Stored s(path(), Persistor::Create);
        dyn->serialize(*s);
        s.close();
    }
    delete gone;
    kept->restore();
    auto* impl = dynamic_cast<lDynObjectManagerImpl*>(dyn.get());
    EXPECT_EQ(impl->count(), 0u);
    {
        Stored s(path(), Persistor::Read);
        Brastel::Common::FactoryManager* registry = nullptr;
        getRegistry(&registry);
        s.persistor()->setFactory(registry);
        registry->Release();
        dyn->serialize(*s);
    }
    EXPECT_TRUE(out.printed("no land object 1 for its saved damage state"));
    EXPECT_EQ(impl->count(), 1u);
    EXPECT_TRUE(impl->holds(kept));
    EXPECT_EQ(kept->getLife(), 80);
}
