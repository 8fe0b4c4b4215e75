// ConfigParser::iterator: typed reads and their errors, changes, inserts and removal.
#include "ConfigTestSupport.h"

#include <gtest/gtest.h>

#include <list>
#include <vector>

using configtest::crlf;
using configtest::parseText;
using configtest::savedText;
using It = ConfigParser::iterator;

namespace
{
// One item of each kind. The character 'A' and true read as integers, "n" has no value, and block
// "a" holds two assignments that the tests read and rename.
const char* fixture = "i = 5;\n"
                      "r = 1.5;\n"
                      "c = 'A';\n"
                      "t = true;\n"
                      "s = \"text\";\n"
                      "l = {1, 2};\n"
                      "ls = {\"a\", \"b\"};\n"
                      "e = {};\n"
                      "n = ;\n"
                      "a\n{\n    b = 1;\n    c = 7;\n}\n";

class ConfigIterator : public testing::Test
{
protected:
    // The fixture uses "\n", so it is converted to CR LF first. A failed ASSERT in SetUp stops the
    // test before its body runs.
    void SetUp() override { ASSERT_TRUE(parseText(parser, crlf(fixture))); }
    // find returns the parser's end iterator when the name is absent.
    It at(const char* name) { return parser.find(name); }
    ConfigParser parser;
};
} // namespace

TEST_F(ConfigIterator, TypesOfItems)
{
    struct Case
    {
        const char* name;
        It::Type type;
    } cases[] = {{"i", It::Integer}, {"r", It::Real},  {"c", It::Integer}, {"t", It::Integer}, {"s", It::String},
                 {"l", It::List},    {"ls", It::List}, {"e", It::List},    {"n", It::None},    {"a", It::Block}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(at(c.name).getType(), c.type);
    }
}

// An integer also reads as a double, a float and a bool (5 gives true). A real reads as neither an
// integer nor a bool. The bool-returning getters leave their output untouched on failure, while
// the value-returning forms throw ConfigParser::Error.
TEST_F(ConfigIterator, TypedReadsConvertOnlyIntegerToReal)
{
    int32_t i = -1;
    double d = -1;
    std::string s = "untouched";
    bool b = false;
    float f = 0;

    It it = at("i");
    EXPECT_TRUE(it.getInt(i));
    EXPECT_EQ(i, 5);
    EXPECT_TRUE(it.getDouble(d));
    EXPECT_EQ(d, 5.0);
    EXPECT_FALSE(it.getString(s));
    EXPECT_EQ(s, "untouched");
    EXPECT_TRUE(it.getBool(b));
    EXPECT_TRUE(b);
    EXPECT_TRUE(it.get(f));
    EXPECT_EQ(f, 5.0f);

    it = at("r");
    i = -1;
    EXPECT_FALSE(it.getInt(i));
    EXPECT_EQ(i, -1);
    EXPECT_FALSE(it.getBool(b));
    EXPECT_EQ(it.getDouble(), 1.5);
    EXPECT_EQ(it.getFloat(), 1.5f);
    EXPECT_THROW(it.getInt(), ConfigParser::Error);
    EXPECT_THROW(it.getBool(), ConfigParser::Error);
    EXPECT_THROW(it.getString(), ConfigParser::Error);

    // A character literal and true were stored as integers at parse time, so getInt returns 65 and
    // 1.
    EXPECT_EQ(at("c").getInt(), 65);
    EXPECT_EQ(at("t").getInt(), 1);
    EXPECT_EQ(at("s").getString(), "text");
    EXPECT_THROW(at("s").getDouble(), ConfigParser::Error);
    EXPECT_FALSE(at("s").get(f));
}

// Errors thrown by getters and by navigation carry no message and no position, unlike parse
// errors.
TEST_F(ConfigIterator, ThrownErrorsAreDefault)
{
    try
    {
        at("s").getInt();
        FAIL();
    }
    catch (const ConfigParser::Error& e)
    {
        EXPECT_EQ(e.message, "");
        EXPECT_EQ(e.row, -1);
        EXPECT_EQ(e.column, -1);
    }
    // begin, end, find, name and setName on an end iterator throw instead of returning a value.
    It end = parser.end();
    EXPECT_THROW(end.begin(), ConfigParser::Error);
    EXPECT_THROW(end.end(), ConfigParser::Error);
    EXPECT_THROW(end.find("x"), ConfigParser::Error);
    EXPECT_THROW(end.name(), ConfigParser::Error);
    EXPECT_THROW(end.setName("x"), ConfigParser::Error);
    // An empty name throws when renaming an item, whereas renaming an unnamed list element only
    // returns false (see WalkingLevels).
    EXPECT_THROW(at("i").setName(""), ConfigParser::Error);
}

TEST_F(ConfigIterator, AnItemWithoutValueFailsEveryGetter)
{
    It n = at("n");
    int32_t i;
    double d;
    std::string s;
    bool b;
    std::vector<int32_t> v;
    EXPECT_FALSE(n.getInt(i));
    EXPECT_FALSE(n.getDouble(d));
    EXPECT_FALSE(n.getString(s));
    EXPECT_FALSE(n.getBool(b));
    EXPECT_FALSE(n.getList(v));
    // Setters fail on an item without value too, since there is no value class to keep.
    EXPECT_FALSE(n.setInt(1));
    EXPECT_EQ(n.begin(), n.end());
}

TEST_F(ConfigIterator, Lists)
{
    std::vector<int32_t> ints{9, 9, 9};
    std::list<std::string> strings{"old"};
    // getList replaces the container's contents, so the three 9s are gone.
    EXPECT_TRUE(at("l").getList(ints));
    EXPECT_EQ(ints, (std::vector<int32_t>{1, 2}));
    // A failed read still clears the container, so "old" is removed.
    EXPECT_FALSE(at("l").getList(strings));
    EXPECT_TRUE(strings.empty());
    EXPECT_TRUE(at("ls").getList(strings));
    EXPECT_EQ(strings, (std::list<std::string>{"a", "b"}));
    // An empty list counts as a failure even though nothing failed to convert.
    EXPECT_FALSE(at("e").getList(ints));
    EXPECT_TRUE(ints.empty());
    // a named block reads the values of its assignments
    EXPECT_TRUE(at("a").getList(ints));
    EXPECT_EQ(ints, (std::vector<int32_t>{1, 7}));
    // elements stop at the first that does not convert, keeping what was read
    ASSERT_TRUE(parseText(parser, crlf("m = {1, \"x\", 3};")));
    // The parser is reused here, so "m" is the only item after the new parse.
    EXPECT_FALSE(parser.find("m").getList(ints));
    EXPECT_EQ(ints, (std::vector<int32_t>{1}));
}

// List elements have no name and cannot be renamed. Postfix ++ returns the old position, and
// stepping past the last element reaches the list's end().
TEST_F(ConfigIterator, WalkingLevels)
{
    It l = at("l");
    It first = l.begin();
    EXPECT_EQ(first.getInt(), 1);
    EXPECT_FALSE(first.isLast());
    EXPECT_EQ(first.name(), "");
    EXPECT_FALSE(first.setName("x"));
    It second = first;
    ++second;
    EXPECT_TRUE(second.isLast());
    EXPECT_EQ((second++).getInt(), 2);
    EXPECT_EQ(second, l.end());
    // scalars and assignments of scalars have nothing below them
    EXPECT_EQ(at("i").begin(), at("i").end());
    EXPECT_EQ(first.begin(), first.end());
    // names are case-sensitive
    EXPECT_EQ(at("a").find("b").getInt(), 1);
    EXPECT_EQ(at("a").find("B"), at("a").end());
    EXPECT_EQ(parser.find("A"), parser.end());
    EXPECT_TRUE(at("a").isLast());
    // Dereferencing an end iterator, or a default-constructed one, gives nullptr. A
    // default-constructed iterator counts as an end.
    EXPECT_EQ(*parser.end(), nullptr);
    EXPECT_EQ(*It(), nullptr);
    EXPECT_TRUE(It().isEnd());
}

// Each setter converts to the item's current type or refuses. setDouble on an integer truncates
// toward zero, so 2.9 becomes 2 and -2.9 becomes -2. A value beyond 2147483647 is refused. A real
// refuses setInt but accepts setFloat, and a string accepts only string values.
TEST_F(ConfigIterator, SettersKeepTheValueClass)
{
    EXPECT_FALSE(at("s").setInt(3));
    EXPECT_EQ(at("s").getType(), It::String);
    EXPECT_TRUE(at("i").setDouble(2.9));
    EXPECT_EQ(at("i").getType(), It::Integer);
    EXPECT_EQ(at("i").getInt(), 2);
    EXPECT_TRUE(at("i").setDouble(-2.9));
    EXPECT_EQ(at("i").getInt(), -2);
    EXPECT_FALSE(at("i").setDouble(3e10)); // no 32-bit form: refused, unchanged
    EXPECT_EQ(at("i").getInt(), -2);
    EXPECT_FALSE(at("r").setInt(4));
    EXPECT_TRUE(at("r").setFloat(0.25f));
    EXPECT_EQ(at("r").getDouble(), 0.25);
    EXPECT_TRUE(at("s").set("new"));
    EXPECT_EQ(at("s").getString(), "new");
    EXPECT_FALSE(at("s").setDouble(1.0));
    EXPECT_FALSE(at("l").setInt(1));
    EXPECT_TRUE(at("t").set(false));
    EXPECT_FALSE(at("t").getBool());
    // Renaming a block keeps its position and its contents, and find sees it under the new name.
    EXPECT_TRUE(at("a").setName("renamed"));
    EXPECT_NE(parser.find("renamed"), parser.end());
    It element = at("l").begin();
    // Setting a list element changes only that element; the second element stays 2.
    EXPECT_TRUE(element.set(int32_t(10)));
    std::vector<int32_t> ints;
    at("l").getList(ints);
    EXPECT_EQ(ints, (std::vector<int32_t>{10, 2}));
}

// Inserting at end() appends and inserting at begin() prepends, at the top level, inside a list
// and inside a block. A value inserted without a name is named "default". true is saved as 1, and
// nested blocks are indented by four spaces for each level.
TEST(ConfigIteratorInsert, InsertsAtEveryLevel)
{
    ConfigParser parser;
    ASSERT_TRUE(parseText(parser, crlf("l = {1, 2};\nb { }\n")));
    It added = parser.end().insertInt(7);
    EXPECT_EQ(added.name(), "default");
    EXPECT_EQ(added.getInt(), 7);
    parser.end().insertInt("k", 7);
    parser.end().insert("s", "text");
    parser.end().insert("d", 0.5);
    parser.end().insert("f", 0.25f);
    parser.end().insert("yes", true);
    parser.begin().insertString("first", "x"); // before the first item
    It list = parser.find("l");
    list.end().insertInt(3);
    // A real may be inserted into a list of integers, which is then saved as {0.5, 1, 2, 3}.
    list.begin().insertDouble(0.5);
    EXPECT_EQ(list.end().insertBlock("nope").isEnd(), true); // lists hold no blocks
    It block = parser.find("b").end().insertBlock("inner");
    block.end().insertInt("v", 1);
    EXPECT_EQ(savedText(parser), "first = \"x\";\n"
                                 "l = {0.5, 1, 2, 3};\n"
                                 "b\n{\n    inner\n    {\n        v = 1;\n    }\n}\n"
                                 "default = 7;\n"
                                 "k = 7;\n"
                                 "s = \"text\";\n"
                                 "d = 0.5;\n"
                                 "f = 0.25;\n"
                                 "yes = 1;\n");
}

TEST(ConfigIteratorInsert, AnEmptyNameIsRefusedBeforeInserting)
{
    ConfigParser parser;
    ASSERT_TRUE(parseText(parser, crlf("a = 1;\n")));
    // Value inserts throw on an empty name, while insertBlock returns an end iterator instead. In
    // both cases nothing is added, as the saved text shows.
    EXPECT_THROW(parser.end().insertInt("", 7), ConfigParser::Error);
    EXPECT_THROW(parser.end().insert("", std::string("x")), ConfigParser::Error);
    EXPECT_TRUE(parser.end().insertBlock("").isEnd());
    EXPECT_EQ(savedText(parser), "a = 1;\n");
    // Inserting through a default-constructed iterator returns another default-constructed
    // iterator.
    EXPECT_EQ(It().insertInt(1), It());
}

TEST(ConfigIteratorInsert, InsertsIntoAnEmptyConfiguration)
{
    ConfigParser parser;
    // The returned iterator points at the new block, so its end() is where the block's first child
    // is inserted.
    It block = parser.end().insertBlock("Graphics");
    block.end().insertInt("width", 300);
    EXPECT_EQ(parser.find("Graphics").find("width").getInt(), 300);
    EXPECT_EQ(block.name(), "Graphics");
}

TEST(ConfigIteratorErase, RemovesItemsAndRefusesEnds)
{
    ConfigParser parser;
    ASSERT_TRUE(parseText(parser, crlf("a = 1;\nb { c = {1, {2}}; }\nd = 3;\n")));
    // erase returns the item after the removed one. Erasing block "b" removes its nested list as
    // well.
    It next = parser.begin().erase();
    EXPECT_EQ(next.name(), "b");
    next = next.erase();
    EXPECT_EQ(next.name(), "d");
    EXPECT_EQ(savedText(parser), "d = 3;\n");
    It end = parser.end();
    // Erasing an end iterator throws a const char*, not ConfigParser::Error.
    EXPECT_THROW(end.erase(), const char*);
    It elements = parser.find("d");
    EXPECT_EQ(savedText(parser), "d = 3;\n");
    // Erasing the last remaining item returns an end iterator and leaves the configuration empty.
    EXPECT_TRUE(elements.erase().isEnd());
    EXPECT_EQ(parser.begin(), parser.end());
}

TEST(ConfigIteratorErase, RemovesListElements)
{
    ConfigParser parser;
    ASSERT_TRUE(parseText(parser, crlf("l = {1, 2, 3};\n")));
    It second = parser.find("l").begin();
    ++second;
    // Erasing the middle element returns an iterator to the element after it, here 3.
    EXPECT_EQ(second.erase().getInt(), 3);
    EXPECT_EQ(savedText(parser), "l = {1, 3};\n");
}
