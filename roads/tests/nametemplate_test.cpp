// Name templates: fields taken out and put back, expansion for a material's textures within the
// caller's buffer, damaged field positions refused, and the name-template image.
#include "roads/include/NameTemplate.h"
#include "tools/testing/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{
class NameTemplates : public testing::Test
{
protected:
    // The arena is opened in memory with 1 MiB; every material() and fields() call below adds new
    // objects to it.
    NameTemplates() : arena_(4) { arena_.open("", 1 << 20); }

    // Textures: 0 "grass.bmp" (used), 1 "old.bmp" (unused), 2 "rock.bmp" (used), 3 "alt.bmp" (used 2).
    SurfaceMaterial& material()
    {
        auto* m = new (arena_) SurfaceMaterial("ground", "Land");
        m->textures.create(4, arena_);
        const char* names[] = {"grass.bmp", "old.bmp", "rock.bmp", "alt.bmp"};
        const int32_t used[] = {1, 0, 1, 2};
        for (int32_t i = 0; i < 4; ++i)
        {
            m->textures[i].setName(names[i]);
            m->textures[i].used = used[i];
        }
        return *m;
    }

    // Self-relative arrays live beside the elements they link to, in the arena.
    misc::RelArray<NameFieldRef>& fields() { return *new (arena_) misc::RelArray<NameFieldRef>(); }

    misc::ImageArena arena_;
};
} // namespace

TEST_F(NameTemplates, FieldsAreTakenOutAndPutBack)
{
    struct Case
    {
        const char* source;
        const char* stored;
        std::vector<std::pair<int32_t, int32_t>> fields;
        const char* formatted;
    } cases[] = {
        {"a{2}b{0}", "ab", {{1, 2}, {2, 0}}, "a{2}b{0}"},
        {"plain", "plain", {}, "plain"},
        {"{10}x{7}", "x", {{0, 10}, {1, 7}}, "{10}x{7}"},
        {"ab{3xyz", "ab", {{2, 3}}, "ab{3}"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.source);
        char stored[nameTemplateTextSize];
        misc::RelArray<NameFieldRef>& fields = this->fields();
        ASSERT_TRUE(parseNameTemplate(c.source, arena_, stored, fields));
        EXPECT_STREQ(stored, c.stored);
        ASSERT_EQ(fields.size(), static_cast<int32_t>(c.fields.size()));
        for (int32_t i = 0; i < fields.size(); ++i)
        {
            EXPECT_EQ(fields[i].position.get(), c.fields[static_cast<size_t>(i)].first);
            EXPECT_EQ(fields[i].index.get(), c.fields[static_cast<size_t>(i)].second);
        }
        char buffer[64];
        ASSERT_TRUE(formatNameTemplate(buffer, sizeof buffer, stored, fields));
        EXPECT_STREQ(buffer, c.formatted);
    }
}

TEST_F(NameTemplates, LongTextsStayInsideTheirBuffers)
{
    // 300 characters plus a field: the stored text is cut at nameTemplateTextSize - 1 characters,
    // and the field is still kept, at position 127.
    const std::string source = std::string(300, 'x') + "{0}";
    char stored[nameTemplateTextSize];
    misc::RelArray<NameFieldRef>& fields = this->fields();
    ASSERT_TRUE(parseNameTemplate(source.c_str(), arena_, stored, fields));
    EXPECT_EQ(std::strlen(stored), nameTemplateTextSize - 1);
    ASSERT_EQ(fields.size(), 1);
    EXPECT_EQ(fields[0].position.get(), 127);

    char small[8];
    // Filled with '#' so that a missing terminator or a write past the 8 bytes would show in the
    // checks.
    std::memset(small, '#', sizeof small);
    ASSERT_TRUE(expandNameTemplate(material(), small, sizeof small, stored, fields));
    // Expansion still succeeds when cut: 7 characters and a terminator fit, and the texture name
    // after them is dropped.
    EXPECT_STREQ(small, "xxxxxxx");
    ASSERT_TRUE(formatNameTemplate(small, sizeof small, stored, fields));
    EXPECT_EQ(std::strlen(small), 7u);
}

TEST_F(NameTemplates, ExpansionUsesTheMaterialsTextures)
{
    const SurfaceMaterial& m = material();
    struct Case
    {
        const char* source;
        bool ok;
        const char* expanded;
    } cases[] = {
        {"t_{0}_{2}", true, "t_grass.bmp_rock.bmp"},
        {"{2}", true, "rock.bmp"},
        {"none", true, "none"},
        {"%s%n{0}%x%%", true, "%s%ngrass.bmp%x%%"},   // names are text, never formats
        {"a{1}b", false, "a"},   // entry 1 is not used
        {"a{3}b", false, "a"},   // only used word 1 counts
        {"a{4}b", false, "a"},   // past the entries
        {"a{-1}b", false, "a"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.source);
        char stored[nameTemplateTextSize];
        misc::RelArray<NameFieldRef>& fields = this->fields();
        parseNameTemplate(c.source, arena_, stored, fields);
        char buffer[64];
        EXPECT_EQ(expandNameTemplate(m, buffer, sizeof buffer, stored, fields), c.ok);
        EXPECT_STREQ(buffer, c.expanded);
    }
    char name[8];
    // copyName returns the characters copied: 7 for "alt.bmp" in 8 bytes, 0 for the unused
    // texture, and 3 ("gra") when the buffer has only 4 bytes.
    EXPECT_EQ(m.textures[3].copyName(name, sizeof name), 7);
    EXPECT_STREQ(name, "alt.bmp");
    EXPECT_EQ(m.textures[1].copyName(name, sizeof name), 0);
    EXPECT_EQ(m.textures[0].copyName(name, 4), 3);
    EXPECT_STREQ(name, "gra");
}

TEST_F(NameTemplates, DamagedFieldPositionsAreRefused)
{
    char stored[nameTemplateTextSize] = "abc";
    // Against the 3-character text "abc": a position of 200 past the end, positions running
    // backwards (2 then 1), and a negative position.
    const NameFieldRef past[] = {{200, 0}};
    const NameFieldRef backwards[] = {{2, 0}, {1, 0}};
    const NameFieldRef negative[] = {{-5, 0}};
    for (const auto& [name, refs, n] : {std::tuple{"past the text", past, 1}, std::tuple{"backwards", backwards, 2},
                                        std::tuple{"negative", negative, 1}})
    {
        SCOPED_TRACE(name);
        misc::RelArray<NameFieldRef>& fields = this->fields();
        fields.assign(refs, refs + n, arena_);
        char buffer[16];
        EXPECT_FALSE(expandNameTemplate(material(), buffer, sizeof buffer, stored, fields));
        EXPECT_FALSE(formatNameTemplate(buffer, sizeof buffer, stored, fields));
    }
}

TEST_F(NameTemplates, GeometryNamesCarryTheIdInHexadecimal)
{
    NameTemplate& t = *new (arena_) NameTemplate();
    // A new template defaults to "lgeom $" with enabled 1 and code -1.
    EXPECT_STREQ(t.geometryTemplate, "lgeom $");
    EXPECT_EQ(t.enabled.get(), 1);
    EXPECT_EQ(t.code.get(), -1);
    char buffer[32];
    // The $ becomes the id in lowercase hexadecimal: 255 gives "ff"; 0xABCDEF gives "abcdef",
    // which an 8-byte buffer cuts to "lgeom a".
    ASSERT_TRUE(t.expandGeometryName(material(), 255, buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "lgeom ff");
    ASSERT_TRUE(t.expandGeometryName(material(), 0xABCDEF, buffer, 8));
    EXPECT_STREQ(buffer, "lgeom a");

    // Parsing into the template's own text and field array: without a $ the id does not appear,
    // and a field naming unused texture 1 makes the whole expansion fail.
    parseNameTemplate("g_{2}", arena_, t.geometryTemplate, t.geometryFields);
    ASSERT_TRUE(t.expandGeometryName(material(), 255, buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "g_rock.bmp");
    parseNameTemplate("g_{1}$", arena_, t.geometryTemplate, t.geometryFields);
    EXPECT_FALSE(t.expandGeometryName(material(), 255, buffer, sizeof buffer));

    // Only $ and {n} are replaced; %n, %s, %d and a trailing % are copied through as text.
    parseNameTemplate("%n%s$%d{0}%", arena_, t.geometryTemplate, t.geometryFields);
    ASSERT_TRUE(t.expandGeometryName(material(), 255, buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "%n%sff%dgrass.bmp%");

    // The object template expands texture fields and takes no id.
    parseNameTemplate("obj {0}", arena_, t.objectTemplate, t.objectFields);
    ASSERT_TRUE(t.expandObjectName(material(), buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "obj grass.bmp");
}

TEST(NameTemplateImages, OpenedCheckedAndSearched)
{
    testing_support::TempDir dir;
    const std::string path = dir / "names.bin";
    {
        misc::ImageArena arena(4);
        arena.open(path.c_str(), 1 << 16);
        auto* root = new (arena) NameTemplateImage();
        root->entries.create(2, arena);
        std::strcpy(root->entries[0].name, "Road");
        std::strcpy(root->entries[1].name, "Rail");
        arena.writeFile();
    }
    misc::MappedFile file;
    const NameTemplateImage* image = openNameTemplateImage(path.c_str(), file);
    ASSERT_NE(image, nullptr);
    // find ignores case: "rAIL" finds the entry stored as "Rail".
    ASSERT_NE(image->find("rAIL"), nullptr);
    EXPECT_STREQ(image->find("rAIL")->name, "Rail");
    EXPECT_EQ(image->find("River"), nullptr);

    std::string bytes = dir.read("names.bin");
    struct Case
    {
        const char* name;
        std::string bytes;
        bool opens;
    } cases[] = {
        {"11 bytes", bytes.substr(0, 11), false},
        {"entries cut off", bytes.substr(0, bytes.size() - 10), false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        dir.write("bad.bin", c.bytes);
        misc::MappedFile bad;
        EXPECT_THROW(openNameTemplateImage((dir / "bad.bin").c_str(), bad), misc::error);
    }
    std::string other = bytes;
    other[0] = 2;
    dir.write("other.bin", other);
    misc::MappedFile foreign;
    EXPECT_EQ(openNameTemplateImage((dir / "other.bin").c_str(), foreign), nullptr);
    EXPECT_EQ(openNameTemplateImage((dir / "missing.bin").c_str(), foreign), nullptr);
}
