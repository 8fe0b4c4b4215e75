// The lexical and the syntactic analyser.
#include "common/include/ConfigAnalysers.h"

#include "platform/win32/paths.h"

#include <cerrno>
#include <cstring>

namespace config
{
// ---- LexicalAnalyser ----

LexicalAnalyser::~LexicalAnalyser()
{
    // The analyser owns both lists: the emitted tokens are deleted first, then the registered
    // kinds that produced them.
    clearTokens();
    for (Token* k : kinds_) delete k;
}

bool LexicalAnalyser::addToken(Token* kind)
{
    if (!kind) return false;
    kinds_.push_back(kind);
    // Adding a kind marks the per-byte candidate table stale, so the next call to candidates
    // rebuilds it. One registered kind is enough to make the analyser ready.
    candidatesStale_ = true;
    ready_ = true;
    return true;
}

void LexicalAnalyser::clearTokens()
{
    for (Token* t : tokens_) delete t;
    tokens_.clear();
}

bool LexicalAnalyser::readFile(const std::string& path, std::string& text)
{
    return platform::readWholeFile(path, text);
}

// For each possible first byte, the table lists the kinds whose mayStartWith accepts it, in
// registration order. Order therefore sets priority in tokenize, where the first kind that scans
// successfully wins. The whole table is rebuilt at once whenever it is stale.
const std::vector<Token*>& LexicalAnalyser::candidates(unsigned char first)
{
    if (candidatesStale_)
    {
        for (int c = 0; c < 256; ++c)
        {
            candidates_[c].clear();
            for (Token* kind : kinds_)
                if (kind->mayStartWith(static_cast<unsigned char>(c))) candidates_[c].push_back(kind);
        }
        candidatesStale_ = false;
    }
    return candidates_[first];
}

bool LexicalAnalyser::tokenize(std::string_view text)
{
    // Empty text clears the tokens and succeeds. Otherwise tokens are appended to whatever is
    // already held, which is why both parse overloads clear first.
    if (text.empty())
    {
        clearTokens();
        return true;
    }
    // This token only serves as a cursor over the text; each kind's scan reads from it and moves
    // it on.
    Token source;
    source.setSource(text);
    while (!source.atEnd())
    {
        bool matched = false;
        for (Token* kind : candidates(static_cast<unsigned char>(text[source.cursor()])))
        {
            Token* emitted = nullptr;
            if (kind->scan(source, &emitted))
            {
                // A kind may match and emit nothing; its text is then consumed but leaves no token
                // in the list.
                if (emitted) tokens_.push_back(emitted);
                matched = true;
                break;
            }
        }
        // No candidate for this byte scanned successfully, so the error points at the single byte
        // under the cursor.
        if (!matched) throw Error{"Unknown symbol", source.cursor(), 1};
    }
    return true;
}

bool LexicalAnalyser::parse(const std::string& path)
{
    clearTokens();
    std::string text;
    // errno is taken at the moment of the failed read, and the error carries no place (offset and
    // length 0).
    if (!readFile(path, text)) throw Error{"Error opening file", 0, 0, errno};
    return tokenize(text);
}

bool LexicalAnalyser::parse(const char* text, int32_t length)
{
    clearTokens();
    // A null text is treated like an empty one: the tokens are cleared and the call succeeds.
    if (!text) return tokenize(std::string_view());
    // A length of zero or less means the text ends at its terminating NUL; parse("a=1;", 0) scans
    // 4 bytes.
    size_t n = length > 0 ? static_cast<size_t>(length) : std::strlen(text);
    return tokenize(std::string_view(text, n));
}

// ---- SyntacticAnalyser ----

namespace
{
struct OwnedTree : TokenTree
{
    // Deletes the tokens of whatever nodes are still in this tree when analyse returns or throws.
    ~OwnedTree() { deleteTokens(*this); }
};
} // namespace

SyntacticAnalyser::~SyntacticAnalyser()
{
    root_.release(true);
}

void SyntacticAnalyser::setTree(TokenTree* tree)
{
    tree_ = tree;
    // analyse refuses to run until a tree is set.
    ready_ = tree != nullptr;
}

bool SyntacticAnalyser::setRule(const Rule& rule)
{
    root_.release(true);
    root_ = rule;
    return true;
}

bool SyntacticAnalyser::analyse(const TokenList& tokens)
{
    if (!ready_) return false;
    // The output tree is cleared on every call, so an empty token list leaves an empty tree and
    // succeeds.
    tree_->clear();
    if (tokens.empty()) return true;
    size_t position = 0;
    MatchState state;
    OwnedTree local;
    bool ok = false;
    try
    {
        ok = root_.token() && root_.token()->match(tokens, position, local, state);
    }
    catch (const NestingTooDeep& deep)
    {
        // Nesting that goes too deep is reported at the token where it happened.
        throw Error{"Error", deep.at->offset(), deep.at->length()};
    }
    if (ok)
    {
        // The matched nodes are appended to the output tree even when the checks below then throw
        // for leftover tokens.
        TokenTree::moveNodes(tree_->end(), local.begin(), local.end());
        // Tokens are left when an item after the last complete one failed; one that the end of
        // the text cut short is reported as such, wherever it stands.
        if (position < tokens.size() && state.error.kind == ErrorCandidate::EndOfInput) throw Error{"End Of File", 0, 0};
        // Leftover tokens are reported at the first token the rule did not consume.
        if (position < tokens.size()) throw Error{"Error", tokens[position]->offset(), tokens[position]->length()};
        return true;
    }
    // On a failed match, a match cut short by the end of input takes precedence; then comes a
    // recorded token; otherwise the error has no place.
    if (state.error.kind == ErrorCandidate::EndOfInput) throw Error{"End Of File", 0, 0};
    if (state.error.kind == ErrorCandidate::At) throw Error{"Error", state.error.token->offset(), state.error.token->length()};
    throw Error{"Error", 0, 0};
}
} // namespace config
