// misc::error: formatting, the 254-character limit, empty texts and copies.
#include "image/include/error.h"

#include <gtest/gtest.h>

#include <string>

TEST(MiscError, FormatsAndCutsAt254Characters)
{
    EXPECT_STREQ(misc::error("Memory overflow %d", 16777216).message(), "Memory overflow 16777216");
    EXPECT_STREQ(misc::error("%s", "").message(), "");
    EXPECT_STREQ(misc::error().message(), "");
    // The 'y' at index 253 is the last character kept: 254 characters survive, and the cut falls
    // right after it.
    std::string longText(300, 'x');
    longText[253] = 'y';
    misc::error e("%s", longText.c_str());
    EXPECT_EQ(std::string(e.message()), longText.substr(0, 254));
    // The whole form keeps every character.
    EXPECT_EQ(std::string(misc::error::whole("%s: %s", longText.c_str(), "why").message()), longText + ": why");
    // The whole form also leaves no message for an empty result.
    EXPECT_STREQ(misc::error::whole("%s", "").message(), "");
}

TEST(MiscError, CopiesOwnTheirTextAndEmptySetsClear)
{
    misc::error a("first %d", 1);
    misc::error b(a);
    misc::error c;
    c = a;
    // Changing a after the copy and the assignment leaves b and c with their own text.
    a.setMessage("changed");
    EXPECT_STREQ(b.message(), "first 1");
    EXPECT_STREQ(c.message(), "first 1");
    // Self-assignment keeps the text.
    c = c;
    EXPECT_STREQ(c.message(), "first 1");
    // Null and "" both leave no message.
    a.setMessage(nullptr);
    EXPECT_STREQ(a.message(), "");
    b.setMessage("");
    EXPECT_STREQ(b.message(), "");
    try
    {
        throw misc::error("thrown %s", "by value");
    }
    catch (const misc::error& caught)
    {
        EXPECT_STREQ(caught.message(), "thrown by value");
    }
}
