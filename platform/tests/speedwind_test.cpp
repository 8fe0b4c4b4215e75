// The tree kit's wind: easing toward the asked strength, and input that must not move it.
#include "platform/treekit/SpeedWind.h"

#include <gtest/gtest.h>

#include <limits>

using platform::CSpeedWind;

// Both values come from the first and second checks below: 0.25 s after the first advance, the
// strength reaches 0.4. That is half of the gap to the asked 0.8, so the whole move takes half a
// second. The direction (0, 0, 2) reads back with a z component of 1.
TEST(SpeedWind, EasesTowardTheAskedStrengthOverHalfASecond)
{
    CSpeedWind wind;
    wind.Advance(10.0f, 0.8f, 0, 0, 2);
    wind.Settle();
    EXPECT_FLOAT_EQ(wind.GetStrength(), 0.0f) << "no time has passed at the first advance";
    EXPECT_FLOAT_EQ(wind.GetDirection()[2], 1.0f);
    wind.Advance(10.25f, 0.8f, 0, 0, 0);
    wind.Settle();
    EXPECT_FLOAT_EQ(wind.GetStrength(), 0.4f);
    EXPECT_FLOAT_EQ(wind.GetDirection()[2], 1.0f) << "a zero direction keeps the last one";
    // 9.75 s after the last advance, the strength has had time to reach its target. The asked 3.0
    // is capped at 1.
    wind.Advance(20.0f, 3.0f, 1, 0, 0);
    wind.Settle();
    EXPECT_FLOAT_EQ(wind.GetStrength(), 1.0f) << "strength is clamped to 1";
    EXPECT_FLOAT_EQ(wind.GetDirection()[0], 1.0f);
}

TEST(SpeedWind, BadInputLeavesTheWindAsItWas)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    CSpeedWind wind;
    // This is the one accepted advance. It fixes the time at 5, the target at 0.5 and the
    // direction along x. The strength stays 0 because no time has passed yet.
    wind.Advance(5.0f, 0.5f, 1, 0, 0);
    struct Case
    {
        const char* name;
        float time, strength, x, y, z;
    } cases[] = {{"earlier time", 4.0f, 0.9f, 0, 1, 0},
                 {"nan time", nan, 0.9f, 0, 1, 0},
                 {"infinite strength", 6.0f, inf, 0, 1, 0},
                 {"nan direction", 6.0f, 0.9f, nan, 1, 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        wind.Advance(c.time, c.strength, c.x, c.y, c.z);
        wind.Settle();
        // A refused advance must not count, must not change time, target or direction, and must
        // not start easing.
        EXPECT_EQ(wind.GetAdvanceCount(), 1);
        EXPECT_FLOAT_EQ(wind.GetTime(), 5.0f);
        EXPECT_FLOAT_EQ(wind.GetTargetStrength(), 0.5f);
        EXPECT_FLOAT_EQ(wind.GetDirection()[0], 1.0f);
        EXPECT_FLOAT_EQ(wind.GetStrength(), 0.0f);
    }
}
