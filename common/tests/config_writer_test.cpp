// The text writer and the save operations.
#include "ConfigTestSupport.h"

#include "common/include/ConfigToken.h"
#include "tools/testing/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

using configtest::crlf;
using configtest::parseText;
using configtest::savedText;
using It = ConfigParser::iterator;

// Saving drops comments and puts each block name and each brace on its own line, indenting four
// spaces per level. Arrays stay on one line with comma-space between items, even when nested.
TEST(ConfigWriter, LayoutOfAFile)
{
    ConfigParser parser;
    ASSERT_TRUE(parseText(parser, crlf("// comment\ncount = 3;\nlimits { low = 0.5; sizes = {1,2,{3,4}}; }\n")));
    EXPECT_EQ(savedText(parser), "count = 3;\n"
                                 "limits\n"
                                 "{\n"
                                 "    low = 0.5;\n"
                                 "    sizes = {1, 2, {3, 4}};\n"
                                 "}\n");
}

// Empty blocks keep their braces. Hex, character and boolean values are written as decimal
// integers, and 1+1 is evaluated on reading, so the file holds 2.
TEST(ConfigWriter, NestingEmptyItemsAndNotations)
{
    ConfigParser parser;
    ASSERT_TRUE(parseText(parser, crlf("a { b { c = 1; } e { } }\nl = {};\nh = 0x10;\nch = 'A';\nt = true;\nx = 1+1;\n")));
    EXPECT_EQ(savedText(parser), "a\n{\n    b\n    {\n        c = 1;\n    }\n    e\n    {\n    }\n}\n"
                                 "l = {};\nh = 16;\nch = 65;\nt = 1;\nx = 2;\n");
}

TEST(ConfigWriter, RealsWithTenSignificantDigits)
{
    // Reals get up to ten significant digits, always with a point, without trailing zeros, and
    // with three-digit exponents. 9999999999.7 rounds at ten digits to 10000000000, which would
    // need eleven digits, so it is written as 1.e+010.
    struct Case
    {
        double value;
        const char* text;
    } cases[] = {
        {2.0, "2."},          {0.5, "0.5"},           {1.25, "1.25"},          {-2.5, "-2.5"},
        {0.0, "0."},          {0.05, "5.e-002"},      {1e10, "1.e+010"},       {12345.0, "12345."},
        {1.0 / 3, "0.3333333333"}, {123456.789, "123456.789"}, {1.5e-300, "1.5e-300"},
        // ten digits before the point: written with a point so that it reads back as a real
        {1234567890.0, "1234567890."},
        {-1234567890.4, "-1234567890."},
        {9999999999.7, "1.e+010"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        ConfigParser parser;
        parser.end().insert("v", c.value);
        EXPECT_EQ(savedText(parser), std::string("v = ") + c.text + ";\n");
        std::string back = crlf(savedText(parser));
        ConfigParser reread;
        ASSERT_TRUE(parseText(reread, back));
        EXPECT_EQ(reread.begin().getType(), It::Real);
        // Each saved text must parse back as a Real within a relative 1e-9 of the value.
        EXPECT_NEAR(reread.begin().getDouble(), c.value, std::fabs(c.value) * 1e-9);
    }
}

TEST(ConfigWriter, NumberTokenTexts)
{
    struct Case
    {
        double value;
        int digits;
        const char* text;
    } reals[] = {
        {3.14159265, 5, "3.1416"},   {123456.0, 5, "1.2346e+005"},  {2.0, 5, "2."},
        {9.99995, 5, "10."},         {99999.5, 5, "1.e+005"},       {99999.4, 5, "99999"},
        {0.0001234567, 5, "1.2346e-004"}, {-1.5e-7, 5, "-1.5e-007"}, {1e300, 5, "1.e+300"},
        {-0.0, 5, "-0."},            {0.5, 1, "0.5"},               {1234567890123.0, 10, "1.23456789e+012"},
        {5e-324, 10, "4.940656458e-324"},
    };
    // The second argument is the significant-digit count. At five digits, 9.99995 rounds up to
    // 10., and 99999.5 carries into a sixth digit, so it turns exponential. formatReal itself
    // writes 99999 without a point.
    for (const Case& c : reals)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(config::formatReal(c.value, c.digits), c.text);
    }
    // Number tokens take their text from the same formatting.
    EXPECT_EQ(config::formatInteger(-42), "-42");
    config::RealNumberToken real(true, 0.125);
    EXPECT_EQ(real.text(), "0.125");
    config::IntegerNumberToken integer(true, -7);
    EXPECT_EQ(integer.text(), "-7");
}

TEST(ConfigWriter, ValuesWithoutATextFailTheSave)
{
    // Infinities, NaN and the largest double all make the save fail.
    for (double bad : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                       std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::max()})
    {
        SCOPED_TRACE(bad);
        ConfigParser parser;
        parser.end().insert("v", bad);
        // text starts non-null, so the check below shows that a failed save resets it to nullptr.
        char* text = reinterpret_cast<char*>(1);
        int32_t length = 0;
        EXPECT_FALSE(parser.save(&text, length));
        EXPECT_EQ(text, nullptr);
    }
    ConfigParser parser;
    // A string with an embedded zero byte fails the save, and so does the item that n = ; leaves
    // without a value.
    parser.end().insert("s", std::string("a\0b", 3));
    EXPECT_EQ(savedText(parser), "<save failed>");
    ASSERT_TRUE(parseText(parser, crlf("n = ;\n")));
    EXPECT_EQ(savedText(parser), "<save failed>");
}

TEST(ConfigWriter, StringsAreEscapedAndReadBack)
{
    std::string all;
    // Every byte from 1 to 255 must survive escaping and reading back.
    for (int c = 1; c < 256; ++c) all += static_cast<char>(c);
    ConfigParser parser;
    parser.end().insert("q", std::string("what?"));
    parser.end().insert("a", std::string("it's \"x\"\\"));
    parser.end().insert("all", all);
    std::string saved = savedText(parser);
    // Question marks and apostrophes are escaped as well as quotes and backslashes.
    EXPECT_EQ(saved.substr(0, saved.find('\n')), "q = \"what\\?\";");
    EXPECT_NE(saved.find("a = \"it\\'s \\\"x\\\"\\\\\";"), std::string::npos);
    ConfigParser reread;
    ASSERT_TRUE(parseText(reread, crlf(saved)));
    EXPECT_EQ(reread.find("all").getString(), all);
    EXPECT_EQ(reread.find("a").getString(), "it's \"x\"\\");
    std::string escaped = "\a\b\f\n\r\t\v'\"\\?";
    config::escapeText(escaped);
    EXPECT_EQ(escaped, "\\a\\b\\f\\n\\r\\t\\v\\'\\\"\\\\\\?");
}

TEST(ConfigWriter, SmallestIntegerReadsBack)
{
    ConfigParser parser;
    // INT32_MIN must be written in a form that reads back as the same int.
    parser.end().insert("min", int32_t(INT32_MIN));
    parser.end().insert("neg", int32_t(-5));
    ConfigParser reread;
    ASSERT_TRUE(parseText(reread, crlf(savedText(parser))));
    EXPECT_EQ(reread.find("min").getInt(), INT32_MIN);
    EXPECT_EQ(reread.find("neg").getInt(), -5);
}

TEST(ConfigWriter, ArrayTextHasLineFeedsAndDoesNotParseBack)
{
    ConfigParser parser;
    ASSERT_TRUE(parseText(parser, crlf("a = 1;\nb = 2;\n")));
    char* text = nullptr;
    int32_t length = 0;
    ASSERT_TRUE(parser.save(&text, length));
    // length counts the terminating zero: 14 characters plus one.
    EXPECT_EQ(length, 15);
    EXPECT_STREQ(text, "a = 1;\nb = 2;\n");
    ConfigParser reread;
    // The in-memory save ends lines with a bare LF, and the parser rejects that text, reporting
    // column 6.
    EXPECT_FALSE(reread.parse(text, 0));
    EXPECT_EQ(reread.getErrorColumn(), 6);
    // The caller frees the buffer with delete[].
    delete[] text;

    ConfigParser empty;
    ASSERT_TRUE(empty.save(&text, length));
    // An empty configuration still yields a one-byte buffer holding only the terminating zero.
    EXPECT_EQ(length, 1);
    EXPECT_STREQ(text, "");
    delete[] text;
}

TEST(ConfigWriter, SaveAndParseRoundTrip)
{
    testing_support::TempDir dir;
    const std::string source = crlf("/* settings */\n"
                                    "landfile2 = \"Vudur\\\\Terrain\\\\land.bin\";\n"
                                    "result = \"out.bsf\";\n"
                                    "ToDo\n{\n  scene = \"a.scn\";\n  road = \"b.rn2\";\n}\n"
                                    "view { fov = 1.0471975512; near = 0.5; far = 2e4; size = {640, 480}; }\n"
                                    "matrix = {{1, 0}, {0, -1}};\n"
                                    "\xCF\xF0\xE8\xEC\xE5\xF0 = \"\xF2\xE5\xEA\xF1\xF2\";\n");
    dir.write("in.cfg", source);
    ConfigParser parser;
    ASSERT_TRUE(parser.parse(dir / "in.cfg"));
    // The file save writes CR LF line ends and drops the comment; fov is cut to ten digits and 2e4
    // is written as 20000.
    ASSERT_TRUE(parser.save(dir / "out.cfg"));
    std::string written = dir.read("out.cfg");
    EXPECT_EQ(written, crlf("landfile2 = \"Vudur\\\\Terrain\\\\land.bin\";\n"
                            "result = \"out.bsf\";\n"
                            "ToDo\n{\n    scene = \"a.scn\";\n    road = \"b.rn2\";\n}\n"
                            "view\n{\n    fov = 1.047197551;\n    near = 0.5;\n    far = 20000.;\n    size = {640, 480};\n}\n"
                            "matrix = {{1, 0}, {0, -1}};\n"
                            "\xCF\xF0\xE8\xEC\xE5\xF0 = \"\xF2\xE5\xEA\xF1\xF2\";\n"));
    ConfigParser reread;
    ASSERT_TRUE(reread.parse(dir / "out.cfg"));
    EXPECT_EQ(reread.find("ToDo").find("road").getString(), "b.rn2");
    EXPECT_EQ(reread.find("view").find("far").getDouble(), 20000.0);
    // saving the re-read file gives the same bytes
    ASSERT_TRUE(reread.save(dir / "again.cfg"));
    EXPECT_EQ(dir.read("again.cfg"), written);
    // an edit saved to the remembered path
    reread.find("result").setString("new.bsf");
    // Called with no argument, save writes to the file last parsed, out.cfg here.
    ASSERT_TRUE(reread.save());
    ConfigParser third;
    ASSERT_TRUE(third.parse(dir / "out.cfg"));
    EXPECT_EQ(third.find("result").getString(), "new.bsf");
}

TEST(ConfigWriter, SaveWithoutPathNeedsAParsedFile)
{
    ConfigParser parser;
    EXPECT_FALSE(parser.save());
    // Parsing from memory records no path, so a save without one still fails.
    ASSERT_TRUE(parseText(parser, "a = 1;"));
    EXPECT_FALSE(parser.save());
}

TEST(ConfigWriter, FailedSaveKeepsTheOldFile)
{
    testing_support::TempDir dir;
    const std::string old = crlf("keep = 1;\n");
    dir.write("c.cfg", old);
    ConfigParser parser;
    ASSERT_TRUE(parser.parse(dir / "c.cfg"));
    parser.end().insert("bad", std::numeric_limits<double>::quiet_NaN());
    EXPECT_FALSE(parser.save());
    // The failing save leaves c.cfg with its old bytes.
    EXPECT_EQ(dir.read("c.cfg"), old);
    // a folder that cannot be written: the save fails and nothing is created
    dir.mkdir("locked");
    ::chmod((dir / "locked").c_str(), 0500);
    ConfigParser other;
    ASSERT_TRUE(parseText(other, "a = 1;"));
    // Root ignores directory permissions, so the locked-folder check is skipped when running as
    // root.
    if (::geteuid() != 0)
    {
        EXPECT_FALSE(other.save(dir / "locked/x.cfg"));
    }
    ::chmod((dir / "locked").c_str(), 0700);
}
