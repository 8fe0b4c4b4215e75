// The renderer module's kind table, default type managers and built-in resources, by name.
#include "HeadlessRenderer.h"

#include "Pendrel/Include/Fonts/DXFont.h"
#include "Pendrel/Include/Materials/DXZWriterMaterial.h"
#include "Pendrel/Include/Renderer/GraphicsResources.h"
#include "Pendrel/Include/Resourcer/DefResourceManager.h"
#include "Pendrel/Include/Textures/DXDefTextureManager.h"
#include "Pendrel/Include/Textures/TextureKinds.h"
#include "Pendrel/Source/Modeler/ModelManager.h"

#include <memory>
#include <set>
#include <string>
#include <utility>

using namespace Graphics;

namespace
{
// One row of the kind table: the resource type, the kind name it is created by, the class name the
// made resource must report, and whether the kind is still registered after the module detaches.
struct KindCase
{
    int type;
    const char* name;
    const char* className;
    // True for rows that expectedKinds(true) keeps, that is, kinds still listed by the resource
    // manager after DLL_PROCESS_DETACH.
    bool staysAfterDetach;
};

// Every kind the module registers: the short names of data files first, then the class names.
const KindCase kindCases[] = {
    {resourceTexture, "Standart", "DXDefTexture", false},
    {resourceTexture, "FontTexture", "DXFontTexture", false},
    {resourceTexture, "reference", "reference", false},
    {resourceGeometry, "Standart", "DXMesh", false},
    {resourceGeometry, "MeshBlock", "DXMeshBlock", true},
    {resourceMaterial, "Standart", "DXDefMaterial_Shad", false},
    {resourceMaterial, "Flat", "DXFlatMaterial", false},
    {resourceEffect, "Light", "DXLight", false},
    {resourceEffect, "Fog", "DXFog", false},
    {resourceEffect, "Sun", "Sun", true},
    {resourceEffect, "ProjLight", "DXProjLight", false},
    {resourceEffect, "OmniLight", "DXOmniLight", true}, // the headless device has shaders 1.1
    {resourceFont, "Standart", "DXFont", false},
    {resourceFont, "Unicode", "DXUnicodeFont", true},
    {resourceTexture, "Procedural", "DXProceduralTexture", true},
    {resourceTexture, "ZBuffer", "DXSurface", true},
    {resourceTexture, "ZTexture", "DXProceduralTexture", true},
    {resourceMaterial, "Cockpit", "Cockpit", false},
    {resourceMaterial, "Trees", "Trees", true},
    {resourceMaterial, "TreesUniform", "Trees", true},
    {resourceGeometry, "MultiTextureGE", "DXMultiTextureMeshGE", false},
    {resourceMaterial, "cable", "DXFadeOutMaterial", false},
    {resourceEffect, "clip plane", "DXClipPlane", false},
    {resourceMaterial, "MFD", "DX_MFDMaterial", false},
    {resourceMaterial, "FlatShadow", "FlatShadow", false},
    {resourceMaterial, "per pixel specular", "per pixel specular", false},
    {resourceMaterial, "holed standart", "holed standart", true},
    {resourceMaterial, "lighting standart", "lighting  standart", true},
    {resourceMaterial, "CanopyGlass", "CanopyGlass", true},
    {resourceMaterial, "HelmetGlass", "HelmetGlass", true},
    {resourceMaterial, "CanopyScratch", "CanopyScratch", true},
    {resourceMaterial, "MfdObject", "MfdObjectMaterial", true},
    {resourceMaterial, "IlsMaterial", "IlsMaterial", true},
    {resourceTexture, "DXAviTexture", "DXAviTexture", true},
    {resourceMaterial, "SpeedTree", "SpeedTreeMat", true},
    {resourceMaterial, "SpeedForest", "SpeedForestMat", true},
    {resourceTexture, "DXDefTexture", "DXDefTexture", true},
    {resourceTexture, "DXFontTexture", "DXFontTexture", true},
    {resourceGeometry, "DXMesh", "DXMesh", true},
    {resourceGeometry, "DXFixedMesh", "DXFixedMesh", true},
    {resourceGeometry, "DXFastMesh", "DXFastMesh", true},
    {resourceGeometry, "IlsGeometry", "IlsGeometry", true},
    {resourceGeometry, "DXMeshBlock", "DXMeshBlock", true},
    {resourceMaterial, "DXDefMaterial", "DXDefMaterial_Shad", true},
    {resourceMaterial, "DXDefMaterial_Shad", "DXDefMaterial_Shad", true},
    {resourceMaterial, "DXFlatMaterial", "DXFlatMaterial", true},
    {resourceEffect, "DXLight", "DXLight", true},
    {resourceEffect, "DXProjLight", "DXProjLight", true},
    {resourceEffect, "DXOmniLight", "DXOmniLight", true},
    {resourceFont, "DXFont", "DXFont", true},
    {resourceFont, "DXUnicodeFont", "DXUnicodeFont", true},
    {resourceGeometry, "DXMultiTextureMeshGE", "DXMultiTextureMeshGE", true},
    {resourceMaterial, "DXFadeOutMaterial", "DXFadeOutMaterial", true},
    {resourceEffect, "DXClipPlane", "DXClipPlane", true},
};

// The five types whose type managers detach must clear. They are listed here because
// registeredKinds walks every type index up to resourceTypeCount, not just these.
const int kindTypes[] = {resourceTexture, resourceMaterial, resourceGeometry, resourceFont, resourceEffect};

using KindSet = std::set<std::pair<int, std::string>>;

// Collects every (type, kind name) pair the resource manager reports, for each type index from 0
// to resourceTypeCount - 1. As a set, it can be compared with the table without regard to
// registration order.
KindSet registeredKinds()
{
    KindSet out;
    for (int type = 0; type < resourceTypeCount; ++type)
        for (int i = 0; i < resourcer->getKindCount(type); ++i) out.emplace(type, resourcer->getKindName(type, i));
    return out;
}

// Builds the expected pairs from kindCases: all rows when afterDetach is false, only
// staysAfterDetach rows when true. For example, material "Flat" is dropped after detach while
// "DXFlatMaterial" is kept.
KindSet expectedKinds(bool afterDetach)
{
    KindSet out;
    for (const KindCase& c : kindCases)
        if (!afterDetach || c.staysAfterDetach) out.emplace(c.type, c.name);
    return out;
}

// The tests rely on the fixture leaving the module attached with a renderer, so the full table is
// registered when each test begins.
class GraphicsResourcesTest : public rendertest::HeadlessRenderer
{
};

TEST_F(GraphicsResourcesTest, EveryKindMakesItsClassOfItsType)
{
    // Comparing the whole set first makes an extra or missing kind fail on its own, before any
    // resource is created.
    EXPECT_EQ(registeredKinds(), expectedKinds(false));
    for (const KindCase& c : kindCases)
    {
        SCOPED_TRACE(std::to_string(c.type) + " " + c.name);
        // The made resource belongs to the test, so unique_ptr deletes it at the end of each
        // iteration.
        std::unique_ptr<Resource> made(resourcer->createResource(c.type, c.name));
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(made->GetClassName(), c.className);
        EXPECT_EQ(made->GetType(), c.type);
        // Creating by kind neither registers nor names the resource; only the name-based calls
        // below do that.
        EXPECT_FALSE(made->IsRegistered());
        EXPECT_TRUE(made->GetName().empty());
    }
    // Kind names are the type's own: a material kind does not make a geometry.
    EXPECT_EQ(resourcer->createResource(resourceGeometry, "Flat"), nullptr);
    // "DXMesh" is registered only as a geometry kind, so asking for it as a material also fails.
    EXPECT_EQ(resourcer->createResource(resourceMaterial, "DXMesh"), nullptr);
}

// Checks the resources that exist right after attach, and the geometry and font managers that turn
// unknown names into new registered resources.
TEST_F(GraphicsResourcesTest, BuiltInResourcesAndTypeManagersServeNames)
{
    struct Builtin
    {
        int type;
        const char* name;
        const char* className;
    } builtins[] = {
        {resourceTexture, "FogMap", "FogMeltTexture"},
        {resourceTexture, "FogMap2", "FogMeltTexture2"},
        {resourceTexture, "RenormMap", "DXCubeTexture"},
        {resourceTexture, "PhongSpecular16", "PhongLookup"},
        {resourceTexture, "PixFogRenorm", "PixFogLookupCube"},
        {resourceMaterial, "zwriter", "ZWriter"},
    };
    for (const Builtin& b : builtins)
    {
        SCOPED_TRACE(b.name);
        // hasResource comes before getResource so the name must already exist. A type manager
        // making it on demand would not pass this check.
        ASSERT_TRUE(resourcer->hasResource(b.type, b.name));
        Resource* r = resourcer->getResource(b.type, b.name);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->GetClassName(), b.className);
        EXPECT_TRUE(r->IsRegistered());
    }
    // The zwriter material is the very object the module keeps in globalZWriterMaterial.
    EXPECT_EQ(resourcer->getResource(resourceMaterial, "zwriter"), globalZWriterMaterial);

    // The default managers make unknown names of their type from the kind "Standart" and register
    // them, so that the next request finds the same resource.
    ASSERT_NE(globalGeometryManager, nullptr);
    ASSERT_NE(globalFontManager, nullptr);
    // The module installs its own manager objects as the type managers for geometry and fonts.
    EXPECT_EQ(resourcer->getTypeManager(resourceGeometry), globalGeometryManager);
    EXPECT_EQ(resourcer->getTypeManager(resourceFont), globalFontManager);
    struct ByName
    {
        int type;
        const char* name;
        const char* className;
    } byName[] = {
        {resourceGeometry, "box.x", "DXMesh"},
        {resourceFont, "Arial 12", "DXFont"},
    };
    for (const ByName& n : byName)
    {
        SCOPED_TRACE(n.name);
        // The first request for an unknown name creates the resource and registers it.
        Resource* first = resourcer->getResource(n.type, n.name);
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->GetClassName(), n.className);
        EXPECT_EQ(first->GetType(), n.type);
        EXPECT_TRUE(resourcer->hasResource(n.type, n.name));
        // The second request returns the same pointer, so no second resource is made.
        EXPECT_EQ(resourcer->getResource(n.type, n.name), first);
    }
    // The number after the face name becomes the font size: "Arial 12" gives 12.
    EXPECT_EQ(dynamic_cast<DXFont*>(resourcer->getResource(resourceFont, "Arial 12"))->GetSize(), 12.0f);
}

TEST_F(GraphicsResourcesTest, DetachRemovesTheShortKindsTheManagersAndTheRenderer)
{
    // Calls the module entry directly, as the loader would, with null module handle and reserved
    // arguments.
    graphicsModuleEntry(nullptr, DLL_PROCESS_DETACH, nullptr);
    EXPECT_EQ(renderer, nullptr);
    // Only rows marked staysAfterDetach remain. Some short names, such as "Sun" and "Unicode", are
    // among them.
    EXPECT_EQ(registeredKinds(), expectedKinds(true));
    // The streamed type identifies which of the five types still has a manager.
    for (int type : kindTypes) EXPECT_EQ(resourcer->getTypeManager(type), nullptr) << type;
    EXPECT_EQ(globalGeometryManager, nullptr);
    EXPECT_EQ(globalFontManager, nullptr);
    EXPECT_EQ(globalZWriterMaterial, nullptr);
    // The resource manager keeps the built-in resources.
    EXPECT_TRUE(resourcer->hasResource(resourceMaterial, "zwriter"));
    // Detach leaves the built-in resources registered even though the module globals are cleared.
    EXPECT_TRUE(resourcer->hasResource(resourceTexture, "RenormMap"));

    // A kind that stays still makes its class without a renderer.
    std::unique_ptr<Resource> kept(resourcer->createResource(resourceMaterial, "DXDefMaterial"));
    ASSERT_NE(kept, nullptr);
    // The kept name "DXDefMaterial" still makes a DXDefMaterial_Shad, with renderer null.
    EXPECT_EQ(kept->GetClassName(), "DXDefMaterial_Shad");

    // Attaching again registers the whole table once more.
    ASSERT_EQ(graphicsModuleEntry(nullptr, DLL_PROCESS_ATTACH, nullptr), 1);
    EXPECT_EQ(registeredKinds(), expectedKinds(false));
    // While already attached, a further attach returns 0.
    EXPECT_EQ(graphicsModuleEntry(nullptr, DLL_PROCESS_ATTACH, nullptr), 0) << "a second attach is refused";
}

// Managers installed before attach are neither replaced by attach nor removed by detach. Only the
// texture type, which had none, gets the module's manager.
TEST_F(GraphicsResourcesTest, EarlierTypeManagersAreKept)
{
    graphicsModuleEntry(nullptr, DLL_PROCESS_DETACH, nullptr);
    DefResourceManager geometries("DXFastMesh");
    DefResourceManager fonts("Unicode");
    resourcer->setTypeManager(resourceGeometry, &geometries);
    resourcer->setTypeManager(resourceFont, &fonts);

    ASSERT_EQ(graphicsModuleEntry(nullptr, DLL_PROCESS_ATTACH, nullptr), 1);
    EXPECT_EQ(resourcer->getTypeManager(resourceGeometry), &geometries);
    EXPECT_EQ(resourcer->getTypeManager(resourceFont), &fonts);
    // The module made no geometry or font manager, so its globals stay null.
    EXPECT_EQ(globalGeometryManager, nullptr);
    EXPECT_EQ(globalFontManager, nullptr);
    ASSERT_NE(globalTextureManager, nullptr) << "type 1 had none";
    // Compared through the base type that getTypeManager returns.
    EXPECT_EQ(resourcer->getTypeManager(resourceTexture), static_cast<TypedResourceManager*>(globalTextureManager));

    graphicsModuleEntry(nullptr, DLL_PROCESS_DETACH, nullptr);
    EXPECT_EQ(resourcer->getTypeManager(resourceGeometry), &geometries);
    EXPECT_EQ(resourcer->getTypeManager(resourceFont), &fonts);
    // Detach removes only the manager the module installed itself.
    EXPECT_EQ(resourcer->getTypeManager(resourceTexture), nullptr);
    resourcer->setTypeManager(resourceGeometry, nullptr);
    resourcer->setTypeManager(resourceFont, nullptr);
}
// The tool's start-up order with the model library: the resource manager is initialised by the
// test.
class ListenerStartTest : public textest::ModuleTest
{
protected:
    // Finalizes the resource manager that the base set up, so each test starts it itself, then
    // registers the model library.
    void SetUp() override
    {
        ModuleTest::SetUp();
        resources.manager.finalize();
        registerModelLibrary();
    }
    // Finalizes again in case the test left the manager started, then undoes SetUp in reverse
    // order.
    void TearDown() override
    {
        resources.manager.finalize();
        unregisterModelLibrary();
        ModuleTest::TearDown();
    }
    // Counts occurrences of line in the captured print output. Each search restarts one past the
    // last hit, so overlaps count: "aa" in "aaa" gives 2.
    static int printedCount(const std::string& line)
    {
        int n = 0;
        for (size_t at = restest::PrintCapture::text().find(line); at != std::string::npos;
             at = restest::PrintCapture::text().find(line, at + 1))
            ++n;
        return n;
    }
};

// A type manager of a type nothing else serves that refuses its first start.
class RefusesFirstStart : public DefResourceManager
{
public:
    RefusesFirstStart() : DefResourceManager("none") {}
    // std::exchange returns the old first_ (true) and stores false, so the first call returns
    // false and every later call returns true.
    bool initialize() override { return !std::exchange(first_, false); }

private:
    bool first_ = true;
};

// The first initialize fails on the refusing manager and the retry succeeds. The
// missing-descriptions message printed once shows the model manager handled the configuration
// once, not once per attempt.
TEST_F(ListenerStartTest, AStartRetriedAfterAFailureLeavesTheRealManagersListeningOnce)
{
    RefusesFirstStart refusing;
    // Installed under resourceDataSource. It is removed at the end because it lives on the stack.
    resources.manager.setTypeManager(resourceDataSource, &refusing);
    EXPECT_FALSE(resources.manager.initialize());
    ASSERT_TRUE(resources.manager.initialize());
    ASSERT_TRUE(start("ModelPaths = { \"models/\" };\nModelDescriptions = \"missing.cfg\";\n"));
    EXPECT_EQ(printedCount("ModelManager: can't read model descriptions missing.cfg"), 1);
    // The configured path follows an empty first entry.
    EXPECT_EQ(globalModelManager->GetModelPaths(), (std::vector<std::string>{"", "models/"}));
    resources.manager.setTypeManager(resourceDataSource, nullptr);
}

// Counts the renderer's initialise events that reach a manager.
template <class Manager>
class CountingStarts : public Manager
{
public:
    CountingStarts() : Manager("Standart") {}
    // Passes the event on to the real manager before counting it.
    void OnInitialize(ConfigParser* configuration) override
    {
        Manager::OnInitialize(configuration);
        ++heard;
    }
    int heard = 0;
};

TEST_F(ListenerStartTest, AManagerStartedTwiceHearsTheRendererOnce)
{
    // Generic lambda so the same sequence runs on both manager types. Initializing twice must
    // still subscribe once; a finalized manager must hear nothing; initializing again must resume
    // hearing.
    const auto check = [this](auto& manager) {
        EXPECT_TRUE(manager.initialize());
        EXPECT_TRUE(manager.initialize());
        ASSERT_TRUE(start());
        EXPECT_EQ(manager.heard, 1);
        // Releases the renderer made by start() before the next start() makes another.
        renderer->Release();

        manager.finalize();
        ASSERT_TRUE(start());
        EXPECT_EQ(manager.heard, 1) << "a stopped manager hears nothing";
        renderer->Release();

        EXPECT_TRUE(manager.initialize());
        ASSERT_TRUE(start());
        EXPECT_EQ(manager.heard, 2);
        renderer->Release();
        // Leaves the manager stopped before it goes out of scope.
        manager.finalize();
    };
    {
        SCOPED_TRACE("model manager");
        CountingStarts<ModelManager> models;
        check(models);
    }
    {
        SCOPED_TRACE("texture manager");
        CountingStarts<DXDefTextureManager> textures;
        check(textures);
    }
}
} // namespace
