// The token classes: lexical scans, terminal and literal matches, equality and copies.
#include "common/include/ConfigToken.h"

#include "common/include/SmallBlockPool.h"
#include "platform/win32/cp1251.h"

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <typeinfo>

namespace config
{
namespace
{
// Each setText or setSource stamps the source with the next serial, starting at 1, so a cached
// scan result can tell whether it belongs to the text now being scanned.
std::atomic<uint64_t> nextSourceSerial{1};

// Only ASCII A to Z fold when case is ignored; every other byte must match exactly, so "Name"
// equals "NAME" but bytes above 127 never fold.
bool sameText(const std::string& a, const std::string& b, bool ignoreCase)
{
    if (a.size() != b.size()) return false;
    if (!ignoreCase)
    {
        // names and separators are short: a byte loop beats a library call
        const char* x = a.data();
        const char* y = b.data();
        for (size_t i = 0, n = a.size(); i < n; ++i)
            if (x[i] != y[i]) return false;
        return true;
    }
    for (size_t i = 0; i < a.size(); ++i)
    {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

// `text.compare(at, word.size(), word) == 0` for at <= text.size(), testing the first byte inline:
// scans try delimiters at every byte of comments and quoted literals.
bool wordAt(std::string_view text, size_t at, const std::string& word)
{
    const size_t n = word.size();
    // Needs at no greater than text.size(), or the subtraction wraps; an empty word matches at any
    // such place.
    if (text.size() - at < n) return false;
    if (n == 0) return true;
    if (text[at] != word[0]) return false;
    return n == 1 || std::memcmp(text.data() + at + 1, word.data() + 1, n - 1) == 0;
}

Token* tokenAt(const TokenList& tokens, size_t position)
{
    // Past the end gives null, which each match takes as the end of input.
    return position < tokens.size() ? tokens[position] : nullptr;
}

// A tree whose tokens are deleted with it: the local results of a match.
struct OwnedTree : TokenTree
{
    ~OwnedTree() { deleteTokens(*this); }
};

void moveAll(TokenTree& to, TokenTree& from)
{
    TokenTree::moveNodes(to.end(), from.begin(), from.end());
}
} // namespace

void deleteTreeTokens(TokenTree& tree)
{
    // Every token held in the tree is deleted as the tree is cleared.
    tree.clearWith([](Token* t) { delete t; });
}

// ---- error candidate ----

void ErrorCandidate::note(const Token* t)
{
    // An end of input, once noted, outlasts every later token note; only clearOutright or an
    // applied hard reset replaces it.
    if (kind == EndOfInput) return;
    // The furthest token wins: one at or before the held token's offset is ignored, so with offset
    // 40 held, a note at offset 12 changes nothing.
    if (kind == At && token->offset() >= t->offset()) return;
    kind = At;
    token = t;
}

void ErrorCandidate::noteNone()
{
    if (kind == EndOfInput) return;
    // Unlike note, this sets reset, so when the recorded effect is applied it replaces the outer
    // candidate instead of being merged by offset.
    kind = None;
    token = nullptr;
    reset = true;
}

void ErrorCandidate::noteEndOfInput()
{
    kind = EndOfInput;
    token = nullptr;
}

void ErrorCandidate::clearOutright()
{
    kind = None;
    token = nullptr;
    // hardReset makes an applied effect override everything, a held end of input included.
    hardReset = true;
}

void ErrorCandidate::apply(const ErrorCandidate& effect)
{
    // Merges what a nested match did to a fresh candidate into this one: a hard reset copies it
    // outright, a held end of input is kept, an effect at end of input or with reset replaces, and
    // a token effect goes through note so the furthest still wins. An Unset effect without flags
    // changes nothing.
    if (effect.hardReset)
    {
        kind = effect.kind;
        token = effect.token;
        hardReset = true;
        reset = reset || effect.reset;
        return;
    }
    if (kind == EndOfInput) return;
    if (effect.kind == EndOfInput)
    {
        noteEndOfInput();
    }
    else if (effect.reset)
    {
        kind = effect.kind;
        token = effect.token;
        reset = true;
    }
    else if (effect.kind == At)
    {
        note(effect.token);
    }
}

// ---- Token ----

Token::Token() = default;

// Place, text and flags are copied; the use count and source state are not in the list, so the
// copy takes their defaults rather than the original's.
Token::Token(const Token& other)
    : valid_(other.valid_), keep_(other.keep_), text_(other.text_), cursor_(other.cursor_), offset_(other.offset_),
      length_(other.length_)
{
}

Token::Token(bool keep) : valid_(true), keep_(keep) {}

Token::~Token() = default;

void* Token::operator new(std::size_t size)
{
    // Every token is taken from the small block pool; the sized delete below gives the block back
    // with its size.
    return misc::smallblocks::allocate(size);
}

void Token::operator delete(void* block, std::size_t size) noexcept
{
    misc::smallblocks::release(block, size);
}

bool Token::scan(Token&, Token** emitted)
{
    // The plain token recognises no source text; the emitted slot is still cleared so the caller
    // never reads an old pointer.
    if (emitted) *emitted = nullptr;
    return false;
}

// Terminal match: the next list token must equal this one with case counted. out is cleared only
// on success, and a clone is added only when keep_ is set, so tokens not kept consume input
// without output.
bool Token::match(const TokenList& tokens, size_t& position, TokenTree& out, MatchState& state)
{
    Token* t = tokenAt(tokens, position);
    if (!t)
    {
        state.error.noteEndOfInput();
        return false;
    }
    if (equals(*t, false))
    {
        deleteTokens(out);
        if (keep_)
        {
            if (Token* c = t->clone()) out.insert(out.end(), c);
        }
        // The matched token is noted as well, so the candidate follows the furthest token any
        // match has touched.
        state.error.note(t);
        ++position;
        return true;
    }
    state.error.note(t);
    return false;
}

bool Token::isSameType(const Token& other) const
{
    // Exact dynamic type: a subclass never counts as its base, nor the reverse.
    return typeid(*this) == typeid(other);
}

bool Token::equals(const Token& other, bool ignoreCase) const
{
    return isSameType(other) && sameText(text_, other.text_, ignoreCase);
}

Token* Token::clone() const
{
    return new Token(*this);
}

int32_t Token::decrement(bool)
{
    // Returns the uses left; Rule::release deletes the token once this drops below 1. Rule tokens
    // override it to release their child rules first when recursive is set.
    return --useCount_;
}

Token::Source& Token::sourceState()
{
    // Made on first need, so tokens that are never a scan source carry no source state.
    if (!source_) source_ = std::make_unique<Source>();
    return *source_;
}

void Token::setText(const std::string& text)
{
    text_ = text;
    Source& s = sourceState();
    s.text = text_;
    cursor_ = 0;
    // A new text restarts the cursor at 0 under a fresh serial, so a DataBlockToken cache recorded
    // for an earlier text no longer applies.
    s.serial = nextSourceSerial.fetch_add(1);
}

void Token::setSource(std::string_view text)
{
    text_.clear();
    Source& s = sourceState();
    s.text = text;
    cursor_ = 0;
    s.serial = nextSourceSerial.fetch_add(1);
}

void Token::eraseText()
{
    text_.clear();
    sourceState().text = text_;
    cursor_ = 0;
}

// ---- SeparatorToken ----

SeparatorToken::SeparatorToken(const std::string& separator) : separator_(separator)
{
    text_ = separator;
    // An empty separator is invalid and scan refuses it, since an empty word would match
    // everywhere and consume nothing.
    valid_ = !separator.empty();
}

SeparatorToken::SeparatorToken(bool keep, const std::string& separator) : Token(keep), separator_(separator)
{
    text_ = separator;
    valid_ = !separator.empty();
}

bool SeparatorToken::scan(Token& source, Token** emitted)
{
    if (emitted) *emitted = nullptr;
    if (source.atEnd() || !valid_) return false;
    // The separator must sit at the cursor byte for byte. The cursor moves past it whether or not
    // a token is emitted, so separators with keep_ false are consumed silently.
    if (!wordAt(source.sourceText(), source.cursor(), separator_)) return false;
    uint32_t size = static_cast<uint32_t>(separator_.size());
    if (emitted && keep_)
    {
        auto* t = new SeparatorToken(true, separator_);
        t->setPlace(source.cursor(), size);
        *emitted = t;
    }
    source.advance(size);
    return true;
}

bool SeparatorToken::equals(const Token& other, bool ignoreCase) const
{
    // Compares the separator strings, not text_; the other token must report itself as a separator
    // and have the same type.
    if (!other.asSeparator()) return false;
    return isSameType(other) && sameText(separator_, static_cast<const SeparatorToken&>(other).separator_, ignoreCase);
}

// ---- DigitToken ----

DigitToken::DigitToken(const std::string& digits) : digits_(digits)
{
    text_ = digits;
    valid_ = true;
}

DigitToken::DigitToken(bool keep, const char* digits) : Token(keep), digits_(digits ? digits : "")
{
    // valid_ stays as Token(keep) set it; a null digits pointer gives the empty pattern.
    text_ = digits_;
}

bool DigitToken::isValidChar(unsigned char c) const
{
    return c >= '0' && c <= '9';
}

bool DigitToken::scan(Token& source, Token** emitted)
{
    if (emitted) *emitted = nullptr;
    if (source.atEnd()) return false;
    std::string_view s = source.sourceText();
    size_t start = source.cursor();
    size_t end = start;
    while (end < s.size() && isValidChar(static_cast<unsigned char>(s[end]))) ++end;
    // Takes the longest run of ASCII digits: on "0123x" it emits "0123" and moves the cursor 4
    // bytes, leading zeros kept in the text.
    if (end == start) return false;
    uint32_t n = static_cast<uint32_t>(end - start);
    if (emitted && keep_)
    {
        auto* t = new DigitToken(true, std::string(s.substr(start, n)).c_str());
        t->setPlace(static_cast<uint32_t>(start), n);
        *emitted = t;
    }
    source.advance(n);
    return true;
}

bool DigitToken::equals(const Token& other, bool ignoreCase) const
{
    if (!other.asDigits() || !isSameType(other)) return false;
    // An empty digits_ is a pattern matching any digit token; otherwise the two runs must be
    // equal.
    return digits_.empty() || sameText(digits_, static_cast<const DigitToken&>(other).digits_, ignoreCase);
}

// ---- IdentifierToken ----

IdentifierToken::IdentifierToken(const std::string& name) : name_(name)
{
    text_ = name;
    valid_ = true;
}

IdentifierToken::IdentifierToken(bool keep, const std::string& name) : Token(keep), name_(name)
{
    text_ = name;
}

bool IdentifierToken::isValidChar(bool first, unsigned char c) const
{
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_') return true;
    if (!first && c >= '0' && c <= '9') return true;
    // Besides ASCII letters, underscore and non-leading digits, a byte counts when IsCharAlphaA
    // accepts it, so bytes above 127 can start or continue a name.
    return IsCharAlphaA(static_cast<CHAR>(c)) != 0;
}

bool IdentifierToken::scan(Token& source, Token** emitted)
{
    if (emitted) *emitted = nullptr;
    if (source.atEnd()) return false;
    std::string_view s = source.sourceText();
    size_t start = source.cursor();
    size_t end = start;
    // An empty name_ scans any identifier. A set name must appear at the cursor, and only its own
    // bytes are compared: the byte after it is not looked at.
    if (name_.empty())
    {
        if (!isValidChar(true, static_cast<unsigned char>(s[start]))) return false;
        ++end;
        while (end < s.size() && isValidChar(false, static_cast<unsigned char>(s[end]))) ++end;
    }
    else
    {
        if (s.compare(start, name_.size(), name_) != 0) return false;
        end = start + name_.size();
    }
    uint32_t n = static_cast<uint32_t>(end - start);
    if (emitted && keep_)
    {
        auto* t = new IdentifierToken(true, std::string(s.substr(start, n)));
        t->setPlace(static_cast<uint32_t>(start), n);
        *emitted = t;
    }
    source.advance(n);
    return true;
}

bool IdentifierToken::equals(const Token& other, bool ignoreCase) const
{
    if (!other.asIdentifier() || !isSameType(other)) return false;
    // An empty name_ matches any identifier, as an empty digit pattern matches any digits.
    return name_.empty() || sameText(name_, static_cast<const IdentifierToken&>(other).name_, ignoreCase);
}

bool IdentifierToken::setName(const std::string& name)
{
    name_ = name;
    text_ = name;
    valid_ = true;
    return true;
}

// ---- DataBlockToken ----

DataBlockToken::DataBlockToken(const DataBlockToken& other) : Token(other), open_(other.open_), close_(other.close_) {}

DataBlockToken::DataBlockToken(const std::string& open, const std::string& close) : open_(open), close_(close)
{
    // Both delimiters are needed; an empty one makes the token invalid and scan refuses it.
    valid_ = !open.empty() && !close.empty();
}

DataBlockToken::DataBlockToken(bool keep, const std::string& open, const std::string& close,
                               const std::vector<std::string>* escapes)
    : Token(keep), open_(open), close_(close)
{
    valid_ = !open.empty() && !close.empty();
    // Escapes are sequences skipped whole while looking for the close delimiter.
    if (escapes) escapes_ = *escapes;
}

bool DataBlockToken::scan(Token& source, Token** emitted)
{
    if (emitted) *emitted = nullptr;
    if (source.atEnd() || !valid_) return false;
    std::string_view s = source.sourceText();
    size_t start = source.cursor();
    if (!wordAt(s, start, open_)) return false;
    size_t p = start + open_.size();
    // Without escapes a failed search holds for every later start: "/*" with no "*/" after it
    // must not be searched to the end again at each following "/*".
    if (escapes_.empty() && noCloseSource_ == source.sourceSerial() && p >= noCloseFrom_) return false;
    for (;;)
    {
        bool skipped = false;
        // At each byte the escapes are tried before the close delimiter. With a double quote as
        // both delimiters and an escape of backslash and quote, the text "a\"b" skips the escape
        // and closes at the last quote, giving content a\"b.
        for (const std::string& e : escapes_)
        {
            if (wordAt(s, p, e))
            {
                p += e.size();
                skipped = true;
                break;
            }
        }
        if (skipped) continue;
        // Too few bytes remain for the close delimiter, so there is no block. Without escapes the
        // failure is recorded from just after this opening, so later openings in the same text
        // fail at once.
        if (s.size() - p < close_.size())
        {
            if (escapes_.empty())
            {
                noCloseSource_ = source.sourceSerial();
                noCloseFrom_ = start + open_.size();
            }
            return false;
        }
        if (wordAt(s, p, close_)) break;
        ++p;
    }
    uint32_t total = static_cast<uint32_t>(p + close_.size() - start);
    if (emitted && keep_)
    {
        // a list token is never a scan kind: it needs no escapes
        auto* t = new DataBlockToken(keep_, open_, close_, nullptr);
        t->text_.assign(s.substr(start + open_.size(), p - start - open_.size()));
        t->setPlace(static_cast<uint32_t>(start), total);
        *emitted = t;
    }
    source.advance(total);
    return true;
}

bool DataBlockToken::equals(const Token& other, bool ignoreCase) const
{
    // Only the delimiters are compared, so two blocks with the same delimiters are equal whatever
    // their content.
    if (!other.asDataBlock() || !isSameType(other)) return false;
    auto& o = static_cast<const DataBlockToken&>(other);
    return sameText(open_, o.open_, ignoreCase) && sameText(close_, o.close_, ignoreCase);
}

// ---- literals ----

bool decodeEscapes(std::string& text)
{
    // Decodes in place with the same table escapeText writes, in reverse. A lone backslash at the
    // end or an unknown letter after one fails, leaving the text partly decoded.
    size_t from = 0;
    for (;;)
    {
        size_t b = text.find('\\', from);
        if (b == std::string::npos) return true;
        if (b + 1 >= text.size()) return false;
        char c;
        switch (text[b + 1])
        {
        case 'a': c = 7; break;
        case 'b': c = 8; break;
        case 'f': c = 12; break;
        case 'n': c = 10; break;
        case 'r': c = 13; break;
        case 't': c = 9; break;
        case 'v': c = 11; break;
        case '\'': c = '\''; break;
        case '"': c = '"'; break;
        case '\\': c = '\\'; break;
        case '?': c = '?'; break;
        default: return false;
        }
        text[b] = c;
        text.erase(b + 1, 1);
        // Searching resumes after the decoded byte, so a decoded backslash starts no new escape:
        // the bytes a, backslash, backslash, n become a, backslash, n.
        from = b + 1;
    }
}

namespace
{
// The decoded content of a quoted list token with the given quote, or false.
bool quotedContent(Token* t, const char* quote, std::string& content)
{
    const DataBlockToken* block = t->asDataBlock();
    // Only a data block whose open and close delimiters both equal the quote qualifies; its raw
    // content is then decoded.
    if (!block || block->openDelimiter() != quote || block->closeDelimiter() != quote) return false;
    content = block->text();
    return decodeEscapes(content);
}
} // namespace

StringToken::StringToken(bool keep, const std::string& value) : Token(keep), value_(value)
{
    text_ = value;
}

StringToken::StringToken(bool keep, std::string&& value) : Token(keep), value_(std::move(value))
{
    text_ = value_;
}

// Turns a double-quoted block into a StringToken holding the decoded value. After a match the next
// token is noted, or at the end of the list the candidate is cleared with reset.
bool StringToken::match(const TokenList& tokens, size_t& position, TokenTree& out, MatchState& state)
{
    Token* t = tokenAt(tokens, position);
    if (!t)
    {
        state.error.noteEndOfInput();
        return false;
    }
    std::string content;
    if (!quotedContent(t, "\"", content))
    {
        state.error.note(t);
        return false;
    }
    deleteTokens(out);
    if (keep_) out.insert(out.end(), new StringToken(true, std::move(content)));
    ++position;
    if (Token* next = tokenAt(tokens, position)) state.error.note(next);
    else state.error.noteNone();
    return true;
}

bool StringToken::equals(const Token& other, bool ignoreCase) const
{
    // Compares decoded values; ignoreCase folds only ASCII letters.
    return isSameType(other) && sameText(value_, static_cast<const StringToken&>(other).value_, ignoreCase);
}

bool StringToken::setValue(const std::string& value)
{
    value_ = value;
    text_ = value;
    return true;
}

bool CharToken::match(const TokenList& tokens, size_t& position, TokenTree& out, MatchState& state)
{
    Token* t = tokenAt(tokens, position);
    if (!t)
    {
        state.error.noteEndOfInput();
        return false;
    }
    std::string content;
    // At most one byte after decoding. An empty pair gives 0, and the byte is read as a signed
    // char, so a byte 0xC0 gives -64; the result is an integer token.
    if (!quotedContent(t, "'", content) || content.size() > 1)
    {
        state.error.note(t);
        return false;
    }
    int32_t value = content.empty() ? 0 : static_cast<int32_t>(static_cast<signed char>(content[0]));
    deleteTokens(out);
    if (keep_) out.insert(out.end(), new IntegerNumberToken(true, value));
    ++position;
    if (Token* next = tokenAt(tokens, position)) state.error.note(next);
    else state.error.noteNone();
    return true;
}

// ---- number tokens ----

std::string formatInteger(int32_t value)
{
    return std::to_string(value);
}

std::string formatReal(double value, int digits)
{
    // The nan and inf spellings are fixed; digits is clamped to 1..40, which buf and mantissa have
    // room for.
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    if (digits < 1) digits = 1;
    if (digits > 40) digits = 40;
    // Shortest-path scientific digits, the same as "%.*e" in the default rounding mode.
    char buf[64];
    const auto done = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, digits - 1);
    const char* p = buf;
    const char* end = done.ptr;
    std::string out;
    out.reserve(24);
    if (*p == '-')
    {
        out += '-';
        ++p;
    }
    char mantissa[48];
    size_t count = 0;
    for (; p != end && *p != 'e'; ++p)
        if (*p != '.') mantissa[count++] = *p;
    int exponent = 0;
    if (p != end && *p == 'e')
    {
        ++p;
        bool negative = *p == '-';
        if (*p == '-' || *p == '+') ++p;
        for (; p != end; ++p) exponent = exponent * 10 + (*p - '0');
        if (negative) exponent = -exponent;
    }
    // trailing zeros of the digits from `from` on are not printed
    auto significantEnd = [&](size_t from) {
        size_t e = count;
        while (e > from && mantissa[e - 1] == '0') --e;
        return e;
    };
    // d is the count of digits before the point. When 0 <= d <= digits the number is written
    // plainly, trailing zeros dropped: 1234.5 at 10 digits is "1.234500000e+03", d = 4, giving
    // "1234.5"; 0.5 at 5 digits has d = 0 and gives "0.5".
    int d = exponent + 1;
    if (d >= 0 && d <= digits)
    {
        const size_t whole = static_cast<size_t>(d) < count ? static_cast<size_t>(d) : count;
        if (d == 0) out += '0';
        else out.append(mantissa, whole);
        // At d equal to digits no point is written: 1234567890 at 10 digits gives "1234567890".
        if (d < digits)
        {
            out += '.';
            out.append(mantissa + whole, significantEnd(whole) - whole);
        }
    }
    else
    {
        // Otherwise scientific form: 1e10 at 10 digits has d = 11 and gives "1.e+010", and 0.05 at
        // 5 digits gives "5.e-002"; the point stays even with no digits after it.
        out += mantissa[0];
        out += '.';
        out.append(mantissa + 1, significantEnd(1) - 1);
        const int magnitude = exponent < 0 ? -exponent : exponent;
        char exp[16];
        exp[0] = 'e';
        exp[1] = exponent < 0 ? '-' : '+';
        auto written = std::to_chars(exp + 2, exp + sizeof exp, magnitude);
        // at least three exponent digits
        size_t n = static_cast<size_t>(written.ptr - (exp + 2));
        out.append(exp, 2);
        for (size_t i = n; i < 3; ++i) out += '0';
        out.append(exp + 2, n);
    }
    return out;
}

IntegerNumberToken::IntegerNumberToken(bool keep, std::optional<int32_t> value) : Token(keep)
{
    // Without a value, value_ stays empty and text_ is not set from a number.
    if (value) setValue(*value);
}

bool IntegerNumberToken::setValue(int32_t value)
{
    value_ = value;
    text_ = formatInteger(value);
    valid_ = true;
    return true;
}

bool IntegerNumberToken::equals(const Token& other, bool) const
{
    if (!isSameType(other)) return false;
    auto& o = static_cast<const IntegerNumberToken&>(other);
    // The optional values are compared, so two tokens without values are equal; case has no
    // meaning for numbers.
    return value_ == o.value_;
}

RealNumberToken::RealNumberToken(bool keep, std::optional<double> value) : Token(keep)
{
    if (value) setValue(*value);
}

bool RealNumberToken::setValue(double value)
{
    value_ = value;
    // The text keeps five significant digits, so 3.14159265 reads "3.1416" while value_ keeps the
    // full double.
    text_ = formatReal(value, 5);
    valid_ = true;
    return true;
}

bool RealNumberToken::equals(const Token& other, bool) const
{
    if (!isSameType(other)) return false;
    auto& o = static_cast<const RealNumberToken&>(other);
    // Two valueless tokens are equal, a valueless and a valued one are not; NaN equals nothing,
    // itself included.
    if (!value_ || !o.value_) return !value_ && !o.value_;
    return *value_ == *o.value_;
}

namespace
{
const DigitToken* digitsOf(const Token* t)
{
    return t ? t->asDigits() : nullptr;
}
const IdentifierToken* identifierOf(const Token* t)
{
    return t ? t->asIdentifier() : nullptr;
}
bool isSeparator(const Token* t, const char* s)
{
    const SeparatorToken* sep = t ? t->asSeparator() : nullptr;
    return sep && sep->separator() == s;
}
bool onlyDigits(const std::string& s, size_t from)
{
    // False for an empty tail, so a bare "e" is not an exponent.
    if (from >= s.size()) return false;
    for (size_t i = from; i < s.size(); ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

// `atoi` of a digit run: saturates instead of overflowing.
int32_t decimalValue(const std::string& digits)
{
    int64_t v = 0;
    for (char c : digits)
    {
        v = v * 10 + (c - '0');
        // For example "99999999999" stops at INT32_MAX.
        if (v > INT32_MAX) return INT32_MAX;
    }
    return static_cast<int32_t>(v);
}

// `strtoul` base 16 of "0x..." on a 32-bit unsigned long: saturates at all bits set.
uint32_t hexValue(const std::string& name)
{
    uint64_t v = 0;
    // Starts at 1 to skip the leading x that isHexName checked; (c | 0x20) lowercases a letter.
    // "xFF" gives 255, "x80000000" gives 2147483648, which the caller casts to -2147483648, and
    // "x1FFFFFFFF" saturates to all bits set, read as -1.
    for (size_t i = 1; i < name.size(); ++i)
    {
        char c = name[i];
        unsigned d = (c >= '0' && c <= '9') ? unsigned(c - '0') : unsigned((c | 0x20) - 'a' + 10);
        v = v * 16 + d;
        if (v > UINT32_MAX) return UINT32_MAX;
    }
    return static_cast<uint32_t>(v);
}

bool isHexName(const std::string& name)
{
    // A lone "x" passes with no digits, so "0x" reads as 0.
    if (name.empty() || (name[0] != 'x' && name[0] != 'X')) return false;
    for (size_t i = 1; i < name.size(); ++i)
    {
        char c = name[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}
} // namespace

bool RealNumberToken::match(const TokenList& tokens, size_t& position, TokenTree& out, MatchState& state)
{
    size_t start = position;
    std::string text;
    bool digits = false, point = false, exponent = false;
    // Numbers arrive split by the scanners: "1.5e+3" is digits 1, separator ".", digits 5,
    // identifier e, separator "+", digits 3, while "1.5e3" ends in the single identifier "e3";
    // both shapes are handled.
    if (const DigitToken* d = digitsOf(tokenAt(tokens, position)))
    {
        text += d->digits();
        ++position;
        digits = true;
    }
    if (isSeparator(tokenAt(tokens, position), "."))
    {
        text += ".";
        ++position;
        point = true;
        if (const DigitToken* d = digitsOf(tokenAt(tokens, position)))
        {
            text += d->digits();
            ++position;
        }
    }
    // An exponent is only looked for after leading digits.
    if (digits)
    {
        if (const IdentifierToken* id = identifierOf(tokenAt(tokens, position)))
        {
            const std::string& name = id->name();
            if (name == "e" || name == "E")
            {
                text += "e";
                ++position;
                Token* t = tokenAt(tokens, position);
                if (isSeparator(t, "+") || isSeparator(t, "-"))
                {
                    text += t->asSeparator()->separator();
                    ++position;
                }
                if (const DigitToken* d = digitsOf(tokenAt(tokens, position)))
                {
                    text += d->digits();
                    ++position;
                    exponent = true;
                }
            }
            else if ((name[0] == 'e' || name[0] == 'E') && onlyDigits(name, 1))
            {
                text += name;
                ++position;
                exponent = true;
            }
        }
    }
    Token* here = tokenAt(tokens, position);
    // A real needs leading digits and a point or an exponent: "1." and "2e5" match, ".5" and a
    // plain "12" do not. strtod gives an infinity for out-of-range text such as "1e999".
    if (digits && (point || exponent))
    {
        deleteTokens(out);
        if (keep_) out.insert(out.end(), new RealNumberToken(true, std::strtod(text.c_str(), nullptr)));
        if (here) state.error.note(here);
        else state.error.noteNone();
        return true;
    }
    if (here) state.error.note(here);
    else state.error.noteEndOfInput();
    position = start;
    return false;
}

bool IntegerNumberToken::match(const TokenList& tokens, size_t& position, TokenTree& out, MatchState& state)
{
    size_t start = position;
    int32_t value = 0;
    bool found = false;
    const DigitToken* zero = digitsOf(tokenAt(tokens, position));
    // "0x1F" scans as digits "0" then identifier "x1F": a zero followed by a hex-shaped identifier
    // is read as hexadecimal.
    if (zero && zero->digits() == "0")
    {
        ++position;
        const IdentifierToken* id = identifierOf(tokenAt(tokens, position));
        if (id && isHexName(id->name()))
        {
            ++position;
            value = static_cast<int32_t>(hexValue(id->name()));
            // A hex number clears the candidate outright, a held end of input included.
            state.error.clearOutright();
            found = true;
        }
    }
    if (!found)
    {
        // Otherwise any digit run is decimal, and true and false read as 1 and 0. A following "."
        // is not looked at, so where both may stand the real must be tried first, as the
        // calculator's grammar does.
        position = start;
        Token* t = tokenAt(tokens, position);
        if (const DigitToken* d = digitsOf(t))
        {
            value = decimalValue(d->digits());
            ++position;
            state.error.noteNone();
        }
        else if (const IdentifierToken* id = identifierOf(t); id && (id->name() == "true" || id->name() == "false"))
        {
            value = id->name() == "true" ? 1 : 0;
            ++position;
            if (Token* next = tokenAt(tokens, position)) state.error.note(next);
            else state.error.noteNone();
        }
        else
        {
            if (t) state.error.note(t);
            else state.error.noteEndOfInput();
            return false;
        }
    }
    deleteTokens(out);
    if (keep_) out.insert(out.end(), new IntegerNumberToken(true, value));
    return true;
}

// ---- ChainToken ----

namespace
{
// Elements whose match is the terminal match of the base class.
bool isTerminal(const Token* e)
{
    if (!e) return false;
    const std::type_info& type = typeid(*e);
    // Exact types only: a subclass of these has its own match and is excluded.
    return type == typeid(SeparatorToken) || type == typeid(IdentifierToken) || type == typeid(DigitToken) ||
           type == typeid(DataBlockToken) || type == typeid(Token);
}
} // namespace

ChainToken::Elements::Elements(std::vector<Token*> list) : tokens(std::move(list))
{
    // An empty element list is not terminal and goes through the general match.
    terminals = !tokens.empty();
    for (Token* e : tokens)
        if (!isTerminal(e)) terminals = false;
}

ChainToken::Elements::~Elements()
{
    // The element tokens are owned here and shared, through the shared pointer, by every chain
    // made from the same list.
    for (Token* e : tokens) delete e;
}

const std::vector<Token*>& ChainToken::elements() const
{
    static const std::vector<Token*> none;
    // A chain without elements reports one static empty list.
    return elements_ ? elements_->tokens : none;
}

ChainToken::ChainToken(const ChainToken& other) : Token(other)
{
    if (other.elements_)
    {
        std::vector<Token*> copies;
        for (Token* e : other.elements_->tokens) copies.push_back(e->clone());
        elements_ = std::make_shared<const Elements>(std::move(copies));
    }
    // The matched tree is copied node for node, then every copied node, children included, gets a
    // clone of its token, so the two chains never delete the same token.
    TokenTree& src = const_cast<TokenTree&>(other.matched_);
    for (TokenTree::iterator p = src.begin(); !p.isEnd(); p = p.nextSibling()) matched_.copySubtree(matched_.end(), p);
    for (TokenTree::iterator p = matched_.begin(); !p.isRoot(); p = p.preorderNext())
        if (*p) p.value() = (*p)->clone();
}

ChainToken::ChainToken(bool keep, std::vector<Token*> elements)
    : Token(keep), elements_(std::make_shared<const Elements>(std::move(elements)))
{
    // A pattern chain holds clones of its own elements as its matched tokens, so its text is their
    // texts joined.
    for (Token* e : elements_->tokens) matched_.insert(matched_.end(), e->clone());
    joinText();
}

ChainToken::ChainToken(bool keep, std::shared_ptr<const Elements> elements, TokenTree& matched)
    : Token(keep), elements_(std::move(elements))
{
    // Shares the element list without copying and takes over the matched nodes, leaving the
    // caller's tree empty.
    TokenTree::moveNodes(matched_.end(), matched.begin(), matched.end());
    joinText();
}

ChainToken::~ChainToken()
{
    deleteTokens(matched_);
}

void ChainToken::joinText()
{
    text_.clear();
    // Only top-level nodes add their text; children are not visited.
    for (TokenTree::iterator p = matched_.begin(); !p.isEnd(); p = p.nextSibling())
        if (*p) text_ += (*p)->text();
}

bool ChainToken::equals(const Token& other, bool ignoreCase) const
{
    if (!isSameType(other)) return false;
    const std::vector<Token*>& mine = elements();
    const std::vector<Token*>& theirs = static_cast<const ChainToken&>(other).elements();
    // Chains compare by element patterns, not by what they matched; an empty chain equals none,
    // itself included.
    if (mine.empty() || mine.size() != theirs.size()) return false;
    for (size_t i = 0; i < mine.size(); ++i)
        if (!mine[i]->equals(*theirs[i], ignoreCase)) return false;
    return true;
}

// The terminal match of each element in turn, cloning list tokens only once the whole chain matched.
bool ChainToken::matchTerminals(const TokenList& tokens, size_t& position, TokenTree& out, MatchState& state)
{
    // Every element is compared before anything is cloned, so a failure part way allocates
    // nothing; each compared token is noted.
    const size_t start = position;
    for (Token* e : elements_->tokens)
    {
        Token* t = tokenAt(tokens, position);
        if (!t)
        {
            state.error.noteEndOfInput();
            position = start;
            return false;
        }
        const bool same = e->equals(*t, false);
        state.error.note(t);
        if (!same)
        {
            position = start;
            return false;
        }
        ++position;
    }
    deleteTokens(out);
    if (keep_)
    {
        OwnedTree collected;
        size_t at = start;
        for (Token* e : elements_->tokens)
        {
            // Only elements that keep their tokens get the list token at the same position cloned.
            if (e->keep())
                if (Token* c = tokens[at]->clone()) collected.insert(collected.end(), c);
            ++at;
        }
        out.insert(out.end(), new ChainToken(keep_, elements_, collected));
    }
    return true;
}

bool ChainToken::match(const TokenList& tokens, size_t& position, TokenTree& out, MatchState& state)
{
    // A chain with no elements always matches, consumes nothing and yields an empty chain.
    if (!elements_)
    {
        deleteTokens(out);
        if (keep_)
        {
            TokenTree none;
            out.insert(out.end(), new ChainToken(keep_, nullptr, none));
        }
        return true;
    }
    if (elements_->terminals) return matchTerminals(tokens, position, out, state);
    size_t start = position;
    OwnedTree collected;
    for (Token* e : elements_->tokens)
    {
        OwnedTree local;
        if (!e->match(tokens, position, local, state))
        {
            position = start;
            return false;
        }
        // Results of elements that are not kept are dropped with local; a failing element resets
        // position to where the chain started.
        if (e->keep()) moveAll(collected, local);
    }
    deleteTokens(out);
    if (keep_) out.insert(out.end(), new ChainToken(keep_, elements_, collected));
    return true;
}

// ---- BlockToken ----

BlockToken::BlockToken(const BlockToken& other)
    : Token(other), open_(other.open_ ? other.open_->clone() : nullptr), close_(other.close_ ? other.close_->clone() : nullptr)
{
}

BlockToken::BlockToken(bool keep, Token* open, Token* close, const Rule& inner)
    : Token(keep), open_(open), close_(close), inner_(inner)
{
    // The block owns both delimiter tokens and deletes them; a missing one makes it invalid. Its
    // text joins the delimiters' texts, "(" and ")" giving "()".
    valid_ = open && close;
    if (valid_) text_ = open->text() + close->text();
}

BlockToken::BlockToken(Token* open, Token* close, const Rule& inner) : BlockToken(false, open, close, inner) {}

// The form without an inner rule is the node a successful match produces.
BlockToken::BlockToken(bool keep, Token* open, Token* close) : Token(keep), open_(open), close_(close)
{
    valid_ = open && close;
    if (valid_)
    {
        text_.reserve(open->text().size() + close->text().size());
        text_ += open->text();
        text_ += close->text();
    }
}

BlockToken::~BlockToken()
{
    delete open_;
    delete close_;
}

int32_t BlockToken::decrement(bool recursive)
{
    // Releasing the inner rule when recursive breaks the cycle of a group holding expressions that
    // hold groups.
    if (recursive) inner_.release(true);
    return Token::decrement(recursive);
}

bool BlockToken::equals(const Token& other, bool ignoreCase) const
{
    if (!isSameType(other)) return false;
    auto& o = static_cast<const BlockToken&>(other);
    // A null delimiter equals only a null one.
    auto same = [ignoreCase](const Token* a, const Token* b) { return a && b ? a->equals(*b, ignoreCase) : a == b; };
    return same(open_, o.open_) && same(close_, o.close_);
}

bool BlockToken::match(const TokenList& tokens, size_t& position, TokenTree& out, MatchState& state)
{
    size_t start = position;
    OwnedTree opened;
    if (!open_ || !open_->match(tokens, position, opened, state)) return false;

    MatchState::Key key{this, start};
    // A block that already failed at this start is not matched again: the effect it had on the
    // error candidate is replayed, so the outcome is as if it ran.
    if (!state.failed.empty())
    {
        auto known = state.failed.find(key);
        if (known != state.failed.end())
        {
            state.error.apply(known->second);
            position = start;
            return false;
        }
    }
    // The depth check comes after the cache lookup, so a known failure never throws; the exception
    // carries the token at the block's start.
    if (state.depth >= maxNestingDepth) throw NestingTooDeep{tokens[start]};

    // Record what the rest of the match does to the error candidate, so a failure can be replayed.
    ErrorCandidate outer = state.error;
    // Inner match and close run on a fresh Unset candidate; the effect they leave is applied to
    // the saved candidate afterwards and kept for replay on failure.
    state.error = ErrorCandidate{ErrorCandidate::Unset, nullptr, false, false};
    ++state.depth;
    OwnedTree children;
    // A failing inner part does not fail the block: its output is dropped and the close delimiter
    // is tried where the inner match left position.
    if (inner_.token() && !inner_.token()->match(tokens, position, children, state)) deleteTokens(children);
    OwnedTree closed;
    bool ok = close_ && close_->match(tokens, position, closed, state);
    --state.depth;
    ErrorCandidate effect = state.error;
    state.error = outer;
    state.error.apply(effect);
    if (!ok)
    {
        state.failed.emplace(key, effect);
        position = start;
        return false;
    }

    deleteTokens(out);
    if (keep_)
    {
        Token* o = nullptr;
        Token* c = nullptr;
        // The matched delimiter tokens are taken out of their local trees, leaving null behind, so
        // those trees do not delete them; the new block node owns them and the inner results move
        // under it as children.
        if (!opened.empty()) std::swap(o, opened.begin().value());
        if (!closed.empty()) std::swap(c, closed.begin().value());
        TokenTree::iterator node = out.insert(out.end(), new BlockToken(keep_, o, c));
        TokenTree::moveNodes(node.childrenEnd(), children.begin(), children.end());
    }
    return true;
}

// ---- rule tokens ----

AndRuleToken::AndRuleToken(const Rule& first, const Rule& second) : first_(first), second_(second) {}

int32_t AndRuleToken::decrement(bool recursive)
{
    if (recursive)
    {
        first_.release(true);
        second_.release(true);
    }
    return Token::decrement(recursive);
}

bool AndRuleToken::match(const TokenList& tokens, size_t& position, TokenTree& out, MatchState& state)
{
    size_t start = position;
    OwnedTree a, b;
    // On a failing first part position stays as that part left it; a failing second resets it to
    // the rule's start. Results come first part, then second.
    if (!first_.token() || !first_.token()->match(tokens, position, a, state)) return false;
    if (!second_.token() || !second_.token()->match(tokens, position, b, state))
    {
        position = start;
        return false;
    }
    deleteTokens(out);
    moveAll(out, a);
    moveAll(out, b);
    return true;
}

OrRuleToken::OrRuleToken(const Rule& first, const Rule& second) : first_(first), second_(second) {}

int32_t OrRuleToken::decrement(bool recursive)
{
    if (recursive)
    {
        first_.release(true);
        second_.release(true);
    }
    return Token::decrement(recursive);
}

bool OrRuleToken::match(const TokenList& tokens, size_t& position, TokenTree& out, MatchState& state)
{
    // Alternatives are tried in order and the first match wins; out is cleared even when both
    // fail.
    deleteTokens(out);
    OwnedTree local;
    for (const Rule* r : {&first_, &second_})
    {
        if (r->token() && r->token()->match(tokens, position, local, state))
        {
            moveAll(out, local);
            return true;
        }
        deleteTokens(local);
    }
    return false;
}

// A negative minimum counts as 0, and a maximum of 0 or less means no limit, as the calculator's
// tail rule with 0 and -1 uses.
CountRuleToken::CountRuleToken(const Rule& rule, int32_t min, int32_t max) : rule_(rule), min_(min < 0 ? 0 : min), max_(max) {}

int32_t CountRuleToken::decrement(bool recursive)
{
    if (recursive) rule_.release(true);
    return Token::decrement(recursive);
}

bool CountRuleToken::match(const TokenList& tokens, size_t& position, TokenTree& out, MatchState& state)
{
    size_t start = position;
    deleteTokens(out);
    int32_t count = 0;
    auto finish = [&](bool enough) {
        if (enough) return true;
        position = start;
        deleteTokens(out);
        return false;
    };
    for (;;)
    {
        OwnedTree local;
        size_t before = position;
        // Too few repetitions reset both position and out: with a minimum of 2 and one match, the
        // rule fails and gives back the consumed tokens.
        if (!rule_.token() || !rule_.token()->match(tokens, position, local, state)) return finish(count >= min_);
        moveAll(out, local);
        ++count;
        // Repetition also stops at the maximum, at the end of the list, or when a pass consumed
        // nothing.
        if (max_ > 0 && count == max_) return finish(count >= min_);
        // a repetition that consumed nothing would repeat for ever
        if (position >= tokens.size() || position == before) return finish(count >= min_);
    }
}
} // namespace config
