// The fog effect: colours from packed values, storage, and the renderer's current fog.
#include "ResourceTestSupport.h"

#include "Pendrel/Include/Renderer/DXRenderer.h"
#include "Pendrel/Include/Renderer/VolumeEffect.h"
#include "common/include/Serializer/Bufferizer.h"
#include "platform/win32/comptr.h"

#include <gtest/gtest.h>

#include <memory>

using namespace Graphics;
using Brastel::Common::Bufferizer;

namespace
{
// Tests DXFog: colours unpacked from a 32-bit ARGB value, storage through a Bufferizer, and how
// the renderer's current fog follows fogs as they are built, applied and destroyed. SetUp attaches
// the graphics module and TearDown detaches it, so every test starts with a renderer holding its
// own fog.
class FogTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_EQ(graphicsModuleEntry(nullptr, DLL_PROCESS_ATTACH, nullptr), 1); }
    void TearDown() override { graphicsModuleEntry(nullptr, DLL_PROCESS_DETACH, nullptr); }
    restest::ManagerScope resources;
};

// Reads all four channels through GetColor and compares each with float tolerance.
void expectColor(const DXFog& fog, float r, float g, float b, float a)
{
    float c[4];
    fog.GetColor(c[0], c[1], c[2], c[3]);
    EXPECT_FLOAT_EQ(c[0], r);
    EXPECT_FLOAT_EQ(c[1], g);
    EXPECT_FLOAT_EQ(c[2], b);
    EXPECT_FLOAT_EQ(c[3], a);
}
} // namespace

TEST_F(FogTest, PackedColourIsSplitIntoChannels)
{
    // 0x80FF0000 splits into alpha 0x80 (128/255), red 0xFF, green 0 and blue 0.
    DXFog fog(10, 20, 0x80FF0000u);
    expectColor(fog, 1, 0, 0, 128.0f / 255.0f);
    float p[3];
    fog.GetParams(p[0], p[1], p[2]);
    // The second parameter defaults to 100.
    EXPECT_EQ(p[1], 100.0f);
    EXPECT_EQ(fog.GetType(), 5);
    EXPECT_EQ(fog.GetClassName(), "DXFog");
    EXPECT_EQ(fog.GetRange(), 1e10f);
    EXPECT_EQ(fog.GetFog(), static_cast<Fog*>(&fog));
    EXPECT_EQ(fog.GetLight(), nullptr);
    EXPECT_EQ(fog.GetProjectedKind(), 0);
    EXPECT_FALSE(fog.IsLocalLight());
}

TEST_F(FogTest, StoredFogKeepsStartEndAndColourButNotParams)
{
    DXFog fog(12.5f, 900, 0x11223344u);
    fog.SetParams(7, 8, 9);
    platform::ComPtr<Bufferizer> out(new Bufferizer);
    fog.serialize(*out);
    const void* bytes = nullptr;
    uint32_t size = 0;
    out->getBuffer(bytes, size);
    // Six floats are written: start, end and four colour channels; the values from SetParams are
    // not stored.
    ASSERT_EQ(size, 6u * sizeof(float));

    DXFog back(0, 0, 0);
    platform::ComPtr<Bufferizer> in(new Bufferizer(bytes, size));
    back.serialize(*in);
    EXPECT_EQ(back.GetStart(), 12.5f);
    EXPECT_EQ(back.GetEnd(), 900.0f);
    // 0x11223344 comes back as alpha 0x11 and red, green, blue 0x22, 0x33, 0x44.
    expectColor(back, 0x22 / 255.0f, 0x33 / 255.0f, 0x44 / 255.0f, 0x11 / 255.0f);
    float p[3];
    back.GetParams(p[0], p[1], p[2]);
    // The parameters keep the target's own defaults, 0 and 100, because they are not read back.
    EXPECT_EQ(p[0], 0.0f);
    EXPECT_EQ(p[1], 100.0f);
}

TEST_F(FogTest, RendererStartsWithItsOwnFogAndFollowsMadeAppliedAndDestroyedFogs)
{
    DXFog* own = renderer->GetFog();
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->GetStart(), 5000.0f);
    EXPECT_EQ(own->GetEnd(), 50000.0f);
    expectColor(*own, 1, 1, 1, 0);

    // A packed fog leaves the current one alone; a default one takes over.
    DXFog packed(1, 2, 0);
    EXPECT_EQ(renderer->GetFog(), own);
    // A default-constructed fog becomes current, ends at 80000 and is white with alpha 0.
    auto made = std::make_unique<DXFog>();
    EXPECT_EQ(renderer->GetFog(), made.get());
    EXPECT_EQ(made->GetEnd(), 80000.0f);
    expectColor(*made, 1, 1, 1, 0);

    packed.Apply(0);
    // Apply makes a fog current.
    EXPECT_EQ(renderer->GetFog(), &packed);
    made.reset(); // not current: nothing changes
    EXPECT_EQ(renderer->GetFog(), &packed);
    {
        DXFog scoped(3, 4, 0);
        scoped.Apply(0);
    }
    // Destroying the current fog leaves the renderer with no fog rather than an earlier one.
    EXPECT_EQ(renderer->GetFog(), nullptr);
}
