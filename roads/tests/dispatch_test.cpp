// The terrain dispatcher's road side: road-network files loaded into path networks by kind, and
// the point on surface asking the kind-0 images whether it lies on a road.
#include "NetworkFixture.h"

#include "common/include/dprintf.h"
#include "landscape/include/lPointOnSurface.h"
#include "landscape/include/lTerraDispatch.h"
#include "roads/include/PathNetwork.h"
#include "roads/include/RoadNetworkServices.h"
#include "tools/testing/TempDir.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// Function-local static string that collects everything the output hook receives; SetUp empties it
// before each test.
std::string& console()
{
    static std::string text;
    return text;
}

// Appends each piece of output to console(), so a test can search the printed text once a load has
// failed.
void capture(const char* text)
{
    console() += text;
}

class RoadDispatch : public testing::Test
{
protected:
    // The output hook is swapped and the buffer cleared before the dispatcher is installed, so
    // messages from any later load land in console(); the previous hook is kept in saved_ for
    // TearDown.
    void SetUp() override
    {
        saved_ = pDPrintOutputProc;
        pDPrintOutputProc = capture;
        console().clear();
        setTerraDispatch(&dispatch_);
    }
    void TearDown() override
    {
        // Clearing the global dispatcher here, before the member dispatch_ is destroyed, leaves no
        // global pointer to a destroyed object.
        setTerraDispatch(nullptr);
        pDPrintOutputProc = saved_;
    }
    // Writes the fixture's junction network under the temporary directory with the given kind and
    // embed flag, and returns the full path for loadPathNetwork.
    std::string network(const char* name, int32_t kind, bool embed = false)
    {
        fixture::NetworkSpec spec = fixture::junction();
        spec.kind = kind;
        spec.embedSurfaceParts = embed;
        const std::string path = dir_ / name;
        fixture::buildNetwork(path, spec);
        return path;
    }

    testing_support::TempDir dir_;
    lTerraDispatchImpl dispatch_;
    DPrintOutputProc saved_ = nullptr;
};
} // namespace

// Calling the installer again must leave the services object that was already registered in place.
TEST(RoadServices, InstalledBeforeMain)
{
    lRoadNetworkServices* installed = getRoadNetworkServices();
    ASSERT_NE(installed, nullptr);
    roads::installRoadNetworkServices();
    EXPECT_EQ(getRoadNetworkServices(), installed);
}

TEST_F(RoadDispatch, NetworksLoadByKind)
{
    EXPECT_FALSE(dispatch_.loadPathNetwork((dir_ / "missing.rn2").c_str()));
    // A kind-2 file built with embedded surface parts goes to the kind-2 list and adds one
    // surface-parts entry, but fills neither the road nor the rail slot.
    ASSERT_TRUE(dispatch_.loadPathNetwork(network("other.rn2", 2, true).c_str()));
    EXPECT_EQ(dispatch_.getKind2Networks().size(), 1u);
    EXPECT_EQ(dispatch_.getSurfacePartsList().size(), 1u);
    EXPECT_EQ(dispatch_.getRoadPathNetwork(), nullptr);
    EXPECT_EQ(dispatch_.getRailPathNetwork(), nullptr);

    // Kinds 0 and 1 fill the road and rail slots; these files have no embedded parts, so the
    // surface-parts count stays at 1.
    ASSERT_TRUE(dispatch_.loadPathNetwork(network("roads.rn2", 0).c_str()));
    ASSERT_TRUE(dispatch_.loadPathNetwork(network("rails.rn2", 1).c_str()));
    ASSERT_NE(dispatch_.getRoadPathNetwork(), nullptr);
    ASSERT_NE(dispatch_.getRailPathNetwork(), nullptr);
    ASSERT_EQ(dispatch_.getRoadNetworks().size(), 1u);
    const auto* roads = static_cast<path::PathNetworkImpl*>(dispatch_.getRoadPathNetwork());
    ASSERT_EQ(roads->images().size(), 1u);
    // The road path network's one image is the same object as the dispatcher's first road-network
    // entry; the junction fixture holds 3 roads.
    EXPECT_EQ(roads->images()[0], dispatch_.getRoadNetworks()[0]);
    EXPECT_EQ(dispatch_.getRoadNetworks()[0]->roads.size(), 3);
    EXPECT_EQ(dispatch_.getSurfacePartsList().size(), 1u);
}

TEST_F(RoadDispatch, DamagedOrForeignFilesLoadNothing)
{
    std::string bytes = fixture::readBytes(network("roads.rn2", 0));
    // Replacing the first four bytes keeps the rest of a valid file unchanged.
    dir_.write("foreign.rn2", "XXXX" + bytes.substr(4));
    bytes[24] = 0x7F;  // a road count far past the file
    dir_.write("damaged.rn2", bytes);
    EXPECT_FALSE(dispatch_.loadPathNetwork((dir_ / "foreign.rn2").c_str()));
    EXPECT_FALSE(dispatch_.loadPathNetwork((dir_ / "damaged.rn2").c_str()));
    // Only the damaged file is required to be named in the printed output.
    EXPECT_NE(console().find("damaged.rn2"), std::string::npos) << console();
    EXPECT_EQ(dispatch_.getRoadPathNetwork(), nullptr);
    EXPECT_TRUE(dispatch_.getRoadNetworks().empty());
}

TEST_F(RoadDispatch, PointsOnRoadsOfKindZero)
{
    ASSERT_TRUE(dispatch_.loadPathNetwork(network("rails.rn2", 1).c_str()));
    lPointOnSurface p;
    p.SetXZ(12000, 2);
    // The rail network is loaded first and covers this spot, yet IsRoad answers false because only
    // kind-0 images are asked.
    EXPECT_FALSE(p.IsRoad());  // rails do not count
    ASSERT_TRUE(dispatch_.loadPathNetwork(network("roads.rn2", 0).c_str()));
    struct Case
    {
        const char* name;
        float x, z;
        bool onRoad;
    } cases[] = {
        {"on the west road", 12000, 2, true},
        {"beside the west road", 12000, 30, false},
        {"at the crossroad", 25020, 25, true},
        {"on the north road's arc", 26000 - 707.1f, 3707.1f, true},
        {"far away", -90000, -150000, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        lPointOnSurface q;
        q.SetXZ(c.x, c.z);
        // Each point is asked twice, so an answer given from state kept by the first call must
        // match a fresh search.
        EXPECT_EQ(q.IsRoad(), c.onRoad);
        EXPECT_EQ(q.IsRoad(), c.onRoad);
    }
    // Along the same road the kept road answers; off it the search runs again.
    lPointOnSurface walk;
    walk.SetXZ(1000, 1);
    EXPECT_TRUE(walk.IsRoad());
    walk.SetXZ(24000, -3);
    EXPECT_TRUE(walk.IsRoad());
    walk.SetXZ(24000, -30);
    EXPECT_FALSE(walk.IsRoad());
}
