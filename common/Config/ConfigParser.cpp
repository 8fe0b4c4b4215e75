// ConfigParser: set-up of the configuration syntax, parsing and the top level.
#include "common/include/ConfigParser.h"

#include "common/Config/Prototypes.h"
#include "common/include/ConfigAnalysers.h"
#include "platform/win32/debug.h"
#include "platform/win32/paths.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

using namespace config;

namespace config
{
namespace
{
BlockToken* makePrototype(const char* open, const char* close, bool named)
{
    // A named opening is an identifier chained to the separator, which is the shape nameToken
    // reads. An unnamed opening is the separator alone.
    Token* opening = named ? static_cast<Token*>(new ChainToken(true, {new IdentifierToken(true, ""), new SeparatorToken(true, open)}))
                           : new SeparatorToken(true, open);
    return new BlockToken(true, opening, new SeparatorToken(true, close), Rule());
}
} // namespace

const BlockToken& namedBlockPrototype()
{
    // Built once on first use, then shared by the shape tests below and by every clone made in the
    // inserts.
    static const std::unique_ptr<BlockToken> prototype(makePrototype("{", "}", true));
    return *prototype;
}

const BlockToken& assignmentPrototype()
{
    static const std::unique_ptr<BlockToken> prototype(makePrototype("=", ";", true));
    return *prototype;
}

const BlockToken& listPrototype()
{
    static const std::unique_ptr<BlockToken> prototype(makePrototype("{", "}", false));
    return *prototype;
}

bool isNamedBlock(const Token* t)
{
    // A token is classified by comparing it with the prototype of the shape.
    return t && t->equals(namedBlockPrototype(), false);
}

bool isAssignment(const Token* t)
{
    return t && t->equals(assignmentPrototype(), false);
}

bool isList(const Token* t)
{
    return t && t->equals(listPrototype(), false);
}

// Rows count from 1. A CR, an LF or a CR LF pair each end one row, and only bytes before the
// offset (capped at the text size) count. For example, "a\r\nb\nc" at offset 5 gives row 3.
uint32_t rowOfOffset(const std::string& text, size_t offset)
{
    uint32_t row = 1;
    size_t end = offset < text.size() ? offset : text.size();
    for (size_t i = 0; i < end; ++i)
    {
        if (text[i] == '\r')
        {
            ++row;
            if (i + 1 < end && text[i + 1] == '\n') ++i;
        }
        else if (text[i] == '\n')
        {
            ++row;
        }
    }
    return row;
}

namespace
{
enum class Unended
{
    None,
    LineComment,   // a "//" with no CR LF after it
    BlockComment,  // a "/*" with no "*/" after it
};

// The first comment opener at or before the offset that has no end, read as the lexical analyser
// reads the text: such an opener is no comment, and its slashes, star and words become tokens.
Unended unendedCommentAt(const std::string& text, size_t offset)
{
    // The bound i + 1 < size keeps the look-ahead text[i + 1] inside the text.
    for (size_t i = 0; i + 1 < text.size() && i <= offset; ++i)
    {
        const char c = text[i];
        if (c == '"' || c == '\'')
        {
            // A literal runs to the next quote of its kind; a backslash pairs with that quote or
            // with a backslash. Without a closing quote the analysis stops at this one.
            size_t j = i + 1;
            while (j < text.size() && text[j] != c)
                j += text[j] == '\\' && j + 1 < text.size() && (text[j + 1] == c || text[j + 1] == '\\') ? 2 : 1;
            // An unclosed literal stops the scan; the lexical analyser would fail at that quote
            // before reaching any later comment.
            if (j >= text.size()) return Unended::None;
            i = j;
        }
        else if (c == '/' && (text[i + 1] == '/' || text[i + 1] == '*'))
        {
            const bool line = text[i + 1] == '/';
            const size_t end = text.find(line ? "\r\n" : "*/", i + 2);
            if (end == std::string::npos) return line ? Unended::LineComment : Unended::BlockComment;
            // Together with the loop's increment, this moves past the two-byte terminator.
            i = end + 1;
        }
    }
    return Unended::None;
}
} // namespace

std::string describeParseError(const ConfigParser& parser, const std::string& path)
{
    ConfigParser::Error error;
    parser.getLastError(error);
    std::string text;
    // errno is cleared so that a value left over from earlier is not reported as the read failure.
    errno = 0;
    if (!platform::readWholeFile(path, text))
        return errno != 0 ? "the file cannot be read: " + platform::fileErrorText(errno) : "the file cannot be read";
    // Column within the row, from 1; a CR LF pair ends one row.
    auto place = [&text](size_t offset, uint32_t row) {
        size_t rowStart = offset < text.size() ? offset : text.size();
        while (rowStart > 0 && text[rowStart - 1] != '\n' && text[rowStart - 1] != '\r') --rowStart;
        char where[96];
        std::snprintf(where, sizeof where, ", row %u, column %zu (byte offset %zu)", row, offset - rowStart + 1, offset);
        return std::string(where);
    };
    // The analyser gives no place for a text that stops inside an item: the place is its end.
    if (error.message == "End Of File")
        return "End Of File: the text ends inside an item, at the end of the file" +
               place(text.size(), rowOfOffset(text, text.size()));
    // A negative column means no place was recorded, so only the message (or a general text) is
    // returned.
    if (error.column < 0) return error.message.empty() ? "the file cannot be parsed" : error.message;

    const size_t offset = static_cast<size_t>(error.column);
    std::string what;
    const unsigned char byte = offset < text.size() ? static_cast<unsigned char>(text[offset]) : 0;
    char shown[16];
    // Printable ASCII other than space is shown as the character; anything else, including an
    // offset past the end (read as 0), is shown as hex.
    if (byte >= 0x21 && byte < 0x7F)
        std::snprintf(shown, sizeof shown, "'%c'", static_cast<char>(byte));
    else
        std::snprintf(shown, sizeof shown, "byte 0x%02X", byte);
    // The lexical analyser leaves no message; the syntactic one says "Error".
    if (error.message.empty())
    {
        what = std::string("Unknown symbol ") + shown;
        // The only line end registered is CR LF, so a lone CR or LF matches no kind.
        if (byte == '\n' || byte == '\r') what += " (a line end that is not CR LF)";
        // An unended comment before the quote is the cause to name, not the quote.
        if ((byte == '"' || byte == '\'') && unendedCommentAt(text, offset) == Unended::None)
            what += " (it has no closing quote)";
    }
    else
    {
        what = error.message + " at " + shown;
    }
    // A row recorded by parse is preferred; text parsed from memory records none, so the row is
    // computed here.
    const uint32_t row = error.row > 0 ? static_cast<uint32_t>(error.row) : rowOfOffset(text, offset);
    // The hint about a comment is added for both lexical and syntactic errors.
    switch (unendedCommentAt(text, offset))
    {
    case Unended::LineComment: what += " (a \"//\" comment on the last line needs a line end)"; break;
    case Unended::BlockComment: what += " (a \"/*\" comment needs its \"*/\")"; break;
    case Unended::None: break;
    }
    return what + place(offset, row);
}
} // namespace config

namespace
{
Token* separator(bool keep, const char* s)
{
    return new SeparatorToken(keep, s);
}

Token* nameChain(const char* s)
{
    return new ChainToken(true, {new IdentifierToken(true, ""), new SeparatorToken(true, s)});
}

void registerKinds(LexicalAnalyser& lexer)
{
    const std::vector<std::string> singleQuoted = {"\\'", "\\\\"};
    const std::vector<std::string> doubleQuoted = {"\\\"", "\\\\"};
    lexer.addToken(separator(false, " "));
    lexer.addToken(separator(false, "\t"));
    lexer.addToken(separator(false, "\r\n"));
    lexer.addToken(new IdentifierToken(true, ""));
    lexer.addToken(new DigitToken(true, nullptr));
    lexer.addToken(new DataBlockToken(false, "//", "\r\n", nullptr));
    lexer.addToken(new DataBlockToken(false, "/*", "*/", nullptr));
    lexer.addToken(new DataBlockToken(true, "'", "'", &singleQuoted));
    lexer.addToken(new DataBlockToken(true, "\"", "\"", &doubleQuoted));
    for (const char* s : {";", ".", ",", "=", "+", "-", "*", "/", "{", "}", "(", ")"}) lexer.addToken(separator(true, s));
}

Rule buildGrammar()
{
    // A value is tried as a math expression, then a string, then a character.
    Rule value = orRule(orRule(Rule(new MathCalculatorToken(true)), Rule(new StringToken(true, ""))), Rule(new CharToken(true)));
    Rule comma(separator(false, ","));
    Rule list;
    // list is used in its own definition, so elements may be nested lists. A list holds a first
    // element and then comma-led elements counted from zero. The comma separators are created with
    // false, unlike the braces.
    list = blockRule(separator(true, "{"), separator(true, "}"),
                     andRule(orRule(list, value), countRule(orRule(andRule(comma, list), andRule(comma, value)), 0, -1)));
    Rule assignment = blockRule(nameChain("="), separator(true, ";"), orRule(value, list));
    Rule block;
    // Blocks nest the same way and hold at least one block or assignment, as the top level does.
    block = blockRule(nameChain("{"), separator(true, "}"), countRule(orRule(block, assignment), 1, -1));
    return countRule(orRule(block, assignment), 1, -1);
}
} // namespace

ConfigParser::ConfigParser()
{
    tree_ = new TokenTree;
    lexer_ = new LexicalAnalyser;
    syntax_ = new SyntacticAnalyser;
    if (tree_ && lexer_ && syntax_)
    {
        registerKinds(*lexer_);
        syntax_->setTree(tree_);
        syntax_->setRule(buildGrammar());
        // Every public parse and getLastError does nothing until this flag is set.
        initialized_ = true;
    }
}

ConfigParser::~ConfigParser()
{
    // The tokens in the tree are deleted before the tree and the analysers that built it.
    reset();
    delete lexer_;
    delete syntax_;
    delete tree_;
    initialized_ = false;
}

void ConfigParser::reset()
{
    // Only the tokens are deleted here; the nodes are cleared by the next analyse.
    if (tree_ && !tree_->empty()) deleteTokens(*tree_);
}

bool ConfigParser::getLastError(Error& error) const
{
    if (!initialized_) return false;
    error = lastError_;
    return true;
}

bool ConfigParser::parse(const std::string& path)
{
    // The error is cleared on every call, so getLastError always describes the latest parse.
    lastError_.reset();
    if (!initialized_ || !lexer_->isReady() || !syntax_->isReady()) return false;
    reset();
    try
    {
        if (!lexer_->parse(path)) return false;
    }
    catch (const LexicalAnalyser::Error& e)
    {
        // A read that another process spoilt goes well when the reason is looked for again, and
        // what stands at the path does not tell a stream whose read would wait.
        if (e.systemError == ESTALE || e.systemError == EAGAIN)
            lastError_.message = "the file cannot be read: " + platform::fileErrorText(e.systemError);
        // Only errors with a length carry a place. A file that cannot be opened has length 0, so
        // it gets no row or column.
        if (e.length > 0)
        {
            uint32_t row = 0;
            std::string text;
            if (getRowAndTextFromOffset(path, e.offset, e.length, &row, &text)) lastError_.row = static_cast<int32_t>(row);
            // column holds the byte offset, which is how describeParseError reads it.
            lastError_.column = static_cast<int32_t>(e.offset);
        }
        return false;
    }
    try
    {
        if (!syntax_->analyse(lexer_->tokens())) return false;
    }
    catch (const SyntacticAnalyser::Error& e)
    {
        lastError_.message = e.message;
        if (e.length > 0)
        {
            uint32_t row = 0;
            std::string text;
            if (getRowAndTextFromOffset(path, e.offset, e.length, &row, &text)) lastError_.row = static_cast<int32_t>(row);
            lastError_.column = static_cast<int32_t>(e.offset);
        }
        return false;
    }
    // The path is kept only after both analysers succeed.
    path_ = path;
    return true;
}

bool ConfigParser::parse(const char* text, int32_t length)
{
    lastError_.reset();
    if (!initialized_ || !lexer_->isReady() || !syntax_->isReady()) return false;
    if (!DEBUG_CHECK(text != nullptr)) return false;
    reset();
    try
    {
        if (!lexer_->parse(text, length)) return false;
        if (!syntax_->analyse(lexer_->tokens())) return false;
    }
    catch (const LexicalAnalyser::Error& e)
    {
        // Text parsed from memory has no file to count rows in, so only the offset is kept, and no
        // message either.
        if (e.length > 0) lastError_.column = static_cast<int32_t>(e.offset);
        return false;
    }
    catch (const SyntacticAnalyser::Error& e)
    {
        if (e.length > 0) lastError_.column = static_cast<int32_t>(e.offset);
        return false;
    }
    return true;
}

bool ConfigParser::getRowAndTextFromOffset(std::string path, uint32_t offset, uint32_t length, uint32_t* row, std::string* text)
{
    std::string content;
    if (!platform::readWholeFile(path, content)) return false;
    // An empty file or an offset at or past its end gives false and leaves *row and *text
    // unchanged.
    if (content.empty() || offset >= content.size()) return false;
    *row = rowOfOffset(content, offset);
    *text = content.substr(offset, length);
    return true;
}

ConfigParser::iterator ConfigParser::begin()
{
    TokenTree::iterator p = tree_->begin();
    while (!p.isEnd() && !isItem(*p)) p = p.nextSibling();
    return iterator(tree_, p, true);
}

ConfigParser::iterator ConfigParser::end()
{
    return iterator(tree_, tree_->end(), true);
}

ConfigParser::iterator ConfigParser::find(std::string name)
{
    iterator last = end();
    for (iterator it = begin(); it != last; ++it)
        if (it.name() == name) return it;
    return last;
}

void ConfigParser::dump(std::string path)
{
    std::string listing;
    // The tree is walked in preorder until the walk comes back to the root. Each node is indented
    // by two spaces per level, and a node without a token gives an empty line.
    for (TokenTree::iterator p = tree_->begin(); !p.isRoot(); p = p.preorderNext())
    {
        listing.append(static_cast<size_t>(2 * p.depth()), ' ');
        if (*p) listing += (*p)->text();
        listing += "\r\n";
    }
    platform::writeFileAtomic(path, listing.data(), listing.size());
}
