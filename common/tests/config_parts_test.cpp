// The parser's building blocks: the token tree, rule handles, tokens and the two analysers.
#include "common/include/ConfigAnalysers.h"
#include "common/include/ConfigParser.h"
#include "common/include/ConfigTree.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace config;
using IntTree = tree<int>;

// Tests for the configuration parser's layers, from the bottom up. A generic tree uses positions
// that also act as parent, child-end and root markers. Rule handles share a counted Token and can
// be defined after they have been copied into other rules. Matching advances a position through a
// TokenList, appends results to a TokenTree and records an error candidate in a MatchState. The
// SyntacticAnalyser applies one rule to a whole list, and the LexicalAnalyser turns text into
// tokens by trying its registered kinds in order. Each test creates its tokens with new and frees
// them itself, using deleteTokens for matched output trees.
TEST(ConfigTree, InsertEraseAndPreorder)
{
    IntTree t;
    EXPECT_TRUE(t.empty());
    auto a = t.insert(t.end(), 1);
    EXPECT_EQ(t.begin(), a);
    auto c = t.insert(t.end(), 3);
    // insert places the new node before the given position, so b lands between a and c at the top
    // level.
    auto b = t.insert(c, 2); // before c
    // A node's childrenEnd is the end of its child list, so inserting there appends a child: b
    // gets 21, then 22.
    auto b1 = t.insert(b.childrenEnd(), 21);
    auto b2 = t.insert(b.childrenEnd(), 22);
    t.insert(b1.childrenEnd(), 211);
    EXPECT_EQ(b1.parent(), b);
    // Top-level nodes report the tree's end as their parent. Depth counts from 0 at the top level,
    // so 211 under 21 under b is at depth 2.
    EXPECT_EQ(b.parent(), t.end());
    EXPECT_EQ(b1.childrenBegin().depth(), 2);
    EXPECT_EQ(a.depth(), 0);

    std::vector<int> order;
    // preorderNext visits a node, then its children, then its next sibling. Past the last node it
    // returns the root position, which ends the walk.
    for (auto p = t.begin(); !p.isRoot(); p = p.preorderNext()) order.push_back(*p);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 21, 211, 22, 3}));
    EXPECT_TRUE(c.preorderNext().isRoot());

    // a kept position survives inserts and erases elsewhere
    auto next = t.erase(b1);
    // erase returns the position after the removed node, here its sibling 22.
    EXPECT_EQ(next, b2);
    // Removing the last child yields the parent's child-end position.
    EXPECT_EQ(t.erase(b2), b.childrenEnd());
    EXPECT_EQ(*b, 2);
    // A child-end position dereferences to its parent's value, 2 here.
    EXPECT_EQ(*b.childrenEnd(), 2);
    EXPECT_EQ(t.erase(a), b);
    EXPECT_EQ(t.erase(b), c);
    // Erasing the last top-level node yields the tree's end.
    EXPECT_EQ(t.erase(c), t.end());
    EXPECT_TRUE(t.empty());
}

TEST(ConfigTree, EndPositionsCannotBeErased)
{
    IntTree t;
    auto n = t.insert(t.end(), 1);
    // The tree end and a node's child-end are both end positions, and erase throws a C string for
    // either.
    EXPECT_THROW(t.erase(t.end()), const char*);
    EXPECT_THROW(t.erase(n.childrenEnd()), const char*);
    try
    {
        t.erase(t.end());
    }
    catch (const char* text)
    {
        EXPECT_STREQ(text, "\xCD\xE5\xEB\xFC\xE7\xFF \xF3\xE4\xE0\xEB\xE8\xF2\xFC \xF2\xE0\xEA\xEE\xE9 \xFD\xEB\xE5\xEC\xE5\xED\xF2");
    }
    // The node inserted above survives both failed erases.
    EXPECT_FALSE(t.empty());
}

TEST(ConfigTree, ClearingHandsEveryValueOverAfterItsChildren)
{
    IntTree t;
    auto a = t.insert(t.end(), 1);
    auto a1 = t.insert(a.childrenEnd(), 11);
    t.insert(a1.childrenEnd(), 111);
    t.insert(a1.childrenEnd(), 112);
    t.insert(a.childrenEnd(), 12);
    t.insert(t.end(), 2);
    auto c = t.insert(t.end(), 3);
    t.insert(c.childrenEnd(), 31);
    std::vector<int> disposed;
    // clearWith passes values in postorder: children before their parent, siblings in order. That
    // gives 111, 112, 11, 12, 1, then 2, then 31, 3.
    t.clearWith([&](int v) { disposed.push_back(v); });
    EXPECT_EQ(disposed, (std::vector<int>{111, 112, 11, 12, 1, 2, 31, 3}));
    EXPECT_TRUE(t.empty());
    // After clearing, begin is the root position, the same marker that stops a preorder walk.
    EXPECT_TRUE(t.begin().isRoot());
    // the emptied tree takes nodes again
    t.insert(t.end(), 4);
    EXPECT_EQ(*t.begin(), 4);
}

TEST(ConfigTree, MoveAndCopySubtrees)
{
    IntTree from, to;
    auto x = from.insert(from.end(), 1);
    from.insert(x.childrenEnd(), 11);
    from.insert(from.end(), 2);
    auto target = to.insert(to.end(), 0);
    // copySubtree copies x together with its child 11 to the end of the other tree and leaves the
    // source intact.
    to.copySubtree(to.end(), x);
    // moveNodes moves the sibling range from begin up to end, here 1 with 11 and then 2, to the
    // end of target's children. This empties the source tree.
    IntTree::moveNodes(target.childrenEnd(), from.begin(), from.end());
    EXPECT_TRUE(from.empty());
    std::vector<int> order;
    for (auto p = to.begin(); !p.isRoot(); p = p.preorderNext()) order.push_back(*p);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 11, 2, 1, 11}));
    // a node is not moved into its own subtree
    auto inner = target.childrenBegin();
    // Moving target into the child list of its own child would create a cycle; after the call,
    // target is still the first top-level node.
    IntTree::moveNodes(inner.childrenEnd(), target, target.nextSibling());
    EXPECT_EQ(to.begin(), target);
}

TEST(ConfigRule, DefinitionReachesEarlierCopies)
{
    // A default Rule is an undefined handle. Copies made from it, such as the one orRule keeps,
    // follow whatever is assigned to it later.
    Rule forward;
    Rule alternative = orRule(forward, Rule(new SeparatorToken(true, "x")));
    Token* a = new SeparatorToken(true, "a");
    Rule built(a);
    forward = built;
    EXPECT_EQ(a->useCount(), 3); // built, forward and the copy inside the alternative

    TokenList tokens{new SeparatorToken(true, "a")};
    size_t position = 0;
    TokenTree out;
    MatchState state;
    // The alternative reaches a through the forward copy and consumes the single token.
    EXPECT_TRUE(alternative.token()->match(tokens, position, out, state));
    EXPECT_EQ(position, 1u);
    // deleteTokens frees the result tokens that match placed in out; the input list is freed
    // separately.
    deleteTokens(out);

    // a second definition replaces the first in every waiting copy
    Token* b = new SeparatorToken(true, "b");
    // Reassigning forward takes a away from forward and from the copy inside the alternative,
    // leaving only built. b is then held by forward and by that copy.
    forward = Rule(b);
    EXPECT_EQ(a->useCount(), 1);
    EXPECT_EQ(b->useCount(), 2);
    for (Token* t : tokens) delete t;
}

TEST(ConfigRule, LastHandleDeletesTheToken)
{
    Token* t = new SeparatorToken(true, ";");
    auto first = std::make_unique<Rule>(t);
    {
        // Copying a Rule adds one use of the token, and destroying the copy takes it back.
        Rule second(*first);
        EXPECT_EQ(t->useCount(), 2);
    }
    EXPECT_EQ(t->useCount(), 1);
    first.reset(); // deletes t (leak-checked under the sanitizer)

    Rule waiting;
    {
        Rule empty;
        // The source handle dies right after the assignment, yet waiting can still take a
        // definition afterwards.
        waiting = empty;
    }
    waiting = Rule(new SeparatorToken(true, ","));
    EXPECT_TRUE(waiting.isDefined());
}

TEST(ConfigRule, RecursiveReleaseFreesCyclicGrammar)
{
    // list := "{" (list | "x")* "}", released through the analyser
    Rule list;
    // list appears inside its own definition, so the grammar refers back to itself through the
    // forward copy.
    list = blockRule(new SeparatorToken(true, "{"), new SeparatorToken(true, "}"),
                     countRule(orRule(list, Rule(new SeparatorToken(true, "x"))), 0, -1));
    TokenTree tree;
    {
        SyntacticAnalyser analyser;
        analyser.setTree(&tree);
        analyser.setRule(list);
        // After the analyser has taken the rule, clearing the test's handle leaves the analyser as
        // the only holder of the cyclic grammar until it goes out of scope.
        list = Rule();
        TokenList tokens;
        for (const char* s : {"{", "x", "{", "}", "}"}) tokens.push_back(new SeparatorToken(true, s));
        EXPECT_TRUE(analyser.analyse(tokens));
        for (Token* t : tokens) delete t;
    }
    // The tree outlives the analyser and the grammar, so its result tokens must stand on their
    // own.
    ASSERT_FALSE(tree.empty());
    EXPECT_EQ((*tree.begin())->text(), "{}");
    deleteTokens(tree);
}

TEST(ConfigSyntax, CountAndOrRules)
{
    auto sep = [](const char* s) { return Rule(new SeparatorToken(true, s)); };
    TokenList one{new SeparatorToken(true, "a")};
    TokenList two{new SeparatorToken(true, "a"), new SeparatorToken(true, "a")};
    // Count ranges use -1 for no upper bound. An or tries its alternatives in order and keeps the
    // first match, so it takes one a even though the and could take two. A failed and restores the
    // position even after its first element matched. A block whose inner rule never matches still
    // matches its two delimiters, ending at 2.
    struct Case
    {
        const char* name;
        Rule rule;
        TokenList* tokens;
        bool ok;
        size_t position;
    } cases[] = {
        {"one or more, once", countRule(sep("a"), 1, -1), &one, true, 1},
        {"two or more, once", countRule(sep("a"), 2, -1), &one, false, 0},
        {"at most one of two", countRule(sep("a"), 0, 1), &two, true, 1},
        {"first alternative wins", orRule(sep("a"), andRule(sep("a"), sep("a"))), &two, true, 1},
        {"chain fails whole", andRule(sep("a"), sep("b")), &two, false, 0},
        {"empty block", blockRule(new SeparatorToken(true, "a"), new SeparatorToken(true, "a"), sep("z")), &two, true, 2},
    };
    for (Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        size_t position = 0;
        TokenTree out;
        MatchState state;
        // match returns whether the rule matched and moves position past the tokens it consumed.
        EXPECT_EQ(c.rule.token()->match(*c.tokens, position, out, state), c.ok);
        EXPECT_EQ(position, c.position);
        deleteTokens(out);
    }
    for (Token* t : one) delete t;
    for (Token* t : two) delete t;
}

// A chain's result must stay whole after the grammar that built it is gone, and a failing chain
// leaves the position and names the token where it stopped, whichever way its elements match.
TEST(ConfigSyntax, ChainResultsOutliveTheirGrammar)
{
    // Gives each token a one-byte place at the given offset, so the error candidate can be
    // recognised by its offset.
    auto place = [](Token* t, uint32_t offset) {
        t->setPlace(offset, 1);
        return t;
    };
    // The quoted literal covers offsets 3 to 5. Its text is set after the case table and before
    // any matching.
    auto* quoted = new DataBlockToken(true, "\"", "\"", nullptr);
    quoted->setPlace(3, 3);
    TokenList list{place(new IdentifierToken(true, "key"), 0), place(new SeparatorToken(true, "="), 1),
                   place(new SeparatorToken(true, ";"), 2), quoted, place(new SeparatorToken(true, "}"), 6)};
    // In the skipped case the = element is created with false: it is consumed, so position still
    // moves by two, but it is not kept, leaving one node and the text key.
    struct Case
    {
        const char* name;
        // Each call builds fresh element tokens, so the chain under test and the comparison
        // prototype never share them.
        std::vector<Token*> (*elements)();
        size_t start;
        bool ok;
        const char* text;  // of the result
        size_t kept;       // matched nodes
        uint32_t stoppedAt; // offset of the error candidate
    } cases[] = {
        {"terminals", [] { return std::vector<Token*>{new IdentifierToken(true, ""), new SeparatorToken(true, "=")}; }, 0,
         true, "key=", 2, 1},
        {"skipped element", [] { return std::vector<Token*>{new IdentifierToken(true, ""), new SeparatorToken(false, "=")}; },
         0, true, "key", 1, 1},
        {"with a literal",
         [] { return std::vector<Token*>{new SeparatorToken(true, ";"), new StringToken(true, "")}; }, 2, true, ";\"a", 2, 6},
        {"second fails", [] { return std::vector<Token*>{new IdentifierToken(true, ""), new SeparatorToken(true, "{")}; }, 0,
         false, "", 0, 1},
    };
    quoted->setText("\"a");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TokenTree out;
        MatchState state;
        size_t position = c.start;
        bool ok;
        {
            // The chain rule exists only inside this block, so every check after it sees the
            // result once its grammar is gone.
            Rule chain(new ChainToken(true, c.elements()));
            ok = chain.token()->match(list, position, out, state);
        }
        EXPECT_EQ(ok, c.ok);
        // Each case leaves an At candidate, whether it succeeds or fails. For the failing case it
        // is the = at offset 1, where { was expected.
        ASSERT_EQ(state.error.kind, ErrorCandidate::At);
        EXPECT_EQ(state.error.token->offset(), c.stoppedAt);
        if (!ok)
        {
            // A failed chain restores the starting position.
            EXPECT_EQ(position, c.start);
            deleteTokens(out);
            continue;
        }
        EXPECT_EQ(position, c.start + 2);
        ASSERT_EQ(out.begin().nextSibling(), out.end());
        auto* result = dynamic_cast<ChainToken*>(*out.begin());
        ASSERT_NE(result, nullptr);
        ChainToken prototype(true, c.elements());
        // A matched chain must equal a prototype built from unmatched elements. With false, the
        // comparison is case-sensitive, as the identifier checks below show.
        EXPECT_TRUE(result->equals(prototype, false));
        std::unique_ptr<Token> copy(result->clone());
        EXPECT_TRUE(copy->equals(*result, false));
        EXPECT_EQ(result->text(), c.text);
        size_t kept = 0;
        // Counts the top-level nodes of the chain's matched subtree.
        for (auto p = result->matched().begin(); !p.isEnd(); p = p.nextSibling()) ++kept;
        EXPECT_EQ(kept, c.kept);
        deleteTokens(out);
    }
    for (Token* t : list) delete t;
}

TEST(ConfigSyntax, AnalyserErrors)
{
    TokenTree tree;
    SyntacticAnalyser analyser;
    // With no tree set, analyse returns false instead of throwing.
    EXPECT_FALSE(analyser.analyse({}));
    analyser.setTree(&tree);
    analyser.setRule(countRule(Rule(new SeparatorToken(true, ";")), 1, -1));
    // The one-or-more rule still accepts an empty token list.
    EXPECT_TRUE(analyser.analyse({}));

    auto* a = new SeparatorToken(true, ";");
    a->setPlace(0, 1);
    auto* b = new SeparatorToken(true, "}");
    b->setPlace(1, 1);
    TokenList prefix{a, b};
    try
    {
        // The ; matches once and the } is left over, so analyse throws an Error at offset 1, the
        // place of the }.
        analyser.analyse(prefix);
        FAIL();
    }
    catch (const SyntacticAnalyser::Error& e)
    {
        EXPECT_EQ(e.message, "Error");
        EXPECT_EQ(e.offset, 1u);
    }
    EXPECT_FALSE(tree.empty()); // the prefix stays
    deleteTokens(tree);

    analyser.setRule(andRule(Rule(new SeparatorToken(true, ";")), Rule(new SeparatorToken(true, ";"))));
    // The rule needs two ; tokens but only one is given. Running out of tokens is reported as End
    // Of File with offset and length 0.
    TokenList truncated{a};
    try
    {
        analyser.analyse(truncated);
        FAIL();
    }
    catch (const SyntacticAnalyser::Error& e)
    {
        EXPECT_EQ(e.message, "End Of File");
        EXPECT_EQ(e.offset, 0u);
        EXPECT_EQ(e.length, 0u);
    }
    // a and b belong to the test's lists, not to the tree, so they are deleted once, here.
    delete a;
    delete b;
}

TEST(ConfigTokens, EqualityAndValidity)
{
    // A separator with empty text is invalid and scans nothing.
    EXPECT_FALSE(SeparatorToken(true, "").isValid());
    Token* emitted = nullptr;
    Token source;
    source.setText("x");
    EXPECT_FALSE(SeparatorToken(true, "").scan(source, &emitted));

    // Digit and identifier kinds with null or empty text match any text. With text they must match
    // exactly, and passing true makes the identifier comparison ignore case.
    EXPECT_TRUE(DigitToken(true, "0").equals(DigitToken(true, "0"), false));
    EXPECT_FALSE(DigitToken(true, "0").equals(DigitToken(true, "00"), false));
    EXPECT_TRUE(DigitToken(true, nullptr).equals(DigitToken(true, "123"), false));
    EXPECT_TRUE(IdentifierToken(true, "").equals(IdentifierToken(true, "any"), false));
    EXPECT_FALSE(IdentifierToken(true, "Any").equals(IdentifierToken(true, "any"), false));
    EXPECT_TRUE(IdentifierToken(true, "Any").equals(IdentifierToken(true, "any"), true));
    // Reals compare by value: two empty ones are equal, an empty one never equals a value, and NaN
    // is not equal to itself.
    EXPECT_TRUE(RealNumberToken(true, std::nullopt).equals(RealNumberToken(true, std::nullopt), false));
    EXPECT_FALSE(RealNumberToken(true, 1.0).equals(RealNumberToken(true, std::nullopt), false));
    EXPECT_FALSE(RealNumberToken(true, NAN).equals(RealNumberToken(true, NAN), false));
    // Tokens of different kinds are unequal even when their text is the same.
    EXPECT_FALSE(SeparatorToken(true, "a").equals(IdentifierToken(true, "a"), false));
}

TEST(ConfigTokens, QuotedBlocks)
{
    std::vector<std::string> escapes{"\\\"", "\\\\"};
    // The escape list names the sequences that do not close the block, so the escaped quote stays
    // inside the text.
    DataBlockToken quote(true, "\"", "\"", &escapes);
    Token source;
    source.setText("\"a\\\"b\"");
    Token* emitted = nullptr;
    ASSERT_TRUE(quote.scan(source, &emitted));
    ASSERT_NE(emitted, nullptr);
    // The emitted text drops both quotes but keeps the escape undecoded. Its length of 6 covers
    // all six source bytes, quotes included.
    EXPECT_EQ(emitted->text(), "a\\\"b");
    EXPECT_EQ(emitted->length(), 6u);
    EXPECT_TRUE(source.atEnd());
    delete emitted;

    source.setText("\"open");
    // An unterminated block fails and leaves the cursor at 0, where the scan began.
    EXPECT_FALSE(quote.scan(source, &emitted));
    EXPECT_EQ(source.cursor(), 0u);

    // The input is backslash, backslash, n; a doubled backslash decodes to one, leaving backslash,
    // n.
    std::string text = "\\\\n";
    EXPECT_TRUE(decodeEscapes(text));
    EXPECT_EQ(text, "\\n");
    text = "bad\\x41";
    // An unknown escape such as \x, or a lone trailing backslash, makes decoding fail.
    EXPECT_FALSE(decodeEscapes(text));
    text = "trailing\\";
    EXPECT_FALSE(decodeEscapes(text));
}

TEST(ConfigLexer, TokensAndErrors)
{
    LexicalAnalyser lexer;
    // Separators created with false are consumed but not emitted, so spaces split tokens without
    // appearing in the list.
    EXPECT_TRUE(lexer.addToken(new SeparatorToken(false, " ")));
    EXPECT_TRUE(lexer.addToken(new IdentifierToken(true, "")));
    EXPECT_TRUE(lexer.addToken(new DigitToken(true, nullptr)));
    EXPECT_FALSE(lexer.addToken(nullptr));
    // With length 0, the whole zero-terminated string is analysed, giving abc, 12 and x9.
    EXPECT_TRUE(lexer.parse("abc 12 x9", 0));
    ASSERT_EQ(lexer.tokens().size(), 3u);
    EXPECT_EQ(lexer.tokens()[2]->text(), "x9");
    // x9 starts after the seven bytes a, b, c, space, 1, 2 and space.
    EXPECT_EQ(lexer.tokens()[2]->offset(), 7u);
    EXPECT_EQ(lexer.tokens()[2]->length(), 2u);
    // Each parse replaces the previous token list.
    EXPECT_TRUE(lexer.parse("z", 0));
    EXPECT_EQ(lexer.tokens().size(), 1u);
    try
    {
        // The ! at offset 5 matches no registered kind, so parse throws with that offset and a
        // length of 1.
        lexer.parse("ab cd!e", 0);
        FAIL();
    }
    catch (const LexicalAnalyser::Error& e)
    {
        EXPECT_EQ(e.message, "Unknown symbol");
        EXPECT_EQ(e.offset, 5u);
        EXPECT_EQ(e.length, 1u);
    }
    try
    {
        // A std::string argument is taken as a file path, and a path that cannot be opened throws
        // at offset 0.
        lexer.parse(std::string("/nonexistent/dir/file.cfg"));
        FAIL();
    }
    catch (const LexicalAnalyser::Error& e)
    {
        EXPECT_EQ(e.message, "Error opening file");
        EXPECT_EQ(e.offset, 0u);
    }
    // Text made only of skipped separators succeeds and yields no tokens.
    EXPECT_TRUE(lexer.parse(" ", 0));
    EXPECT_TRUE(lexer.tokens().empty());
}

// Kinds are tried in registration order whatever byte starts the text, also for kinds added after
// a first analysis.
TEST(ConfigLexer, FirstRegisteredKindWins)
{
    struct Case
    {
        const char* name;
        std::vector<Token*> kinds;
        std::string text;
        std::vector<std::string> texts;
    };
    std::vector<std::string> none;
    // The first registered kind that matches wins: a separator a registered first splits ab, while
    // an identifier registered first takes all of it. A comment registered after / never starts,
    // because / wins at each slash. The named identifier takes ab twice from abab, then the space
    // fails. An explicit length lets a zero byte pass through a block.
    Case cases[] = {
        {"separator before identifier", {new SeparatorToken(true, "a"), new IdentifierToken(true, "")}, "ab", {"a", "b"}},
        {"identifier before separator", {new IdentifierToken(true, ""), new SeparatorToken(true, "a")}, "ab", {"ab"}},
        {"slash before comment", {new SeparatorToken(true, "/"), new DataBlockToken(true, "//", "\r\n", &none)}, "//", {"/", "/"}},
        {"comment before slash", {new DataBlockToken(true, "//", "!", &none), new SeparatorToken(true, "/")}, "//x!/", {"x", "/"}},
        {"named identifier", {new IdentifierToken(true, "ab"), new IdentifierToken(true, "")}, "abab c", {"ab", "ab"}},
        {"zero byte inside a block", {new DataBlockToken(true, "<", ">", &none)}, std::string("<a\0b>", 5), {std::string("a\0b", 3)}},
    };
    for (Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        LexicalAnalyser lexer;
        for (Token* k : c.kinds) lexer.addToken(k);
        std::vector<std::string> texts;
        // Some cases end on an unknown symbol; the tokens scanned before the error can still be
        // read through tokens().
        try
        {
            lexer.parse(c.text.data(), static_cast<int32_t>(c.text.size()));
        }
        catch (const LexicalAnalyser::Error&)
        {
        }
        for (Token* t : lexer.tokens()) texts.push_back(t->text());
        EXPECT_EQ(texts, c.texts);
    }

    LexicalAnalyser lexer;
    lexer.addToken(new IdentifierToken(true, ""));
    // Without a space kind the blank is unknown. A kind added after that failed analysis is used
    // by the next parse.
    EXPECT_THROW(lexer.parse("a b", 0), LexicalAnalyser::Error);
    lexer.addToken(new SeparatorToken(false, " "));
    EXPECT_TRUE(lexer.parse("a b", 0));
    EXPECT_EQ(lexer.tokens().size(), 2u);
}

TEST(ConfigLexer, RowsCountEveryLineEnd)
{
    // rowOfOffset returns the 1-based row of a byte offset. CR LF counts as one line end, and a
    // lone CR or LF each count as one, so LF followed by CR LF before offset 4 gives row 3. A line
    // end at the offset itself is not yet counted, so a\rb at offset 1 stays on row 1.
    struct Case
    {
        const char* text;
        size_t offset;
        uint32_t row;
    } cases[] = {
        {"abc", 2, 1},  {"a\r\nb", 3, 2}, {"a\n\nb", 3, 3}, {"a\r\rb", 3, 3},
        {"a\n\r\nb", 4, 3}, {"a\r\n\r\nb", 5, 3}, {"a\rb", 1, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
        EXPECT_EQ(rowOfOffset(c.text, c.offset), c.row);
    }
}
