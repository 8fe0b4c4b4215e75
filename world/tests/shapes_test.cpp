// The object-type database and the text shape tables: keywords, parsing, indices, lookups,
// settings and defaults, model loading.
#include "Pendrel/Source/Modeler/CMD_Node.h"
#include "ShapeTableSupport.h"
#include "WorldTestSupport.h"
#include "world/Source/LandObjects/ShapeKeywords.h"
#include "world/Source/LandObjects/ShapeTables.h"
#include "common/include/RingBuffer.h"

#include <gtest/gtest.h>

#include <list>
#include <string>
#include <utility>
#include <vector>

using worldtest::OutputCapture;
using worldtest::ShapeTableFolder;

// Table-kind keywords match without regard to case and give back their stored spelling; ShipTable
// is 1, StructureTable is 8 and ForestTable is 13. A number past the last kind, such as 14, gives
// null.
TEST(ShapeKeywords, LookupsIgnoreCaseAndFallBack)
{
    ASSERT_NE(findTableKind("shiptable"), nullptr);
    EXPECT_EQ(findTableKind("SHIPTABLE")->value, 1);
    EXPECT_STREQ(findTableKind("sam_and_aagtable")->keyword, "SAM_AND_AAGTable");
    EXPECT_EQ(findTableKind("ForestTable")->value, 13);
    EXPECT_EQ(findTableKind("Table14"), nullptr);
    EXPECT_STREQ(tableKindKeyword(8), "StructureTable");
    EXPECT_EQ(tableKindKeyword(14), nullptr);

    struct Case
    {
        const char* word;
        int32_t positioning;
        int32_t destruction;
    };
    // An empty or unknown word falls back to positioning 4 and destruction 0. ONLYHEIGHT is not
    // the stored keyword, so it also gets the fallback, while the other spellings match in any
    // case.
    const Case cases[] = {{"", 4, 0},           {"no", 4, 0},         {"OnlyHeigth", 2, 0}, {"bynormal", 1, 0},
                          {"BY_XZ", 3, 0},      {"add_heigth", 5, 0}, {"FallDown", 4, 1},   {"incline", 4, 2},
                          {"ONLYHEIGHT", 4, 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(positioningValue(c.word), c.positioning);
        EXPECT_EQ(destructionValue(c.word), c.destruction);
    }
    // Only ASCII letters are raised: the byte 0xE0, above 0x7F, is left as it is.
    std::string s = "ab\xE0z";
    toUpperInPlace(s);
    EXPECT_EQ(s, "AB\xE0Z");
}

TEST(ShapeTableFiles, ListAndStamp)
{
    ShapeTableFolder t;
    t.write("Ships.SHT", "");
    t.write("a.sht", "");
    t.write("notes.txt", "");
    ShapeTableFileList files;
    // Only files ending in sht are listed, matched in any case. Keys are lowercased names held in
    // sorted order, the path joins the folder with a backslash, and the time comes from the file
    // system.
    listShapeTableFiles(t.folder(), "sht", files);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files.begin()->first, "a.sht");
    EXPECT_EQ(files["ships.sht"].path, t.folder() + "\\ships.sht");
    EXPECT_NE(files["ships.sht"].time.dwHighDateTime, 0u);

    ShapeTableFileList none;
    // A folder that does not exist leaves the list empty rather than failing.
    listShapeTableFiles(t.folder() + "/missing", "sht", none);
    EXPECT_TRUE(none.empty());

    // Each half sums on its own and wraps without carrying into the other.
    ShapeTableFileList made;
    // Low halves: 0xFFFFFFF0 + 0x20 = 0x1_00000010, which keeps 0x10. High halves: 1 + 2 = 3 with
    // no carry. A zero time adds nothing, so erasing c leaves the stamp unchanged, and an empty
    // list gives the default stamp.
    made["a"].time = FILETIME{0xFFFFFFF0u, 1};
    made["b"].time = FILETIME{0x20u, 2};
    made["c"].time = FILETIME{0, 0};
    const ShapeTableStamp s = shapeTableStamp(made);
    EXPECT_EQ(s.low, 0x10u);
    EXPECT_EQ(s.high, 3u);
    made.erase("c");
    EXPECT_EQ(shapeTableStamp(made), s);
    EXPECT_EQ(shapeTableStamp(ShapeTableFileList{}), ShapeTableStamp{});
}

namespace
{
// Lists the folder's .sht files and parses them, naming shadows.sht as the shadow table. The
// shadow map is thrown away, and parseShapeTables' result is returned.
bool parseFolder(ShapeTableFolder& t, TableMap& tables, std::string& errors, std::string& duplicates,
                 std::string& skipped)
{
    ShapeTableFileList files;
    listShapeTableFiles(t.folder(), "sht", files);
    ShadowMap shadows;
    return parseShapeTables(files, "shadows.sht", shadows, tables, errors, duplicates, skipped);
}
} // namespace

TEST(ShapeTableParser, ItemsDefaultsAndLists)
{
    ShapeTableFolder t;
    // The default entry gives life, vis and load to every item that lacks them. Item c has neither
    // file nor name, and it does not reach the block, which holds two items.
    t.write("objects.sht", "StructureTable\n{\n"
                           "    default { life = 100; vis = 2.5; load = {1}; }\n"
                           "    a { file = \"house.cmd\"; }\n"
                           "    b { file = \"tower.cmd\"; name = \"Tower\"; life = 7; load = {0, 1, 1};\n"
                           "        fire = {3, 4}; desrt = \"self\"; shadow = \"sh\"; expMass = 1.5;\n"
                           "        username = \"\xC4\xEE\xEC\"; index = 9; collidable = 0; blockable = 0;\n"
                           "        drawonmap = 1; classname = \"Bld\"; positioning = \"bynormal\";\n"
                           "        DestructAnimation = \"incline\"; }\n"
                           "    c { life = 5; }\n"
                           "}\n");
    // The malformed shadows.sht does not fail the parse and is not listed as skipped.
    t.write("shadows.sht", "this is { not a shape table\n");
    OutputCapture out;
    TableMap tables;
    std::string errors, duplicates, skipped;
    ASSERT_TRUE(parseFolder(t, tables, errors, duplicates, skipped)) << errors;
    EXPECT_TRUE(skipped.empty());
    const ShapeBlock& block = tables["StructureTable"];
    ASSERT_EQ(block.size(), 2u);

    // Items are keyed by their uppercased name; a has no name, so it takes its uppercased file.
    const ShapeDescription& a = block.at("HOUSE.CMD");
    EXPECT_EQ(a.name, "HOUSE.CMD");
    EXPECT_EQ(a.file, "HOUSE.CMD");
    EXPECT_EQ(a.life, 100);
    EXPECT_EQ(a.vis, 2.5f);
    // load = {1} sets only the first flag. An item without an index gets -1; collidable and
    // blockable default to true and drawonmap to false.
    EXPECT_TRUE(a.loadFirst);
    EXPECT_FALSE(a.loadSecond);
    EXPECT_EQ(a.index, -1);
    EXPECT_TRUE(a.collidable);
    EXPECT_TRUE(a.blockable);
    EXPECT_FALSE(a.drawonmap);

    const ShapeDescription& b = block.at("TOWER");
    EXPECT_EQ(b.file, "TOWER.CMD");
    EXPECT_EQ(b.life, 7);
    // The first load entry sets loadFirst and the second sets loadSecond; fire works the same way.
    EXPECT_FALSE(b.loadFirst);
    EXPECT_TRUE(b.loadSecond);
    EXPECT_EQ(b.fireFirst, 3);
    EXPECT_EQ(b.fireSecond, 4);
    // desrt and shadow are uppercased. username, classname, positioning and DestructAnimation keep
    // the text as written.
    EXPECT_EQ(b.desrt, "SELF");
    EXPECT_EQ(b.shadow, "SH");
    EXPECT_EQ(b.expMass, 1.5f);
    EXPECT_EQ(b.username, "\xC4\xEE\xEC");
    EXPECT_EQ(b.index, 9);
    EXPECT_FALSE(b.collidable);
    EXPECT_FALSE(b.blockable);
    EXPECT_TRUE(b.drawonmap);
    EXPECT_EQ(b.classname, "Bld");
    EXPECT_EQ(b.positioning, "bynormal");
    EXPECT_EQ(b.destructAnimation, "incline");
}

TEST(ShapeTableParser, DuplicateNamesFailWithAMessageBox)
{
    struct Case
    {
        const char* name;
        const char* first;
        const char* second;
    };
    // Names are compared after uppercasing, so boat and BOAT in one block clash, and so does the
    // same item in the same kind of block in another file. Either way the parse fails, the name is
    // recorded, a message box is shown and only the first declaration stays.
    const Case cases[] = {
        {"names differing in case, one block", "ShipTable\n{\n a { file = \"boat\"; }\n b { file = \"BOAT\"; }\n}\n",
         nullptr},
        {"the same block in a second file", "ShipTable\n{\n a { file = \"boat\"; }\n}\n",
         "ShipTable\n{\n a { file = \"boat\"; life = 3; }\n}\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ShapeTableFolder t;
        t.write("a.sht", c.first);
        if (c.second) t.write("b.sht", c.second);
        OutputCapture out;
        TableMap tables;
        std::string errors, duplicates, skipped;
        EXPECT_FALSE(parseFolder(t, tables, errors, duplicates, skipped));
        EXPECT_EQ(duplicates, "BOAT");
        EXPECT_EQ(errors, "BOAT already declared in shapes.txt\n");
        EXPECT_EQ(OutputCapture::boxes(), "EROOR SHAPES: BOAT\n");
        EXPECT_EQ(tables["ShipTable"].size(), 1u);
    }
}

TEST(ShapeTableParser, ATableThatFailsIsReportedByNameAndSkipped)
{
    ShapeTableFolder t;
    t.write("a.sht", "ShipTable\n{\n a { file = \"boat\"; }\n}\n");
    // b.sht lacks a semicolon. That file alone is skipped and reported by its full path, and the
    // parse as a whole still succeeds with the shapes of a.sht and c.sht.
    t.write("b.sht", "ShipTable\n{\n a { file = \"x\" }\n}\n");
    t.write("c.sht", "TreesTable\n{\n a { file = \"oak\"; }\n}\n");
    OutputCapture out;
    TableMap tables;
    std::string errors, duplicates, skipped;
    EXPECT_TRUE(parseFolder(t, tables, errors, duplicates, skipped));
    EXPECT_EQ(skipped, t.folder() + "\\b.sht\n");
    EXPECT_TRUE(out.printed("Parse error File \"" + t.folder() + "\\b.sht\"\n"));
    EXPECT_EQ(tables["ShipTable"].size(), 1u);
    EXPECT_EQ(tables["TreesTable"].size(), 1u);
}

TEST(ShapeTableParser, AValueOfTheWrongTypeFailsTheParse)
{
    ShapeTableFolder t;
    // A string where life needs a number fails the whole parse with a bare parse error, unlike the
    // syntax error above, which only skipped its file.
    t.write("a.sht", "ShipTable\n{\n a { file = \"boat\"; life = \"many\"; }\n}\n");
    OutputCapture out;
    TableMap tables;
    std::string errors, duplicates, skipped;
    EXPECT_FALSE(parseFolder(t, tables, errors, duplicates, skipped));
    EXPECT_EQ(errors, "parse error\n");
}

// A keeps its explicit index 3, and the others number on from it in name order: B is 4 and C is 5.
// The ship block has no explicit index and starts at 1, giving X 1 and Y 2. Zero, negative and
// empty slots, and tables with no such entry, give null.
TEST(ShapeDatabase, IndicesAreAssignedInNameOrder)
{
    ShapeTableFolder t;
    t.write("a.sht", "StructureTable\n{\n"
                     " c { file = \"c\"; }\n"
                     " b { file = \"b\"; }\n"
                     " a { file = \"a\"; index = 3; }\n"
                     "}\n"
                     "ShipTable\n{\n"
                     " y { file = \"y\"; }\n"
                     " x { file = \"x\"; }\n"
                     "}\n");
    OutputCapture out;
    ASSERT_TRUE(t.load()) << OutputCapture::text();
    lTypeObjectManager& db = t.db();
    EXPECT_STREQ(db.typeName(8, 3), "A");
    EXPECT_STREQ(db.typeName(8, 4), "B");
    EXPECT_STREQ(db.typeName(8, 5), "C");
    EXPECT_EQ(db.getShape(8, 0), nullptr);
    EXPECT_EQ(db.getShape(8, 1), nullptr);
    EXPECT_EQ(db.getShape(8, 6), nullptr);
    EXPECT_STREQ(db.typeName(1, 1), "X");
    EXPECT_STREQ(db.typeName(1, 2), "Y");
    EXPECT_EQ(db.getShape(1, 0), nullptr);
    EXPECT_EQ(db.getShape(1, -1), nullptr);
    EXPECT_EQ(db.getShape(2, 1), nullptr);
    // The load prints this fixed byte sequence, matched here only as bytes.
    EXPECT_TRUE(out.printed("\xC0\xED\xE0\xEB\xE8\xE7"));
}

TEST(ShapeDatabase, BlocksOfOneKindNamedInOtherCaseKeepEveryShape)
{
    ShapeTableFolder t;
    // ShipTable and shiptable are the same kind, so both blocks share one numbering. The names
    // differ, so nothing is reported as already declared.
    t.write("a.sht", "ShipTable\n{\n a { file = \"a\"; }\n b { file = \"b\"; }\n c { file = \"c\"; index = 7; }\n}\n");
    t.write("b.sht", "shiptable\n{\n d { file = \"d\"; }\n e { file = \"e\"; }\n}\n");
    OutputCapture out;
    ASSERT_TRUE(t.load()) << OutputCapture::text();
    lTypeObjectManager& db = t.db();
    // The second block numbers on past the first one's highest index.
    EXPECT_STREQ(db.typeName(1, 7), "C");
    EXPECT_STREQ(db.typeName(1, 8), "A");
    EXPECT_STREQ(db.typeName(1, 9), "B");
    EXPECT_STREQ(db.typeName(1, 10), "D");
    EXPECT_STREQ(db.typeName(1, 11), "E");
    EXPECT_FALSE(out.printed("already declared"));
    // findShape ignores case: a lowercase name finds the uppercased shape.
    for (const char* n : {"a", "b", "c", "d", "e"}) EXPECT_NE(db.findShape(n), nullptr) << n;
}

TEST(ShapeDatabase, DestroyedStagesAndTheirErrors)
{
    struct Case
    {
        const char* name;
        const char* table;
        bool loads;
        const char* message;
    };
    // desrt naming a shape in the same table resolves to it. An unknown name, or a block whose
    // keyword is not a table kind, fails the load with the message shown.
    const Case cases[] = {
        {"named stage", "StructureTable\n{\n a { file = \"a\"; desrt = \"b\"; }\n b { file = \"b\"; index = 5; }\n}\n",
         true, nullptr},
        {"unknown stage", "StructureTable\n{\n a { file = \"a\"; desrt = \"zz\"; }\n}\n", false,
         "Destroyed Object ZZ not found in table StructureTable\n"},
        {"unknown table", "Buildings\n{\n a { file = \"a\"; }\n}\n", false, "Table Buildings not standart\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ShapeTableFolder t;
        t.write("a.sht", c.table);
        OutputCapture out;
        EXPECT_EQ(t.load(), c.loads);
        if (c.message)
        {
            EXPECT_TRUE(out.printed(c.message)) << OutputCapture::text();
        }
    }

    ShapeTableFolder t;
    t.write("a.sht", "StructureTable\n{\n a { file = \"a\"; desrt = \"b\"; }\n b { file = \"b\"; index = 5; }\n"
                     " s { file = \"s\"; desrt = \"SELF\"; }\n n { file = \"n\"; }\n}\n");
    OutputCapture out;
    ASSERT_TRUE(t.load());
    wShape* a = t.db().findShape("A");
    wShape* b = t.db().findShape("B");
    wShape* s = t.db().findShape("S");
    ASSERT_TRUE(a && b && s);
    // a's destroyed stage is b at its explicit index 5. SELF points a shape at itself, and a shape
    // without desrt has -1 and null.
    EXPECT_EQ(a->destroyedIndex, 5);
    EXPECT_EQ(a->destroyedShape, b);
    EXPECT_EQ(s->destroyedIndex, s->index);
    EXPECT_EQ(s->destroyedShape, s);
    EXPECT_EQ(t.db().findShape("N")->destroyedIndex, -1);
    EXPECT_EQ(t.db().findShape("N")->destroyedShape, nullptr);
    EXPECT_EQ(t.db().destroyedIndex(8, a->index), 5);
    // Looking up the destroyed index of an empty slot, here 99, gives -1.
    EXPECT_EQ(t.db().destroyedIndex(8, 99), -1);
}

TEST(ShapeDatabase, AnyIndexLoadsWithoutATableOfItsSize)
{
    // Indices near the top of the int32 range: a table sized by its highest index would take
    // gigabytes (and fail under the sanitizer), so this passes only with sparse tables.
    ShapeTableFolder t;
    // top sits at INT32_MAX, and big's destroyed stage is top. far starts the structure block at
    // 1000001, so next gets 1000002.
    t.write("a.sht", "ShipTable\n{\n"
                     " top { file = \"top\"; index = 2147483647; }\n"
                     " big { file = \"big\"; index = 2000000000; desrt = \"top\"; }\n"
                     " low { file = \"low\"; index = 1; }\n"
                     " zz { file = \"zz\"; }\n"
                     "}\n"
                     "StructureTable\n{\n"
                     " far { file = \"far\"; index = 1000001; }\n"
                     " next { file = \"next\"; }\n"
                     "}\n");
    OutputCapture out;
    ASSERT_TRUE(t.load()) << OutputCapture::text();
    lTypeObjectManager& db = t.db();
    EXPECT_STREQ(db.typeName(1, 2147483647), "TOP");
    EXPECT_STREQ(db.typeName(1, 2000000000), "BIG");
    EXPECT_STREQ(db.typeName(1, 1), "LOW");
    // Slots between taken indices, such as 2 and 2000000001, stay empty.
    EXPECT_EQ(db.getShape(1, 2000000001), nullptr);
    EXPECT_EQ(db.getShape(1, 2), nullptr);
    EXPECT_EQ(db.destroyedIndex(1, 2000000000), 2147483647);
    EXPECT_EQ(db.findShape("BIG")->destroyedShape, db.findShape("TOP"));
    // After the largest index no number is left for a record without one: it alone is left out.
    EXPECT_EQ(db.findShape("ZZ"), nullptr);
    EXPECT_TRUE(out.printed("Object ZZ has no free id left in table ShipTable\n")) << OutputCapture::text();
    EXPECT_STREQ(db.typeName(8, 1000001), "FAR");
    EXPECT_STREQ(db.typeName(8, 1000002), "NEXT");
}

TEST(ShapeDatabase, ADuplicateIndexDropsTheLaterRecord)
{
    ShapeTableFolder t;
    // Both records claim index 2 in TreesTable, kind 12. The first, a, keeps the slot; b is
    // reported and cannot be found by name either.
    t.write("a.sht", "TreesTable\n{\n a { file = \"a\"; index = 2; }\n b { file = \"b\"; index = 2; }\n}\n");
    OutputCapture out;
    EXPECT_TRUE(t.load());
    EXPECT_TRUE(out.printed("Object B with id=2 already declared in table TreesTable\n"));
    EXPECT_STREQ(t.db().typeName(12, 2), "A");
    EXPECT_EQ(t.db().findShape("B"), nullptr);
}

TEST(ShapeDatabase, SettingsDefaultsAndLookups)
{
    ShapeTableFolder t;
    // Four records: one sets every field, one has only a name, one has only a file, and one shares
    // full's user name.
    t.write("a.sht", "StructureTable\n{\n"
                     " full { file = \"tower.cmd\"; name = \"Tower\"; life = 7; vis = 3; load = {1, 1};\n"
                     "        fire = {3, 4}; expMass = 1.5; username = \"Watch\"; collidable = 0;\n"
                     "        blockable = 0; drawonmap = 1; classname = \"Bld\"; positioning = \"by_xz\";\n"
                     "        DestructAnimation = \"FALLDOWN\"; }\n"
                     " bare { name = \"ghost\"; }\n"
                     " plain { file = \"hut\"; }\n"
                     " twin { file = \"twin\"; username = \"Watch\"; }\n"
                     "}\n");
    OutputCapture out;
    ASSERT_TRUE(t.load());
    lTypeObjectManager& db = t.db();

    wShape* full = db.findShape("tower");
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(full->name, "TOWER");
    EXPECT_EQ(full->modelFile, "TOWER.CMD");
    EXPECT_EQ(full->life, 7);
    EXPECT_EQ(full->vis, 3.0f);
    EXPECT_TRUE(full->loadFirst && full->loadSecond);
    EXPECT_EQ(full->fireFirst, 3);
    EXPECT_EQ(full->fireSecond, 4);
    EXPECT_EQ(full->expMass, 1.5f);
    EXPECT_FALSE(full->collidable);
    EXPECT_FALSE(full->blockable);
    EXPECT_TRUE(full->drawonmap);
    EXPECT_EQ(full->username, "Watch");
    EXPECT_TRUE(full->hasUserName);
    EXPECT_EQ(full->classname, "Bld");
    // by_xz gives positioning 3 and FALLDOWN gives destruction mode 1, whatever their case; the
    // table is StructureTable, 8, and no model is loaded yet.
    EXPECT_EQ(full->positioning, 3);
    EXPECT_EQ(full->destructionMode, 1);
    EXPECT_EQ(full->table, 8);
    EXPECT_EQ(full->reserved, 0);
    EXPECT_EQ(full->model, nullptr);
    EXPECT_FALSE(full->modelLoaded);

    wShape* plain = db.findShape("HUT");
    ASSERT_NE(plain, nullptr);
    // The parser's defaults for a bare record: life -1, vis 0, collidable and blockable true,
    // positioning 4 and destroyedIndex -1. With no user name, userNameText gives null.
    EXPECT_EQ(plain->life, -1);
    EXPECT_EQ(plain->vis, 0.0f);
    EXPECT_TRUE(plain->collidable);
    EXPECT_TRUE(plain->blockable);
    EXPECT_FALSE(plain->drawonmap);
    EXPECT_EQ(plain->positioning, 4);
    EXPECT_EQ(plain->destructionMode, 0);
    EXPECT_EQ(plain->destroyedIndex, -1);
    EXPECT_FALSE(plain->hasUserName);
    EXPECT_EQ(plain->userNameText(), nullptr);

    // A shape without a model file is found by name, never by its index.
    wShape* ghost = db.findShape("Ghost");
    ASSERT_NE(ghost, nullptr);
    // Lookups by its table and index give what an empty slot gives: null, null, life 0 and valueB
    // -1.
    EXPECT_EQ(db.getShape(8, ghost->index), nullptr);
    EXPECT_EQ(db.typeName(8, ghost->index), nullptr);
    EXPECT_EQ(db.life(8, ghost->index), 0);
    EXPECT_EQ(db.valueB(8, ghost->index), -1);

    EXPECT_EQ(db.life(8, full->index), 7);
    // valueA gives the user name, or null when there is none. The global helpers getShapeByName
    // and getShapeAt reach the same shape, matching names in any case.
    EXPECT_STREQ(db.valueA(8, full->index), "Watch");
    EXPECT_EQ(db.valueA(8, plain->index), nullptr);
    EXPECT_EQ(db.valueB(8, full->index), 0);
    EXPECT_EQ(db.reserved(8, full->index), 0);
    EXPECT_EQ(db.findShape(nullptr), nullptr);
    EXPECT_EQ(getShapeByName("tOwEr"), full);
    EXPECT_EQ(getShapeAt(8, full->index), full);

    // The user name is compared exactly; the first in name order wins.
    EXPECT_EQ(db.scanShape("Watch"), full);
    EXPECT_EQ(db.scanShape("watch"), nullptr);
    // The null put in first is gone afterwards, so listShapes refills the list. It holds all four
    // shapes in name order: GHOST, HUT, TOWER, TWIN.
    std::list<wShape*> all;
    all.push_back(nullptr);
    db.listShapes(all);
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all.front()->name, "GHOST");
    EXPECT_EQ(all.back()->name, "TWIN");

    // A wShape built on its own has defaults that differ from a parsed record's: vis 1,
    // positioning 2, collidable false and destroyedIndex 0.
    wShape lone;
    EXPECT_EQ(lone.vis, 1.0f);
    EXPECT_EQ(lone.positioning, 2);
    EXPECT_TRUE(lone.blockable);
    EXPECT_FALSE(lone.collidable);
    EXPECT_EQ(lone.life, -1);
    EXPECT_EQ(lone.destroyedIndex, 0);
}

TEST(ShapeDatabase, ModelsLoadOnDemandWithTheTableSettings)
{
    ShapeTableFolder t;
    t.write("a.sht", "PlaneTable\n{\n p { file = \"plane.cmd\"; }\n}\n"
                     "TreesTable\n{\n oak { file = \"oak.cmd\"; }\n none { name = \"stump\"; }\n}\n");
    OutputCapture out;
    ASSERT_TRUE(t.load());

    // Records the material kind, parameter and colour overrides in force while the model loads,
    // then lets the fake model load as usual.
    struct Watch : worldtest::FakeModel
    {
        using FakeModel::FakeModel;
        void LoadToStep(int s) override
        {
            kind = Graphics::CMD_Node::GetMaterialKind();
            parameter = Graphics::CMD_Node::GetMaterialParameter();
            const Vector3* c = Graphics::CMD_Node::GetColorOverride(0);
            firstColour = c ? c->x : -1.0f;
            secondSet = Graphics::CMD_Node::GetColorOverride(1) != nullptr;
            FakeModel::LoadToStep(s);
        }
        std::string kind;
        float parameter = -1.0f;
        float firstColour = -1.0f;
        bool secondSet = true;
    };
    worldtest::FakeResourceManager resources;
    Watch plane(worldtest::box(0, 0, 0, 1, 1, 1), 1.0f), oak(worldtest::box(0, 0, 0, 1, 1, 1), 1.0f);
    // The fake resource manager hands out models by the uppercased file name and keeps a list of
    // requests.
    resources.models["PLANE.CMD"] = &plane;
    resources.models["OAK.CMD"] = &oak;

    wShape* p = t.db().findShape("plane.cmd");
    // Loading a PlaneTable model sets kind Standart, parameter 15 and a first colour override with
    // x = 0.5, and loads it to step 3. Afterwards the overrides are cleared and the parameter goes
    // back to 0.
    EXPECT_EQ(t.db().getModel(p), &plane);
    EXPECT_EQ(plane.kind, "Standart");
    EXPECT_EQ(plane.parameter, 15.0f);
    EXPECT_EQ(plane.firstColour, 0.5f);
    EXPECT_FALSE(plane.secondSet);
    EXPECT_EQ(plane.loads, std::vector<int>{3});
    EXPECT_TRUE(p->modelLoaded);
    EXPECT_EQ(Graphics::CMD_Node::GetColorOverride(0), nullptr);
    EXPECT_EQ(Graphics::CMD_Node::GetMaterialParameter(), 0.0f);
    EXPECT_STREQ(Graphics::CMD_Node::GetMaterialKind(), "Standart");

    // A complete model is kept; one that lost steps is loaded again.
    EXPECT_EQ(p->getModel(), &plane);
    EXPECT_EQ(resources.requests.size(), 1u);
    // Setting step 1, below the step-3 load, makes the next getModel ask the resource manager
    // again.
    plane.step = 1;
    EXPECT_EQ(p->getModel(), &plane);
    EXPECT_EQ(resources.requests.size(), 2u);

    EXPECT_EQ(t.db().findShape("oak.cmd")->getModel(), &oak);
    // A TreesTable model loads with kind Trees and parameter 0.
    EXPECT_EQ(oak.kind, "Trees");
    EXPECT_EQ(oak.parameter, 0.0f);

    wShape* stump = t.db().findShape("stump");
    // A shape without a file gets no model but is marked loaded, though a request is still made,
    // taking the count to 3.
    EXPECT_EQ(stump->getModel(), nullptr);
    EXPECT_TRUE(stump->modelLoaded);
    EXPECT_EQ(resources.requests.size(), 3u);
    EXPECT_EQ(t.db().getModel(nullptr), nullptr);
}

TEST(ShapeDatabase, LoadFallsBackToTheTextTablesAndNeverCachesALostTable)
{
    // Fixed byte strings the load prints, matched here only as bytes.
    const std::string notUsed = "\xCD\xE5 \xE8\xF1\xEF\xEE\xEB\xFC\xE7\xF3\xE5\xF2\xF1\xFF";
    {
        SCOPED_TRACE("no binary path");
        ShapeTableFolder t;
        t.write("a.sht", "ShipTable\n{\n a { file = \"a\"; }\n}\n");
        OutputCapture out;
        // Without a binary path the load reads the text tables and never reaches the persistors
        // manager.
        EXPECT_TRUE(t.load(false));
        EXPECT_TRUE(out.printed(notUsed));
        EXPECT_TRUE(out.printed("\xD7\xF2\xE5\xED\xE8\xE5"));
        EXPECT_FALSE(out.printed("globalPersistorsManager"));
    }
    {
        SCOPED_TRACE("binary path, complete parse");
        ShapeTableFolder t;
        t.write("a.sht", "ShipTable\n{\n a { file = \"a\"; }\n}\n");
        OutputCapture out;
        // With a binary path and every table parsed, the load reports the missing persistors
        // manager and still holds the text tables' shapes.
        EXPECT_TRUE(t.load(true));
        EXPECT_TRUE(out.printed("error: globalPersistorsManager \xF0\xE0\xE2\xE5\xED 0\n"));
        EXPECT_TRUE(out.printed("error: globalPersistorsManager == 0\n"));
        EXPECT_NE(t.db().findShape("a"), nullptr);
    }
    {
        SCOPED_TRACE("binary path, a table lost");
        ShapeTableFolder t;
        t.write("a.sht", "ShipTable\n{\n a { file = \"a\"; }\n}\n");
        t.write("b.sht", "TreesTable\n{\n oak { file = \"oak\" \n}\n");
        OutputCapture out;
        // The load fails although the other table's shapes are there.
        EXPECT_FALSE(t.load(true));
        EXPECT_TRUE(out.printed("Parse error File \"" + t.folder() + "\\b.sht\"\n"));
        EXPECT_TRUE(out.printed("Error at '}', row 4, column 1 (byte offset 37)\n"));
        EXPECT_TRUE(out.printed(t.binary() + " is not written: a shape table failed to parse\n"));
        EXPECT_FALSE(out.printed("globalPersistorsManager == 0"));
        EXPECT_NE(t.db().findShape("a"), nullptr);
    }
    {
        SCOPED_TRACE("duplicates fail the load");
        ShapeTableFolder t;
        // Files a and A clash once uppercased, so the load fails before the persistors manager is
        // reached.
        t.write("a.sht", "ShipTable\n{\n a { file = \"a\"; }\n b { file = \"A\"; }\n}\n");
        OutputCapture out;
        EXPECT_FALSE(t.load(true));
        EXPECT_TRUE(out.printed("A already declared in shapes.txt\n"));
        EXPECT_FALSE(out.printed("globalPersistorsManager == 0"));
    }
}

namespace
{
// Everything a lookup can tell of a database: each shape by name with its slot and destroyed
// stage, and each taken slot of the first indices of every table kind.
std::string describe(lTypeObjectManager& db)
{
    std::string out;
    std::list<wShape*> shapes;
    db.listShapes(shapes);
    for (wShape* s : shapes)
    {
        out += s->name + " " + std::to_string(s->table) + "/" + std::to_string(s->index) + " desrt " +
               std::to_string(s->destroyedIndex) + (s->destroyedShape ? " " + s->destroyedShape->name : "") +
               (db.getShape(s->table, s->index) == s ? "" : " not in its slot") + "\n";
    }
    // Only tables 0 to 13 and indices 0 to 7 are scanned. A shape whose own slot does not return
    // it, such as one without a file, is marked.
    for (int32_t table = 0; table <= 13; ++table)
        for (int32_t index = 0; index < 8; ++index)
            if (const char* name = db.typeName(table, index))
                out += std::to_string(table) + "/" + std::to_string(index) + " " + name + "\n";
    return out;
}

// What a new database loaded from the folder holds; the global database stays.
std::string freshLoad(ShapeTableFolder& t)
{
    // Creating and destroying a database change globalTypeObjectManager, so it is saved first and
    // put back afterwards.
    lTypeObjectManager* kept = globalTypeObjectManager;
    lTypeObjectManager* fresh = createTypeObjectManager();
    EXPECT_TRUE(fresh->load(t.folder().c_str(), "shadows.sht", nullptr));
    std::string held = describe(*fresh);
    destroyTypeObjectManager(fresh);
    globalTypeObjectManager = kept;
    return held;
}
} // namespace

TEST(ShapeDatabase, ALoadRunAgainHoldsWhatAFreshLoadHolds)
{
    const std::string ships = "ShipTable\n{\n a { file = \"a\"; desrt = \"AD\"; }\n ad { file = \"ad\"; }\n}\n";
    const std::string trees = "TreesTable\n{\n oak { file = \"oak\"; }\n}\n";
    const std::string brokenTrees = "TreesTable\n{\n oak { file = \"oak\" \n}\n";
    struct Case
    {
        const char* name;
        std::vector<std::pair<std::string, bool>> earlier;   // b.sht of each earlier load, and its result
        std::string ships;                                   // a.sht of the last load
    };
    // Each case loads the same database again after earlier loads that failed or held other
    // tables. The result must match a fresh load of the final files, with no leftover shapes,
    // slots or destroyed links and no duplicate reports.
    const Case cases[] = {
        {"a broken table repaired", {{brokenTrees, false}, {brokenTrees, false}}, ships},
        {"a shape dropped", {{trees, true}}, "ShipTable\n{\n ad { file = \"ad\"; }\n}\n"},
        {"the same tables again", {{trees, true}}, ships},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ShapeTableFolder t;
        t.write("a.sht", ships);
        OutputCapture out;
        createTypeObjectManager();
        for (const auto& [treeTable, loads] : c.earlier)
        {
            t.write("b.sht", treeTable);
            EXPECT_EQ(t.db().load(t.folder().c_str(), "shadows.sht", nullptr), loads);
        }
        t.write("a.sht", c.ships);
        t.write("b.sht", trees);
        ASSERT_TRUE(t.db().load(t.folder().c_str(), "shadows.sht", nullptr)) << OutputCapture::text();
        EXPECT_EQ(describe(t.db()), freshLoad(t));
        EXPECT_FALSE(out.printed("already declared"));
    }
}

TEST(ShapeDatabase, AFailedLoadKeepsTheShapesOfItsOwnTablesOnly)
{
    ShapeTableFolder t;
    t.write("a.sht", "ShipTable\n{\n a { file = \"a\"; }\n}\n");
    t.write("b.sht", "TreesTable\n{\n oak { file = \"oak\"; }\n}\n");
    OutputCapture out;
    ASSERT_TRUE(t.load());
    t.write("b.sht", "TreesTable\n{\n oak { file = \"oak\" \n}\n");
    // Reloading with b.sht broken fails. a.sht's shape keeps slot 1 of ShipTable, while oak from
    // the earlier load is dropped.
    EXPECT_FALSE(t.db().load(t.folder().c_str(), "shadows.sht", nullptr));
    wShape* a = t.db().findShape("a");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->index, 1);
    EXPECT_EQ(t.db().getShape(1, 1), a);
    EXPECT_EQ(t.db().findShape("oak"), nullptr) << "the lost table's shapes are not kept from the earlier load";
}

TEST(ShapeDatabase, TheShapesMessageBufferIsOpen)
{
    // The shared buffer takes a message at once and returns 1.
    EXPECT_EQ(shapesMessageBuffer().AddMessage("probe"), 1);
}
