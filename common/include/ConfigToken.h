// Tokens of the configuration parser: lexical kinds, list tokens, grammar elements and tree values,
// and the Rule handles that share grammar elements.
#pragma once

#include "common/include/ConfigTree.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace config
{
class Token;
using TokenTree = tree<Token*>;
using TokenList = std::vector<Token*>;

void deleteTreeTokens(TokenTree& tree);
// Deletes the token of every node, then empties the tree. Most match outputs are empty.
inline void deleteTokens(TokenTree& tree)
{
    if (!tree.empty()) deleteTreeTokens(tree);
}

// Where matching got furthest: none, a token of the token list, or the end-of-input mark.
// `Unset` and `reset` let a match record its effect on the candidate so it can be replayed.
struct ErrorCandidate
{
    enum Kind : uint8_t { Unset, None, At, EndOfInput };
    Kind kind = None;
    const Token* token = nullptr;
    bool reset = false;     // a "none" was noted since the candidate was Unset
    bool hardReset = false; // the candidate was cleared outright (also over the end-of-input mark)

    void note(const Token* t);
    void noteNone();
    void noteEndOfInput();
    void clearOutright();
    // The candidate after `effect`, recorded from Unset, is replayed on top of this one.
    void apply(const ErrorCandidate& effect);
};

// State of one analysis shared by every match: the error candidate, the nesting depth and the
// positions where a nested element is already known to fail (so failed alternatives are not
// re-matched, which would take exponential time on unclosed brackets).
struct MatchState
{
    ErrorCandidate error;
    int depth = 0;
    struct Key
    {
        const Token* element;
        size_t position;
        bool operator==(const Key& o) const { return element == o.element && position == o.position; }
    };
    struct KeyHash
    {
        size_t operator()(const Key& k) const { return std::hash<const void*>()(k.element) * 31u ^ k.position; }
    };
    std::unordered_map<Key, ErrorCandidate, KeyHash> failed;
};

// Nesting beyond this many brackets is refused, so that no input exhausts the stack.
constexpr int maxNestingDepth = 256;

// Thrown inside an analysis when the nesting limit is reached; the analyser reports it as "Error".
struct NestingTooDeep
{
    const Token* at;
};

class Rule;
class SeparatorToken;
class DigitToken;
class IdentifierToken;
class DataBlockToken;

class Token
{
public:
    Token();
    Token(const Token& other);
    explicit Token(bool keep);
    Token& operator=(const Token&) = delete;
    virtual ~Token();

    // A parse makes and frees tokens by the million; they come from recycled blocks.
    static void* operator new(std::size_t size);
    static void operator delete(void* block, std::size_t size) noexcept;

    // Tries this lexical kind at the source's cursor; on a match moves the cursor past the accepted
    // text and sets *emitted to a new token (or null when not kept or not asked for).
    virtual bool scan(Token& source, Token** emitted);
    // Matches this grammar element at `position`; on success the position stands after what it
    // consumed and `out` holds exactly the element's result; on failure the position is unchanged.
    virtual bool match(const TokenList& tokens, size_t& position, TokenTree& out, MatchState& state);
    virtual bool isSameType(const Token& other) const;
    virtual bool equals(const Token& other, bool ignoreCase) const;
    virtual Token* clone() const;
    // Lowers the use count and returns it; grammar elements release their rules first when recursive.
    virtual int32_t decrement(bool recursive);
    // False when a scan of this kind cannot accept text starting with the byte; lets the lexical
    // analyser skip kinds without changing which one matches first.
    virtual bool mayStartWith(unsigned char) const { return true; }
    // The token as one of the lexical classes (or a class derived from it), else null: what a
    // dynamic_cast gives, without its cost on every list token a grammar element looks at.
    virtual const SeparatorToken* asSeparator() const { return nullptr; }
    virtual const DigitToken* asDigits() const { return nullptr; }
    virtual const IdentifierToken* asIdentifier() const { return nullptr; }
    virtual const DataBlockToken* asDataBlock() const { return nullptr; }

    bool isValid() const { return valid_; }
    bool keep() const { return keep_; }
    const std::string& text() const { return text_; }
    uint32_t offset() const { return offset_; }
    uint32_t length() const { return length_; }
    int32_t useCount() const { return useCount_; }
    void increment() { ++useCount_; }
    void setPlace(uint32_t offset, uint32_t length)
    {
        offset_ = offset;
        length_ = length;
    }

    // The token as a scan source: its own text, or a caller's text that outlives the scans.
    void setText(const std::string& text);
    void setSource(std::string_view text);
    std::string_view sourceText() const { return source_ ? source_->text : std::string_view(); }
    void advance(uint32_t n) { cursor_ += n; }
    bool atEnd() const { return !source_ || source_->text.empty() || cursor_ >= source_->text.size(); }
    void eraseText();
    void appendText(const std::string& piece)
    {
        text_ += piece;
        sourceState().text = text_;
    }
    uint32_t cursor() const { return cursor_; }
    // Distinguishes scan sources, so that a kind may cache what it learnt about one source.
    uint64_t sourceSerial() const { return source_ ? source_->serial : 0; }

protected:
    bool valid_ = false;
    bool keep_ = false;
    std::string text_;
    uint32_t cursor_ = 0;
    uint32_t offset_ = 0;
    uint32_t length_ = 0;
    int32_t useCount_ = 0;

private:
    // Only the one token that a lexical analysis runs over is a scan source; the millions of list
    // and tree tokens stay small without these fields.
    struct Source
    {
        std::string_view text;
        uint64_t serial = 0;
    };
    Source& sourceState();
    std::unique_ptr<Source> source_;
};

// A shared handle to a grammar element; it may be declared empty, used, and defined later.
class Rule
{
public:
    Rule();
    Rule(Token* token);
    Rule(const Rule& other);
    Rule& operator=(const Rule& other);
    virtual ~Rule();

    bool isDefined() const { return defined_; }
    Token* token() const { return token_; }
    // Lets go of the token (deleting it when no handle holds it any longer).
    void release(bool recursive);

private:
    void takeDefinition(Token* token);
    void leaveSource();

    bool defined_ = false;
    Token* token_ = nullptr;
    bool releasing_ = false;
    Rule* source_ = nullptr;
    std::set<Rule*> waiting_;
};

Rule blockRule(Token* open, Token* close, const Rule& inner);
Rule andRule(const Rule& first, const Rule& second);
Rule orRule(const Rule& first, const Rule& second);
Rule countRule(const Rule& rule, int32_t min, int32_t max);
Rule optionalRule(const Rule& rule);

class SeparatorToken : public Token
{
public:
    SeparatorToken() = default;
    SeparatorToken(const SeparatorToken& other) = default;
    explicit SeparatorToken(const std::string& separator);
    SeparatorToken(bool keep, const std::string& separator);
    bool scan(Token& source, Token** emitted) override;
    bool equals(const Token& other, bool ignoreCase) const override;
    Token* clone() const override { return new SeparatorToken(*this); }
    bool mayStartWith(unsigned char c) const override { return valid_ && static_cast<unsigned char>(separator_[0]) == c; }
    const SeparatorToken* asSeparator() const override { return this; }
    const std::string& separator() const { return separator_; }

private:
    std::string separator_;
};

class DigitToken : public Token
{
public:
    DigitToken() = default;
    DigitToken(const DigitToken& other) = default;
    explicit DigitToken(const std::string& digits);
    DigitToken(bool keep, const char* digits);
    bool scan(Token& source, Token** emitted) override;
    bool equals(const Token& other, bool ignoreCase) const override;
    Token* clone() const override { return new DigitToken(*this); }
    bool mayStartWith(unsigned char c) const override { return isValidChar(c); }
    const DigitToken* asDigits() const override { return this; }
    virtual bool isValidChar(unsigned char c) const;
    const std::string& digits() const { return digits_; }

private:
    std::string digits_;
};

class IdentifierToken : public Token
{
public:
    IdentifierToken() = default;
    IdentifierToken(const IdentifierToken& other) = default;
    explicit IdentifierToken(const std::string& name);
    IdentifierToken(bool keep, const std::string& name);
    bool scan(Token& source, Token** emitted) override;
    bool equals(const Token& other, bool ignoreCase) const override;
    Token* clone() const override { return new IdentifierToken(*this); }
    bool mayStartWith(unsigned char c) const override
    {
        return name_.empty() ? isValidChar(true, c) : static_cast<unsigned char>(name_[0]) == c;
    }
    const IdentifierToken* asIdentifier() const override { return this; }
    virtual bool isValidChar(bool first, unsigned char c) const;
    const std::string& name() const { return name_; }
    bool setName(const std::string& name);

private:
    std::string name_;
};

class DataBlockToken : public Token
{
public:
    DataBlockToken() = default;
    DataBlockToken(const DataBlockToken& other);
    DataBlockToken(const std::string& open, const std::string& close);
    DataBlockToken(bool keep, const std::string& open, const std::string& close, const std::vector<std::string>* escapes);
    bool scan(Token& source, Token** emitted) override;
    bool equals(const Token& other, bool ignoreCase) const override;
    Token* clone() const override { return new DataBlockToken(*this); }
    bool mayStartWith(unsigned char c) const override { return valid_ && static_cast<unsigned char>(open_[0]) == c; }
    const DataBlockToken* asDataBlock() const override { return this; }
    const std::string& openDelimiter() const { return open_; }
    const std::string& closeDelimiter() const { return close_; }

private:
    std::string open_;
    std::string close_;
    std::vector<std::string> escapes_;
    // For a kind without escapes: on this source no close delimiter starts at or after this offset.
    uint64_t noCloseSource_ = 0;
    size_t noCloseFrom_ = 0;
};

class StringToken : public Token
{
public:
    StringToken() = default;
    StringToken(const StringToken& other) = default;
    StringToken(bool keep, const std::string& value);
    StringToken(bool keep, std::string&& value);
    bool match(const TokenList& tokens, size_t& position, TokenTree& out, MatchState& state) override;
    bool equals(const Token& other, bool ignoreCase) const override;
    Token* clone() const override { return new StringToken(*this); }
    const std::string& value() const { return value_; }
    bool setValue(const std::string& value);

private:
    std::string value_;
};

class CharToken : public Token
{
public:
    CharToken() = default;
    explicit CharToken(bool keep) : Token(keep) {}
    bool match(const TokenList& tokens, size_t& position, TokenTree& out, MatchState& state) override;
    bool isSameType(const Token&) const override { return false; }
    bool equals(const Token&, bool) const override { return false; }
    Token* clone() const override { return nullptr; }
};

class IntegerNumberToken : public Token
{
public:
    IntegerNumberToken() = default;
    IntegerNumberToken(const IntegerNumberToken& other) = default;
    IntegerNumberToken(bool keep, std::optional<int32_t> value);
    bool match(const TokenList& tokens, size_t& position, TokenTree& out, MatchState& state) override;
    bool equals(const Token& other, bool ignoreCase) const override;
    Token* clone() const override { return new IntegerNumberToken(*this); }
    const std::optional<int32_t>& value() const { return value_; }
    bool setValue(int32_t value);

private:
    std::optional<int32_t> value_;
};

class RealNumberToken : public Token
{
public:
    RealNumberToken() = default;
    RealNumberToken(const RealNumberToken& other) = default;
    RealNumberToken(bool keep, std::optional<double> value);
    bool match(const TokenList& tokens, size_t& position, TokenTree& out, MatchState& state) override;
    bool equals(const Token& other, bool ignoreCase) const override;
    Token* clone() const override { return new RealNumberToken(*this); }
    const std::optional<double>& value() const { return value_; }
    bool setValue(double value);

private:
    std::optional<double> value_;
};

// A fixed sequence of elements that yields one node holding what they matched.
class ChainToken : public Token
{
public:
    ChainToken() = default;
    ChainToken(const ChainToken& other);
    // Takes the element tokens; `matched` receives a clone of each.
    ChainToken(bool keep, std::vector<Token*> elements);
    ~ChainToken() override;
    bool match(const TokenList& tokens, size_t& position, TokenTree& out, MatchState& state) override;
    bool equals(const Token& other, bool ignoreCase) const override;
    Token* clone() const override { return new ChainToken(*this); }
    const std::vector<Token*>& elements() const;
    TokenTree& matched() { return matched_; }

private:
    // The element tokens, owned together; a match result shares its grammar chain's elements, which
    // are never changed after construction, instead of cloning them.
    struct Elements
    {
        explicit Elements(std::vector<Token*> list);
        ~Elements();
        Elements(const Elements&) = delete;
        Elements& operator=(const Elements&) = delete;
        std::vector<Token*> tokens;
        // every element matches one list token by equality (the terminal match)
        bool terminals = false;
    };
    // Built by a match: the shared elements, and the matched nodes moved in.
    ChainToken(bool keep, std::shared_ptr<const Elements> elements, TokenTree& matched);
    void joinText();
    bool matchTerminals(const TokenList& tokens, size_t& position, TokenTree& out, MatchState& state);

    std::shared_ptr<const Elements> elements_;
    TokenTree matched_;
};

// An opening element, an optional inner rule and a closing element; yields a node whose children
// are the inner results.
class BlockToken : public Token
{
public:
    BlockToken() = default;
    BlockToken(const BlockToken& other);
    BlockToken(bool keep, Token* open, Token* close, const Rule& inner);
    BlockToken(Token* open, Token* close, const Rule& inner);
    // A match result: no inner rule.
    BlockToken(bool keep, Token* open, Token* close);
    ~BlockToken() override;
    bool match(const TokenList& tokens, size_t& position, TokenTree& out, MatchState& state) override;
    bool equals(const Token& other, bool ignoreCase) const override;
    Token* clone() const override { return new BlockToken(*this); }
    int32_t decrement(bool recursive) override;
    Token* open() const { return open_; }
    Token* close() const { return close_; }

private:
    bool matchInner(const TokenList& tokens, size_t& position, TokenTree& out, MatchState& state);

    Token* open_ = nullptr;
    Token* close_ = nullptr;
    Rule inner_;
};

class AndRuleToken : public Token
{
public:
    AndRuleToken(const Rule& first, const Rule& second);
    bool match(const TokenList& tokens, size_t& position, TokenTree& out, MatchState& state) override;
    bool equals(const Token&, bool) const override { return false; }
    Token* clone() const override { return nullptr; }
    int32_t decrement(bool recursive) override;

private:
    Rule first_;
    Rule second_;
};

class OrRuleToken : public Token
{
public:
    OrRuleToken(const Rule& first, const Rule& second);
    bool match(const TokenList& tokens, size_t& position, TokenTree& out, MatchState& state) override;
    bool equals(const Token&, bool) const override { return false; }
    Token* clone() const override { return nullptr; }
    int32_t decrement(bool recursive) override;

private:
    Rule first_;
    Rule second_;
};

class CountRuleToken : public Token
{
public:
    CountRuleToken(const Rule& rule, int32_t min, int32_t max);
    bool match(const TokenList& tokens, size_t& position, TokenTree& out, MatchState& state) override;
    bool equals(const Token&, bool) const override { return false; }
    Token* clone() const override { return nullptr; }
    int32_t decrement(bool recursive) override;

private:
    Rule rule_;
    int32_t min_;
    int32_t max_;
};

// Matches a signed arithmetic expression and yields its value as one number token.
class MathCalculatorToken : public Token
{
public:
    explicit MathCalculatorToken(bool keep);
    ~MathCalculatorToken() override;
    bool match(const TokenList& tokens, size_t& position, TokenTree& out, MatchState& state) override;
    bool isSameType(const Token&) const override { return false; }
    bool equals(const Token&, bool) const override { return false; }
    Token* clone() const override { return nullptr; }

private:
    struct PostfixEntry
    {
        char op; // 0 for a number
        double value;
    };
    bool toPostfix(TokenTree::iterator first, TokenTree::iterator last, std::vector<PostfixEntry>& out);
    static bool evaluatePostfix(const std::vector<PostfixEntry>& list, bool integers, double& result);

    Rule expression_;
    bool integerResult_ = true;
    // kept between matches so that evaluating a value allocates nothing
    std::vector<PostfixEntry> postfix_;
    std::vector<char> operators_;
};

// Decodes backslash escapes in place; false on an unknown escape (the text is then partly decoded).
bool decodeEscapes(std::string& text);

// `_gcvt`: the value with `digits` significant digits, fixed or exponential ("2.", "5.e-002").
std::string formatReal(double value, int digits);
// `_itoa` with radix 10.
std::string formatInteger(int32_t value);
} // namespace config
