// The editable material description: texture list, stored record and copies through the setters.
#include "MaterialTestSupport.h"

#include "Pendrel/Include/Materials/CustomMaterial.h"
#include "Pendrel/Include/Materials/Material.h"
#include "Pendrel/Include/Materials/DXZWriterMaterial.h"
#include "common/include/Serializer/Bufferizer.h"
#include "platform/win32/comptr.h"

#include <cstring>
#include <memory>
#include <set>
#include <string>

using namespace Graphics;
using Brastel::Common::Bufferizer;
using mattest::FakeTexture;

namespace
{
// Serializes into a new Bufferizer and copies the bytes into a string before `out` goes out of
// scope, so tests can compare or patch the record.
std::string store(CustomMaterial& m)
{
    platform::ComPtr<Bufferizer> out(new Bufferizer);
    m.Serialize(*out);
    const void* bytes = nullptr;
    uint32_t size = 0;
    out->getBuffer(bytes, size);
    return std::string(static_cast<const char*>(bytes), size);
}

// Setting slot 3 on an empty list grows it to four, filling slots 0 to 2 with null. Indices below
// zero or past the end read null instead of failing, and textures alone leave the parameter mask
// at 0.
TEST(CustomMaterialTest, TextureListGrowsWithNullsAndReadsNullOutside)
{
    CustomMaterial m;
    FakeTexture t;
    m.SetTexture(3, &t);
    ASSERT_EQ(m.GetTextureListSize(), 4);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(m.GetTexture(i), nullptr);
    EXPECT_EQ(m.GetTexture(3), &t);
    EXPECT_EQ(m.GetTexture(-1), nullptr);
    EXPECT_EQ(m.GetTexture(4), nullptr);
    EXPECT_EQ(m.GetParameterMask(), 0u);
}

TEST(CustomMaterialTest, FreshRecordHoldsDefaultsAndEmptyNames)
{
    CustomMaterial m;
    const std::string bytes = store(m);
    // 14 floats, three bools, eight empty names (a 4-byte length each), the count 0.
    ASSERT_EQ(bytes.size(), 14 * 4 + 3 + 8 * 4 + 4);
    float floats[14];
    std::memcpy(floats, bytes.data(), sizeof floats);
    // The 14 floats sit at bytes 0 to 55 in stored order.
    const float expected[14] = {0, 0, 0, 0.9f, 0.8f, 0.5f, 1, 1, 1, 0, 0, 0, 1, 64};
    for (int i = 0; i < 14; ++i) EXPECT_EQ(floats[i], expected[i]) << i;
    // Bytes 56 to 58 are the three bools: false, true, false.
    EXPECT_EQ(bytes.substr(56, 3), std::string("\0\1\0", 3));
    // The 36 trailing bytes are eight zero name lengths (32 bytes) and the zero texture count (4
    // bytes), 95 bytes in all.
    EXPECT_EQ(bytes.substr(59), std::string(36, '\0'));
}

TEST(CustomMaterialTest, RecordRoundTripsNamesNullsAndValues)
{
    restest::ManagerScope resources;
    auto* a = new FakeTexture("a.tga");
    auto* m5 = new FakeTexture("m5.bmp");
    CustomMaterial m;
    m.SetTexture(0, a);
    m.SetTexture(2, a);
    m.SetMap5(m5);
    m.SetAmbient({0.1f, 0.2f, 0.3f});
    m.SetOpacity(0.25f);
    m.SetSpecularPower(3);
    m.SetTwoSided(true);
    m.SetLighting(false);
    m.SetSwitch3(true);
    const std::string bytes = store(m);

    CustomMaterial back;
    // A texture already in slot 6 is dropped by the read, so the list is replaced, not merged, and
    // ends at size 3.
    back.SetTexture(6, m5);
    platform::ComPtr<Bufferizer> in(new Bufferizer(bytes.data(), static_cast<uint32_t>(bytes.size())));
    back.Serialize(*in);
    // The stream's bool form is false after a read that used exactly the stored bytes. After the
    // damaged count in the next test it is true.
    EXPECT_FALSE(static_cast<bool>(*in));
    ASSERT_EQ(back.GetTextureListSize(), 3);
    EXPECT_EQ(back.GetTexture(0), a);
    EXPECT_EQ(back.GetTexture(1), nullptr);
    EXPECT_EQ(back.GetTexture(2), a);
    EXPECT_EQ(back.GetMap5(), m5);
    EXPECT_EQ(back.GetMap0(), nullptr);
    EXPECT_EQ(back.GetAmbient()->y, 0.2f);
    EXPECT_EQ(back.GetOpacity(), 0.25f);
    EXPECT_EQ(back.GetSpecularPower(), 3.0f);
    EXPECT_TRUE(back.IsTwoSided());
    EXPECT_FALSE(back.IsLighting());
    EXPECT_TRUE(back.GetSwitch3());
}

TEST(CustomMaterialTest, UnknownNameReadsNullAndDamagedCountStopsAtTheData)
{
    restest::ManagerScope resources;
    CustomMaterial m;
    // The texture gets its name only through SetName, so the name is stored but finds no texture
    // on the way back.
    FakeTexture unregistered("");
    unregistered.SetName("gone.tga");
    m.SetTexture(0, &unregistered);
    std::string bytes = store(m);
    CustomMaterial back;
    {
        platform::ComPtr<Bufferizer> in(new Bufferizer(bytes.data(), static_cast<uint32_t>(bytes.size())));
        back.Serialize(*in);
        // An unresolved name still keeps its slot, holding null, so the list size stays 1.
        ASSERT_EQ(back.GetTextureListSize(), 1);
        EXPECT_EQ(back.GetTexture(0), nullptr);
    }
    // The count sits after 14 floats, 3 bools and 8 empty names.
    const size_t countAt = 14 * 4 + 3 + 8 * 4;
    // 0xFFFFFFF0 overwrites the count at byte 91. The read stops where the data ends instead of
    // building that many slots, and the list size stays 1.
    const uint32_t huge = 0xFFFFFFF0u;
    std::memcpy(&bytes[countAt], &huge, 4);
    platform::ComPtr<Bufferizer> in(new Bufferizer(bytes.data(), static_cast<uint32_t>(bytes.size())));
    back.Serialize(*in);
    EXPECT_TRUE(static_cast<bool>(*in));
    EXPECT_EQ(back.GetTextureListSize(), 1);
}

// Records every setter call, to show that a copy goes through the overrides.
class SetterLog : public CustomMaterial
{
public:
    void SetDiffuse(const Vector3& c) override
    {
        log += "diffuse ";
        CustomMaterial::SetDiffuse(c);
    }
    void SetTexture(unsigned i, Texture* t) override
    {
        log += "texture" + std::to_string(i) + " ";
        CustomMaterial::SetTexture(i, t);
    }
    void SetSwitch3(bool on) override
    {
        log += "switch3";
        CustomMaterial::SetSwitch3(on);
    }
    // Collects the names of the overridden setters in the order CopyFrom calls them.
    std::string log;
};

// CopyFrom goes through the virtual setters: diffuse first, then SetTexture once per slot of the
// source list (0 and 1 here), then switch3, even though the source never set switch3. Setters not
// overridden here, such as lighting, still copy but leave no log entry.
TEST(CustomMaterialTest, CopyGoesThroughTheSetters)
{
    CustomMaterial from;
    FakeTexture t;
    from.SetTexture(1, &t);
    from.SetDiffuse({0.5f, 0.5f, 0.5f});
    from.SetLighting(false);
    SetterLog to;
    to.CopyFrom(&from);
    EXPECT_EQ(to.log, "diffuse texture0 texture1 switch3");
    EXPECT_EQ(to.GetTexture(1), &t);
    EXPECT_EQ(to.GetDiffuse()->x, 0.5f);
    EXPECT_FALSE(to.IsLighting());
    // Copying from null leaves the target as it was.
    to.CopyFrom(nullptr);
    EXPECT_EQ(to.GetTexture(1), &t);
}

using DescribedMaterialTest = mattest::RendererFixture;

// Every material kind that carries a description keeps the description's texture list apart
// from the textures the material itself draws with.
TEST_F(DescribedMaterialTest, DescriptionTexturesReadBackThroughEveryMaterial)
{
    enum Second
    {
        none,      // the material draws one texture
        second,    // the material draws the description's texture 1 too
        firstOnly, // any index answers texture 0
    };
    struct Case
    {
        const char* kind;
        Second atOne;
    };
    const Case cases[] = {
        {"Standart", none},          {"DXDefMaterial", none},      {"DXDefMaterial_Shad", none},
        {"Flat", firstOnly},         {"DXFlatMaterial", firstOnly}, {"cable", none},
        {"DXFadeOutMaterial", none}, {"MFD", second},              {"IlsMaterial", none},
        {"Cockpit", none},           {"Trees", none},              {"TreesUniform", none},
        {"per pixel specular", none}, {"holed standart", none},     {"lighting standart", none},
        {"CanopyGlass", none},       {"HelmetGlass", none},        {"CanopyScratch", none},
        {"SpeedTree", none},         {"SpeedForest", none},
    };
    // Gathers every registered material kind whose resource carries a description. Each case
    // erases its own kind, so whatever remains at the end is a described kind with no case.
    std::set<std::string> described;
    for (int i = 0; i < resourcer->getKindCount(resourceMaterial); ++i)
    {
        const std::string kind = resourcer->getKindName(resourceMaterial, i);
        std::unique_ptr<Resource> r(resourcer->createResource(resourceMaterial, kind));
        auto* m = dynamic_cast<Material*>(r.get());
        if (m && m->GetCustomMaterial()) described.insert(kind);
    }
    FakeTexture a, b, d;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.kind);
        described.erase(c.kind);
        std::unique_ptr<Resource> r(resourcer->createResource(resourceMaterial, c.kind));
        auto* m = dynamic_cast<Material*>(r.get());
        ASSERT_NE(m, nullptr);
        CustomMaterial* description = m->GetCustomMaterial();
        ASSERT_NE(description, nullptr);
        description->SetTexture(0, &a);
        description->SetTexture(1, &b);
        description->SetTexture(3, &d);
        EXPECT_EQ(description->GetTextureListSize(), 4);
        // Indexed by index + 1, so description indices -1 to 4 map to entries 0 to 5.
        const std::vector<Texture*> list = {nullptr, &a, &b, nullptr, &d, nullptr};
        for (int index = -1; index <= 4; ++index)
            EXPECT_EQ(description->GetTexture(index), list[static_cast<size_t>(index + 1)]) << "list " << index;
        EXPECT_EQ(m->GetTexture(0), &a);
        // A material's own list always answers slot 0 with the description's texture 0. "second"
        // kinds also answer slot 1 with texture 1, and "firstOnly" kinds answer texture 0 for any
        // index, including -1 and 3.
        EXPECT_EQ(m->GetTexture(1), c.atOne == second ? &b : c.atOne == firstOnly ? &a : nullptr);
        EXPECT_EQ(m->GetTexture(-1), c.atOne == firstOnly ? &a : nullptr);
        EXPECT_EQ(m->GetTexture(3), c.atOne == firstOnly ? &a : nullptr);
    }
    std::string missing;
    for (const std::string& kind : described) missing += " \"" + kind + "\"";
    EXPECT_EQ(missing, "") << "described kinds without a case";
}

// The z-writer writes the same bytes as a fresh description, then reads them back using exactly
// the whole record.
TEST(CustomMaterialTest, ZWriterReadsAndWritesTheSameRecord)
{
    CustomMaterial m;
    const std::string expected = store(m);
    DXZWriterMaterial zwriter;
    platform::ComPtr<Bufferizer> out(new Bufferizer);
    zwriter.serialize(*out);
    const void* bytes = nullptr;
    uint32_t size = 0;
    out->getBuffer(bytes, size);
    EXPECT_EQ(std::string(static_cast<const char*>(bytes), size), expected);
    platform::ComPtr<Bufferizer> in(new Bufferizer(bytes, size));
    zwriter.serialize(*in);
    EXPECT_FALSE(static_cast<bool>(*in));
}
} // namespace
