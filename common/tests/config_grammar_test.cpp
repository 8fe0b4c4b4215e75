// The configuration syntax: values, errors and their positions, CR LF line ends, arithmetic.
#include "ConfigTestSupport.h"

#include "common/include/ConfigToken.h"
#include "tools/testing/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sys/stat.h>
#include <limits>

using configtest::crlf;
using configtest::parseText;
using It = ConfigParser::iterator;

namespace
{
// The value of the first top-level item as text: "int 14", "real 0.5", "string x", "list", "none".
std::string describe(It it)
{
    // Builds the one-line text that the value tables compare against, recursing into lists. An
    // item of any other type prints as "block" or "none".
    switch (it.getType())
    {
    case It::Integer: return "int " + std::to_string(it.getInt());
    case It::Real:
    {
        char buf[64];
        // %.17g prints enough significant digits to tell any two doubles apart, so "real 0.5"
        // matches only that exact value. It switches to exponent form only for large magnitudes,
        // so 1e5 prints as 100000 while 6.02E+23 prints as 6.02e+23.
        std::snprintf(buf, sizeof buf, "real %.17g", it.getDouble());
        return buf;
    }
    case It::String: return "string " + it.getString();
    case It::List:
    {
        std::string s = "{";
        // A comma goes only between elements, and nested lists recurse. For example, { 1, { 2, 3
        // }, "x" } becomes {int 1,{int 2,int 3},string x}.
        for (It e = it.begin(); e != it.end(); ++e) s += (e == it.begin() ? "" : ",") + describe(e);
        return s + "}";
    }
    // The items inside a block are not described, so a block compares only by its type.
    case It::Block: return "block";
    default: return "none";
    }
}

// One accepted text paired with the describe() string its first top-level item must give.
struct ValueCase
{
    const char* text;
    const char* value;
};

struct ErrorCase
{
    const char* text;
    // Expected error offset, counted in bytes from the start of the whole text and zero-based, so
    // "1 = 2;" fails at 0.
    int column; // -1 when the error has no position
};
} // namespace

TEST(ConfigGrammar, ValidTextsGiveTheirValues)
{
    // Several of these values follow from the expected results rather than from C. 0x123456789 and
    // 0xFFFFFFFF both read as -1, 99999999999 reads as 2147483647, and '\xE9' is the signed byte
    // 233 - 256 = -23. A number may also be split by spaces, so "1 . 5" gives 1.5 and "0 x1F"
    // gives 31.
    const ValueCase cases[] = {
        {"a = 1;", "int 1"},
        {"a = 1.;", "real 1"},
        {"a = -0x10;", "int -16"},
        {"a = 0x1F;", "int 31"},
        {"a = 0XfF;", "int 255"},
        {"a = 0x;", "int 0"},
        {"a = 0xFFFFFFFF;", "int -1"},
        {"a = 0x123456789;", "int -1"},
        {"a = 007;", "int 7"},
        {"a = 2*(3+4);", "int 14"},
        {"a = 1/2;", "int 0"},
        {"a = 1/2.0;", "real 0.5"},
        {"a = true;", "int 1"},
        {"a = false;", "int 0"},
        {"a = 'A';", "int 65"},
        {"a = '';", "int 0"},
        {"a = '\\\\';", "int 92"},
        {"a = '\xE9';", "int -23"},
        {"a = \"x\\ty\";", "string x\ty"},
        {"a = \"q\\\"\\'\\?\\a\";", "string q\"'?\a"},
        {"a = \"two\nlines\";", "string two\r\nlines"},
        {"a = \"\\\\n\";", "string \\n"},
        {"a = { 1, { 2, 3 }, \"x\" };", "{int 1,{int 2,int 3},string x}"},
        {"a = { };", "{}"},
        {"a = ;", "none"},
        {"b { }", "block"},
        {"a = 1 . 5 ;", "real 1.5"},
        {"a = 1e5;", "real 100000"},
        {"a = 1.5e-3;", "real 0.0015"},
        {"a = 6.02E+23;", "real 6.02e+23"},
        {"a = 1.e;", "real 1"},
        {"a = 0 x1F;", "int 31"},
        {"a = 99999999999;", "int 2147483647"},
        {"\xC8\xEC\xFF = 5;", "int 5"},
    };
    for (const ValueCase& c : cases)
    {
        SCOPED_TRACE(c.text);
        ConfigParser parser;
        // Each "\n" becomes CR LF, because a lone LF is an error (see OnlyCrLfIsALineBreak). The
        // column is printed only when the parse fails.
        ASSERT_TRUE(parseText(parser, crlf(c.text))) << parser.getErrorColumn();
        ASSERT_NE(parser.begin(), parser.end());
        EXPECT_EQ(describe(parser.begin()), c.value);
        // Each text defines exactly one top-level item, so the first item must also be the last.
        EXPECT_TRUE(parser.begin().isLast());
    }
}

TEST(ConfigGrammar, EmptyAndCommentOnlyTextsAreEmptyConfigurations)
{
    // Whitespace and both comment forms produce no items, and a text without items parses
    // successfully.
    for (const char* text : {"", "   \n\t\n", "// one\n/* two */\n", "/* a\n b */"})
    {
        SCOPED_TRACE(text);
        ConfigParser parser;
        EXPECT_TRUE(parseText(parser, crlf(text)));
        EXPECT_EQ(parser.begin(), parser.end());
    }
}

TEST(ConfigGrammar, InvalidTextsFailAtTheirColumn)
{
    // Arithmetic errors are reported at the token after the expression. In "a = 65536*65536;" the
    // second 65536 spans bytes 10 to 14, so the error is at the ';' at byte 15. In "a = 1;\r\n
    // b\n" the column is 10, the byte offset of the final lone LF.
    const ErrorCase cases[] = {
        {"a = TRUE;", 4},
        {"a = 'AB';", 4},
        {"a = \"\\q\";", 4},
        {"a = { 1, };", 9},
        {"a = b;", 4},
        {"1 = 2;", 0},
        {"a = 1", -1},          // End Of File
        {"a = 1; }", 7},        // surplus token
        {"b { a = 1; };", 12},  // no semicolon after a block
        {"a = .5;", 6},
        {"a # b;", 2},          // unknown symbol
        {"a = 1;\r\n b\n", 10}, // lone LF (no CR) after the b
        {"a = 2*-3;", 6},
        {"a = 1 2;", 6},
        {"a = ();", 6},
        {"a = 1+();", 8},       // an empty group as operand
        {"a = -();", 7},
        {"a = 1/0;", 7},        // integer division by zero
        {"a = 0/0;", 7},
        {"a = 7/(2-2)*0;", 13},
        {"a = 65536*65536;", 15}, // integer overflow
        {"a = -2147483647-2;", 17},
        {"a = \"open;", 4},
        {"a = 'x;", 4},
        {"x = 1; // no line end", 7}, // no comment without a line end
    };
    for (const ErrorCase& c : cases)
    {
        SCOPED_TRACE(c.text);
        std::string text = c.text;
        // most cases are single lines; a lone LF must stay a lone LF
        if (text.find('\n') == std::string::npos) text = crlf(text);
        ConfigParser parser;
        // Parsing from memory still records an error, but with a column only.
        EXPECT_FALSE(parseText(parser, text));
        ConfigParser::Error error;
        ASSERT_TRUE(parser.getLastError(error));
        EXPECT_EQ(error.column, c.column);
        EXPECT_EQ(error.row, -1);          // from memory: no row
        EXPECT_EQ(error.message, "");      // and no message
    }
}

// Whenever a case fails, the expected column is the byte offset of the first CR or LF that is not
// part of a CR LF pair, here always 6. Inside a comment or a string, lone CRs and LFs are allowed.
TEST(ConfigGrammar, OnlyCrLfIsALineBreak)
{
    struct Case
    {
        const char* text;
        bool ok;
        int column;
    } cases[] = {
        {"a = 1;\r\nb = 2;\r\n", true, -1},
        {"a = 1;\nb = 2;\r\n", false, 6},
        {"a = 1;\rb = 2;\r\n", false, 6},
        {"a = 1;\n\rb = 2;\r\n", false, 6},
        {"a = 1;\r\r\nb = 2;\r\n", false, 6},
        {"/* \n and \r */ a = 1;", true, -1},
        {"// comment\nx\r\na = 1;", true, -1}, // the comment runs to the CR LF
        {"s = \"a\rb\nc\";", true, -1},
    };
    for (const Case& c : cases)
    {
        // PrintToString shows the CR and LF bytes as escapes in the failure trace.
        SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
        ConfigParser parser;
        EXPECT_EQ(parseText(parser, c.text), c.ok);
        // A successful parse leaves the error column at -1.
        EXPECT_EQ(parser.getErrorColumn(), c.column);
    }
}

TEST(ConfigGrammar, ItemsKeepFileOrderAndDuplicateNames)
{
    ConfigParser parser;
    // Items nested inside "blk" are not top-level, so the walk below sees only three names, and
    // the name "x" appears twice.
    ASSERT_TRUE(parseText(parser, crlf("x = 1;\nblk\n{\n  y = 2;\n  inner { z = 3; }\n}\nx = 4;\n")));
    std::vector<std::string> names;
    for (It it = parser.begin(); it != parser.end(); ++it) names.push_back(it.name());
    EXPECT_EQ(names, (std::vector<std::string>{"x", "blk", "x"}));
    // With a duplicated name, find returns the first item in file order, so it gives 1 and not 4.
    EXPECT_EQ(parser.find("x").getInt(), 1);
    // find chains through nested blocks, one level for each call.
    It z = parser.find("blk").find("inner").find("z");
    EXPECT_EQ(z.getInt(), 3);
}

TEST(ConfigGrammar, ArithmeticFollowsPrecedenceAndTyping)
{
    // Integer division truncates toward zero, so -7/2 is -3. An intermediate value wider than 32
    // bits is accepted when the final result fits: (65536*65536)/65536 gives 65536, although
    // 65536*65536 on its own fails. A single real operand makes the result real, so 10/4*1.0 is
    // 2.5.
    const ValueCase cases[] = {
        {"1+2*3", "int 7"},       {"(1+2)*3", "int 9"},   {"7/2", "int 3"},       {"7/2*2", "int 7"},
        {"-7/2", "int -3"},       {"7/2.0", "real 3.5"},  {"2.5*2", "real 5"},    {"-5", "int -5"},
        {"+5", "int 5"},          {"-(3)", "int -3"},     {"2*(-3)", "int -6"},   {"2*(+3)", "int 6"},
        {"0x10+1", "int 17"},     {"true+1", "int 2"},    {"false*5", "int 0"},   {"8/2/2", "int 2"},
        {"2-3-4", "int -5"},      {"((((1))))", "int 1"}, {"-2*3", "int -6"},     {"1.5e-3", "real 0.0015"},
        {"1e5", "real 100000"},   {"1.", "real 1"},       {"2147483647", "int 2147483647"},
        {"-2147483647-1", "int -2147483648"},             {"(65536*65536)/65536", "int 65536"},
        {"10/4*1.0", "real 2.5"},
    };
    for (const ValueCase& c : cases)
    {
        SCOPED_TRACE(c.text);
        ConfigParser parser;
        ASSERT_TRUE(parseText(parser, crlf(std::string("v = ") + c.text + ";")));
        EXPECT_EQ(describe(parser.begin()), c.value);
    }
}

// Real arithmetic is IEEE arithmetic: a real division by zero or an overflow is a value, and the
// settings around it are kept. Integers have no infinity: there the same text is an error.
TEST(ConfigGrammar, NonFiniteRealsAreValues)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A real anywhere in the expression turns the division into real arithmetic. So 1/0*1.0 gives
    // infinity, while the all-integer 7/(2-2)*0 fails in InvalidTextsFailAtTheirColumn.
    struct Case
    {
        const char* text;
        double value;
    } cases[] = {
        {"1.0/0", inf},      {"-1.0/0", -inf},      {"1/0.0", inf},        {"1/0*1.0", inf},
        {"(2-2.0)/0", nan},  {"0.0/0.0", nan},      {"1e999", inf},        {"-1e999", -inf},
        {"1e999-1e999", nan}, {"1e308*10", inf},    {"1/1e999", 0.0},      {"2.5/(1-1)", inf},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        ConfigParser parser;
        ASSERT_TRUE(parseText(parser, crlf(std::string("v = ") + c.text + ";"))) << parser.getErrorColumn();
        It v = parser.begin();
        ASSERT_EQ(v.getType(), It::Real);
        double d = v.getDouble();
        // NaN never compares equal to itself, so NaN cases are checked with isnan instead of
        // EXPECT_EQ.
        if (std::isnan(c.value)) EXPECT_TRUE(std::isnan(d)) << d;
        else EXPECT_EQ(d, c.value);
        float f = 0;
        // get(float) narrows the stored double, so the expected value is narrowed the same way
        // before comparing; infinity stays infinity.
        ASSERT_TRUE(v.get(f));
        if (std::isnan(c.value)) EXPECT_TRUE(std::isnan(f)) << f;
        else EXPECT_EQ(f, static_cast<float>(c.value));
        int32_t i = 0;
        EXPECT_FALSE(v.getInt(i));   // a real never reads as an integer
    }

    // One such value loses nothing else; the writer refuses to store it and keeps the file.
    testing_support::TempDir dir;
    // The non-finite value sits between two ordinary settings, so the check shows that neither
    // neighbour is lost.
    const std::string text = crlf("before = 1;\nratio = 1.0/0;\nafter = \"kept\";\n");
    dir.write("c.cfg", text);
    ConfigParser parser;
    // The text is parsed from a file so that save() has a remembered file to write back to.
    ASSERT_TRUE(parser.parse(dir / "c.cfg"));
    EXPECT_EQ(parser.find("before").getInt(), 1);
    EXPECT_EQ(parser.find("ratio").getDouble(), inf);
    EXPECT_EQ(parser.find("after").getString(), "kept");
    EXPECT_FALSE(parser.save());
    EXPECT_EQ(dir.read("c.cfg"), text);
}

TEST(ConfigGrammar, DeepNestingIsRefusedWithoutExhaustingTheStack)
{
    // 200 levels of nested lists are within the limit. The same parser is reused below, and each
    // parse starts from an empty tree.
    std::string deep = "a = " + std::string(200, '{') + std::string(200, '}') + ";";
    ConfigParser parser;
    EXPECT_TRUE(parseText(parser, deep));
    std::string tooDeep = "a = " + std::string(100000, '{') + std::string(100000, '}') + ";";
    EXPECT_FALSE(parseText(parser, tooDeep));
    // A column past 4 means the failure is reported somewhere inside the braces, not at the start
    // of the value.
    EXPECT_GT(parser.getErrorColumn(), 4);
    // Round brackets are covered separately, because groups are parsed as expressions rather than
    // as lists.
    std::string groups = "a = " + std::string(100000, '(') + "1" + std::string(100000, ')') + ";";
    EXPECT_FALSE(parseText(parser, groups));
}

TEST(ConfigGrammar, UnclosedBracketsFailQuickly)
{
    // every failed alternative would otherwise match the nested groups again: 2^n attempts
    for (const char* open : {"(", "{"})
    {
        std::string text = "a = ";
        // The closing brackets are deliberately left out, so that every level fails.
        for (int i = 0; i < 200; ++i) text += open;
        text += "1";
        ConfigParser parser;
        EXPECT_FALSE(parseText(parser, text));
    }
    std::string comments;
    for (int i = 0; i < 20000; ++i) comments += "/*";
    ConfigParser parser;
    EXPECT_FALSE(parseText(parser, comments)); // "/" then "*" separators: no item
}

// When the text comes from a file, the row is the 1-based line, but the column remains the byte
// offset in the whole file. In unknown.cfg the two CR LF lines take bytes 0 to 15, "c" is at 16
// and "#" is at 18. An unknown symbol has an empty message, and a cut-off item gives "End Of File"
// with no position.
TEST(ConfigGrammar, FileErrorsCarryMessageRowAndColumn)
{
    testing_support::TempDir dir;
    struct Case
    {
        const char* name;
        std::string bytes;
        std::string message;
        int row;
        int column;
    } cases[] = {
        {"unknown.cfg", crlf("a = 1;\nb = 2;\nc # 3;\n"), "", 3, 18},
        {"syntax.cfg", crlf("a = 1;\n\nb = ;\nc = x;\n"), "Error", 4, 17}, // the item that fails is surplus after two good ones,
        {"eof.cfg", crlf("blk\n{\n    a = 1;\n"), "End Of File", -1, -1},
        // an item cut by the end of the text, also after complete ones
        {"truncated.cfg", crlf("a = 1;\nb = 2"), "End Of File", -1, -1},
        {"unclosed.cfg", crlf("a = 1;\nblk\n{\n    c = { 1, 2 };\n"), "End Of File", -1, -1},
        {"name only.cfg", crlf("a = 1;\nb"), "End Of File", -1, -1},
        // a CR and an LF on their own inside a comment each end a line; CR LF counts once
        {"breaks.cfg", "/* \r \n \n\n */\r\nx = 1;\r\ny #", "", 7, 24},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The case "breaks.cfg" ends its lines at a lone CR (byte 3), lone LFs (5, 7 and 8), then
        // CR LF twice. That puts "y" on row 7, with "#" at byte 24.
        dir.write(c.name, c.bytes);
        ConfigParser parser;
        EXPECT_FALSE(parser.parse(dir / c.name));
        ConfigParser::Error error;
        ASSERT_TRUE(parser.getLastError(error));
        EXPECT_EQ(error.message, c.message);
        EXPECT_EQ(error.row, c.row);
        EXPECT_EQ(error.column, c.column);
        // getErrorLine and getErrorColumn must report the same row and column that getLastError
        // stores.
        EXPECT_EQ(parser.getErrorLine(), c.row);
        EXPECT_EQ(parser.getErrorColumn(), c.column);
    }
}

// Failed alternatives inside brackets are remembered so they are not matched again; what such a
// failure did to the error position is replayed from that memory. These positions must be the
// ones a full re-match gives.
TEST(ConfigGrammar, ErrorsInsideBracketsKeepTheirRowAndColumn)
{
    testing_support::TempDir dir;
    struct Case
    {
        const char* text; // "\n" becomes CR LF
        const char* message;
        int row;
        int column;
    } cases[] = {
        {"a = ((;\n", "Error", 1, 6},
        {"a =\n(\n(\n;\n", "Error", 4, 11},
        {"b\n{\n    c = (0x1 + ((;\n}\n", "Error", 3, 23},
        {"a = (1 +\n (2 *\n (3 - ;\n", "Error", 3, 23},
        {"a = ((((1)));\n", "Error", 1, 12},
        {"a = (1)) ;\n", "Error", 1, 7},
        {"a = ();\n", "Error", 1, 6},
        {"a = 1;\nb = ((\n\n1\n+)\n);\n", "Error", 2, 8},
        {"a = 2 * ((3 + 4) * (5 - ));\n", "Error", 1, 24},
        {"a = (1 + 2) * (3 + 4\n;\n", "Error", 2, 22},
        {"a = ({1});\n", "Error", 1, 5},
        {"a = ((1) (2));\n", "Error", 1, 9},
        {"a = (-(-(-)));\n", "Error", 1, 10},
        {"b\n{\n    c = { 1, (2 + 3), { 4, ( }, 5 };\n}\nx = 1;\n", "Error", 3, 35},
        {"a = { { { 1, 2 }, { 3, } } };\n", "Error", 1, 23},
        {"a = { (1), ((2)), (((3) };\n", "Error", 1, 24},
        {"a = { {1}, {2}, {3 };\n", "Error", 1, 20},
        {"a = { 1 2 };\n", "Error", 1, 8},
        {"blk\n{\n    inner\n    {\n        v = (1 + (2);\n    }\n}\n", "Error", 5, 46},
        {"blk\n{\n    inner\n    {\n        v = 1;\n    }\n    w = { (1) ;\n}\n", "Error", 7, 63},
        {"blk\n{\n    inner\n    {\n    }\n    }\n}\n", "Error", 7, 40},
        {"a = 1/0;\n", "Error", 1, 7},
        {"b = (7 + 1) / (2 - 2);\na = 1;\n", "Error", 1, 21},
        {"a = 0/0;\n", "Error", 1, 7},
        {"a = { 1, 2147483647 + 1 };\n", "Error", 1, 24},
        {"a = (1 + (2\n", "End Of File", -1, -1},
        {"a = { (1, 2\n", "Error", 1, 8},
    };
    // Each case gets its own file name, so no case reads a file left behind by an earlier one.
    int index = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
        // In "a =\n(\n(\n;\n" the CR LF pairs put the ';' at byte 11 on row 4, which matches the
        // expected row and column.
        std::string name = "bad" + std::to_string(index++) + ".cfg";
        dir.write(name, crlf(c.text));
        ConfigParser parser;
        EXPECT_FALSE(parser.parse(dir / name));
        ConfigParser::Error error;
        ASSERT_TRUE(parser.getLastError(error));
        EXPECT_EQ(error.message, c.message);
        EXPECT_EQ(error.row, c.row);
        EXPECT_EQ(error.column, c.column);
    }
}

TEST(ConfigGrammar, DescribedErrorsGiveTheEndsPlaceAndNameAnUnendedLastComment)
{
    testing_support::TempDir dir;
    struct Case
    {
        const char* name;
        std::string bytes;
        std::string described;
    } cases[] = {
        {"first item cut", crlf("a = 1"),
         "End Of File: the text ends inside an item, at the end of the file, row 1, column 6 (byte offset 5)"},
        {"later item cut", crlf("a = 1;\nextra = 5"),
         "End Of File: the text ends inside an item, at the end of the file, row 2, column 10 (byte offset 17)"},
        {"comment without a line end", crlf("a = 1;\n// the end"),
         "Error at '/' (a \"//\" comment on the last line needs a line end), row 2, column 1 (byte offset 8)"},
        {"comment with a quote", crlf("a = 1; // it's"),
         "Unknown symbol ''' (a \"//\" comment on the last line needs a line end), row 1, column 13 (byte offset 12)"},
        {"comment with its line end", crlf("a = 1;\n// the end\nb = ;;\n"),
         "Error at ';', row 3, column 6 (byte offset 25)"},
        {"slashes in a text", crlf("a = \"x//y\" b"), "Error at 'b', row 1, column 12 (byte offset 11)"},
        // the last line's "//" lies inside a comment or a text begun on an earlier line
        {"comment of two lines", crlf("/* x\n// y */ a b"), "Error at 'b', row 2, column 11 (byte offset 16)"},
        {"text of two lines", crlf("a = \"x\n//y\" b"), "Error at 'b', row 2, column 6 (byte offset 13)"},
        {"block comment without its end", crlf("a = 1;\n/* the end"),
         "Error at '/' (a \"/*\" comment needs its \"*/\"), row 2, column 1 (byte offset 8)"},
        {"text without its closing quote", crlf("a = 1;\nb = \"x;\n"),
         "Unknown symbol '\"' (it has no closing quote), row 2, column 5 (byte offset 12)"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        dir.write("bad.cfg", c.bytes);
        ConfigParser parser;
        EXPECT_FALSE(parser.parse(dir / "bad.cfg"));
        // describeParseError gives the 1-based column within the row as well as the zero-based
        // byte offset. In "a = 1;\r\nextra = 5" the text ends at byte 17, which is column 10 of
        // row 2. A "//" comment on the last line without a line end is read as tokens, so in "a =
        // 1; // it's" the apostrophe at byte 12 is reported as an unknown symbol.
        EXPECT_EQ(config::describeParseError(parser, dir / "bad.cfg"), c.described);
    }
}

TEST(ConfigGrammar, MissingFileFailsWithoutPosition)
{
    testing_support::TempDir dir;
    dir.write("ok.cfg", crlf("a = 1;\n"));
    ConfigParser parser;
    // The first parse succeeds, so the parser holds a tree and a remembered file before the
    // failing call.
    ASSERT_TRUE(parser.parse(dir / "ok.cfg"));
    EXPECT_FALSE(parser.parse(dir / "missing.cfg"));
    ConfigParser::Error error;
    ASSERT_TRUE(parser.getLastError(error));
    EXPECT_EQ(error.message, "");
    EXPECT_EQ(error.row, -1);
    EXPECT_EQ(error.column, -1);
    // The failed parse leaves no items, even though the earlier parse had filled the tree.
    EXPECT_EQ(parser.begin(), parser.end());
    // the remembered file is still the one that parsed (the failed parse emptied the tree)
    EXPECT_TRUE(parser.save());
    // Saving writes the emptied tree to the remembered file, which replaces "a = 1;" with nothing.
    EXPECT_EQ(dir.read("ok.cfg"), "");
}

// A file that cannot be read is described by why, also when a pipe or a device stands in its place.
TEST(ConfigGrammar, AFileThatCannotBeReadIsDescribedByItsReason)
{
    testing_support::TempDir dir;
    // Under POSIX, opening a FIFO for reading waits for a writer, and /dev/zero never reaches end
    // of file. The parse must therefore recognise these before it reads, or the test would hang.
    ASSERT_EQ(::mkfifo((dir / "pipe.cfg").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", dir / "zero.cfg");
    std::filesystem::create_symlink("/dev/null", dir / "null.cfg");
    struct Case
    {
        const char* name;
        const char* described;
    } cases[] = {
        {"missing.cfg", "the file cannot be read: No such file or directory"},
        {"pipe.cfg", "the file cannot be read: it is a pipe, not a file"},
        {"zero.cfg", "the file cannot be read: it is a device, not a file"},
        {"null.cfg", "the file cannot be read: it is a device, not a file"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ConfigParser parser;
        EXPECT_FALSE(parser.parse(dir / c.name));
        // A missing file is described with the system's error text, while a pipe or a device gets
        // a message naming its kind.
        EXPECT_EQ(config::describeParseError(parser, dir / c.name), c.described);
    }
}

TEST(ConfigGrammar, FilesAreFoundWithoutRegardToCase)
{
    testing_support::TempDir dir;
    dir.write("Config/World/Plugins.cfg", crlf("count = 2;\n"));
    // The current directory is moved to the temporary directory so that the relative path below
    // resolves inside it.
    testing_support::ScopedCwd cwd(dir.path());
    ConfigParser parser;
    // Backslash separators and a different case in every part still find Config/World/Plugins.cfg.
    ASSERT_TRUE(parser.parse("CONFIG\\world\\plugins.CFG"));
    EXPECT_EQ(parser.find("count").getInt(), 2);
}

TEST(ConfigGrammar, SurplusTokensLeaveTheParsedPrefix)
{
    ConfigParser parser;
    // The stray "}" comes after two complete items.
    EXPECT_FALSE(parseText(parser, crlf("a = 1;\nb = 2;\n}\n")));
    // The two CR LF lines take bytes 0 to 15, so the "}" is at byte 16.
    EXPECT_EQ(parser.getErrorColumn(), 16);
    // Items parsed before the surplus token stay in the tree after the failure.
    EXPECT_EQ(parser.find("b").getInt(), 2);
    // the next parse starts empty
    EXPECT_TRUE(parseText(parser, crlf("c = 3;\n")));
    // "a" came from the previous text, so it is gone once a new parse has run.
    EXPECT_EQ(parser.find("a"), parser.end());
}

TEST(ConfigGrammar, SuccessfulParseLeavesTheLastErrorReset)
{
    ConfigParser parser;
    // This failure sets a column, which the successful parse that follows must clear.
    EXPECT_FALSE(parseText(parser, "a # "));
    EXPECT_TRUE(parseText(parser, "a = 1;"));
    ConfigParser::Error error;
    // After a success, getLastError still returns true, but it holds the default empty message and
    // -1 positions.
    ASSERT_TRUE(parser.getLastError(error));
    EXPECT_EQ(error.message, "");
    EXPECT_EQ(error.row, -1);
    EXPECT_EQ(error.column, -1);
}

TEST(ConfigGrammar, ExplicitLengthReadsZeroBytes)
{
    ConfigParser parser;
    // The length 10 includes the zero byte, so it is read as part of the string.
    std::string withZero("s = \"a\0b\";", 10);
    ASSERT_TRUE(parseText(parser, withZero));
    EXPECT_EQ(parser.find("s").getString(), std::string("a\0b", 3));
    std::string strayZero("a = 1;\0", 7);
    // Outside a string a zero byte is not accepted; its offset, 6, is the error column.
    EXPECT_FALSE(parseText(parser, strayZero));
    EXPECT_EQ(parser.getErrorColumn(), 6);
    // length 0: up to the terminating zero
    EXPECT_TRUE(parser.parse("a = 1;\0 garbage #", 0));
}
