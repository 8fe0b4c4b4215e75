// Lua 5.1's string.rep and pattern functions with their work metered: Lua's own run in C without
// its hooks, so an exponential pattern or a long repetition would hold the timer's start-up for
// minutes, and a long pattern would overflow the C stack. Lua errors unwind these frames with
// longjmp: nothing here may need a destructor.
#include "world/Source/wTime/LuaStrings.h"

#include "world/Source/wTime/LuaState.h"

#include <cctype>
#include <cstddef>
#include <cstring>

namespace luastrings
{
namespace
{
constexpr char kEscape = '%';
constexpr const char* kSpecials = "^$*+?.([%-";
constexpr int kMaxCaptures = 32;
constexpr int kMaxDepth = 200;
constexpr ptrdiff_t kUnfinished = -1;
constexpr ptrdiff_t kPosition = -2;
// Steps are handed to the budget in batches.
constexpr long kBatch = 1024;

struct Match
{
    const char* begin;
    const char* end;
    lua_State* L;
    int level;
    int depth;
    long steps;
    struct
    {
        const char* init;
        ptrdiff_t len;
    } capture[kMaxCaptures];
};

// Adds the steps to the pending count and hands them to the budget only once a batch of 1024 is
// reached. For example, 1000 pending plus 30 charges 1030 at once and sets the count back to 0.
// The budget may raise an error, which unwinds with longjmp.
void charge(Match& m, long steps)
{
    m.steps += steps;
    if (m.steps < kBatch) return;
    const long batch = m.steps;
    m.steps = 0;
    luastate::charge(m.L, batch);
}

// Hands over the remainder below a batch. A Match is local to one call, so steps left pending when
// the call returns would never be charged.
void flush(Match& m)
{
    const long rest = m.steps;
    m.steps = 0;
    if (rest > 0) luastate::charge(m.L, rest);
}

// The capture table is left as it is: with level at 0, no entry is read until a capture sets it.
void start(Match& m, lua_State* L, const char* s, size_t length)
{
    m.begin = s;
    m.end = s + length;
    m.L = L;
    m.level = 0;
    m.depth = 0;
    m.steps = 0;
}

int uchar(char c)
{
    return static_cast<unsigned char>(c);
}

// l arrives as a digit's character code, so '1' maps to index 0. An index past the captures made
// so far is refused, and so is a capture still open, as in "(a%1)". For example, "%2" with one
// capture gives l = 1 with level 1, which raises the error.
int captureIndex(Match& m, int l)
{
    l -= '1';
    if (l < 0 || l >= m.level || m.capture[l].len == kUnfinished) return luaL_error(m.L, "invalid capture index");
    return l;
}

// The innermost capture still open is the one a ')' closes. With none open, the pattern is
// malformed.
int captureToClose(Match& m)
{
    for (int level = m.level - 1; level >= 0; --level)
        if (m.capture[level].len == kUnfinished) return level;
    return luaL_error(m.L, "invalid pattern capture");
}

// The end of the single-character class at p.
const char* classEnd(Match& m, const char* p)
{
    // Returns the position just past the class: two characters for "%x", and past the ']' for a
    // set. The do-while takes the first character after "[" or "[^" as a member even when it is
    // ']'. For example, "[]a]" ends after the second ']'.
    switch (*p++)
    {
    case kEscape:
        if (*p == '\0') luaL_error(m.L, "malformed pattern (ends with '%%')");
        return p + 1;
    case '[':
        if (*p == '^') p++;
        do
        {
            if (*p == '\0') luaL_error(m.L, "malformed pattern (missing ']')");
            if (*(p++) == kEscape && *p != '\0') p++;
        } while (*p != ']');
        return p + 1;
    default:
        return p;
    }
}

// Upper-case class letters invert their lower-case class. For example, 'D' tests isdigit and
// returns true for non-digits. Any other character after '%' matches itself, so "%." matches only
// '.'.
bool matchClass(int c, int cl)
{
    int res;
    switch (std::tolower(cl))
    {
    case 'a': res = std::isalpha(c); break;
    case 'c': res = std::iscntrl(c); break;
    case 'd': res = std::isdigit(c); break;
    case 'l': res = std::islower(c); break;
    case 'p': res = std::ispunct(c); break;
    case 's': res = std::isspace(c); break;
    case 'u': res = std::isupper(c); break;
    case 'w': res = std::isalnum(c); break;
    case 'x': res = std::isxdigit(c); break;
    case 'z': res = (c == 0); break;
    default: return cl == c;
    }
    return std::islower(cl) ? res != 0 : res == 0;
}

// p at '[', ec at its ']'.
bool matchBracketClass(Match& m, int c, const char* p, const char* ec)
{
    // Charges one step plus one per 16 bytes of the set, so long sets cost in proportion to the
    // scan below.
    charge(m, 1 + (ec - p) / 16);
    bool found = true;
    if (*(p + 1) == '^')
    {
        found = false;
        p++;
    }
    while (++p < ec)
    {
        if (*p == kEscape)
        {
            p++;
            if (matchClass(c, uchar(*p))) return found;
        }
        else if (*(p + 1) == '-' && p + 2 < ec)
        {
            // A range such as "a-z" is read only when the '-' is not the last character before
            // ']'. A trailing '-' is a member itself.
            p += 2;
            if (uchar(*(p - 2)) <= c && c <= uchar(*p)) return found;
        }
        else if (uchar(*p) == c)
            return found;
    }
    return !found;
}

// ep points just past the class, so for a set ep - 1 is its ']'.
bool singleMatch(Match& m, int c, const char* p, const char* ep)
{
    switch (*p)
    {
    case '.': return true;
    case kEscape: return matchClass(c, uchar(*(p + 1)));
    case '[': return matchBracketClass(m, c, p, ep - 1);
    default: return uchar(*p) == c;
    }
}

const char* match(Match& m, const char* s, const char* p);

// For "%bxy", p points at x and both characters must be present. Nesting is counted from the
// opening x. For example, "%b()" on "(a(b))c" counts 1, 2, 1, 0 and returns the position of 'c'.
// Each character scanned costs a step.
const char* matchBalance(Match& m, const char* s, const char* p)
{
    if (*p == 0 || *(p + 1) == 0) luaL_error(m.L, "unbalanced pattern");
    if (*s != *p) return nullptr;
    const char b = *p, e = *(p + 1);
    int open = 1;
    while (++s < m.end)
    {
        charge(m, 1);
        if (*s == e)
        {
            if (--open == 0) return s + 1;
        }
        else if (*s == b)
            open++;
    }
    return nullptr;
}

// Greedy repetition: this finds the longest run the class matches, then tries the rest of the
// pattern after each length from the longest down to zero. Each try is one nested match call, so
// depth grows by one at a time and not by the run's length.
const char* maxExpand(Match& m, const char* s, const char* p, const char* ep)
{
    ptrdiff_t i = 0;
    while (s + i < m.end && singleMatch(m, uchar(*(s + i)), p, ep))
    {
        charge(m, 1);
        i++;
    }
    for (; i >= 0; --i)
        if (const char* res = match(m, s + i, ep + 1)) return res;
    return nullptr;
}

// Lazy repetition: this tries the rest of the pattern first, then extends the run by one
// character. It fails once the class stops matching or the subject ends.
const char* minExpand(Match& m, const char* s, const char* p, const char* ep)
{
    for (;;)
    {
        if (const char* res = match(m, s, ep + 1)) return res;
        if (s < m.end && singleMatch(m, uchar(*s), p, ep))
            s++;
        else
            return nullptr;
    }
}

// Records the capture's start and its marker, then matches the rest with it open. On failure the
// level is taken back, so other alternatives do not see a capture that led nowhere.
const char* startCapture(Match& m, const char* s, const char* p, ptrdiff_t what)
{
    const int level = m.level;
    if (level >= kMaxCaptures) luaL_error(m.L, "too many captures");
    m.capture[level].init = s;
    m.capture[level].len = what;
    m.level = level + 1;
    const char* res = match(m, s, p);
    if (!res) m.level--;
    return res;
}

// On failure the capture is marked unfinished again, so that backtracking can close it at another
// position.
const char* endCapture(Match& m, const char* s, const char* p)
{
    const int l = captureToClose(m);
    m.capture[l].len = s - m.capture[l].init;
    const char* res = match(m, s, p);
    if (!res) m.capture[l].len = kUnfinished;
    return res;
}

// A back-reference compares the captured bytes with the subject at s, charging one step per 16
// bytes.
const char* matchCapture(Match& m, const char* s, int l)
{
    l = captureIndex(m, l);
    // a position capture matches nothing (Lua reads its mark as a length no subject has)
    if (m.capture[l].len == kPosition) return nullptr;
    const size_t len = size_t(m.capture[l].len);
    charge(m, 1 + long(len / 16));
    if (size_t(m.end - s) >= len && std::memcmp(m.capture[l].init, s, len) == 0) return s + len;
    return nullptr;
}

// The end of the match of pattern p at s, or null.
const char* matchItems(Match& m, const char* s, const char* p)
{
    for (;;)
    {
        charge(m, 1);
        switch (*p)
        {
        case '(':
            if (*(p + 1) == ')') return startCapture(m, s, p + 2, kPosition);
            return startCapture(m, s, p + 1, kUnfinished);
        case ')':
            return endCapture(m, s, p + 1);
        case '\0':
            return s;
        case '$':
            // '$' anchors only as the pattern's last character. Elsewhere it falls through to be
            // matched as a literal character.
            if (*(p + 1) == '\0') return s == m.end ? s : nullptr;
            break;
        case kEscape:
            if (*(p + 1) == 'b')
            {
                s = matchBalance(m, s, p + 2);
                if (!s) return nullptr;
                // Skips "%b" and its two delimiters.
                p += 4;
                continue;
            }
            if (*(p + 1) == 'f')
            {
                p += 2;
                if (*p != '[') luaL_error(m.L, "missing '[' after '%%f' in pattern");
                const char* ep = classEnd(m, p);
                // A frontier holds where the previous character (a zero at the subject's start) is
                // outside the set and the current one is inside. At the subject's end, *s is the
                // zero that Lua keeps after every string.
                const char previous = s == m.begin ? '\0' : *(s - 1);
                if (matchBracketClass(m, uchar(previous), p, ep - 1) || !matchBracketClass(m, uchar(*s), p, ep - 1))
                    return nullptr;
                p = ep;
                continue;
            }
            if (std::isdigit(uchar(*(p + 1))))
            {
                s = matchCapture(m, s, uchar(*(p + 1)));
                if (!s) return nullptr;
                p += 2;
                continue;
            }
            break;
        default:
            break;
        }
        // a single-character class, perhaps with a repetition
        const char* ep = classEnd(m, p);
        // False at the subject's end, where no character is left to test.
        const bool single = s < m.end && singleMatch(m, uchar(*s), p, ep);
        switch (*ep)
        {
        // Tries with the character consumed first. The case without it continues the loop and
        // needs no recursion.
        case '?':
            if (single)
                if (const char* res = match(m, s + 1, ep + 1)) return res;
            p = ep + 1;
            continue;
        case '*':
            return maxExpand(m, s, p, ep);
        case '+':
            // One match is required, then the rest is greedy from the next character.
            return single ? maxExpand(m, s + 1, p, ep) : nullptr;
        case '-':
            return minExpand(m, s, p, ep);
        default:
            if (!single) return nullptr;
            s++;
            p = ep;
            continue;
        }
    }
}

// Every recursion passes through here, so kMaxDepth bounds the C stack used by nested calls. After
// an error the count stays raised, but the Match is discarded with the call.
const char* match(Match& m, const char* s, const char* p)
{
    if (++m.depth > kMaxDepth) luaL_error(m.L, "pattern too complex");
    const char* res = matchItems(m, s, p);
    m.depth--;
    return res;
}

// An empty needle matches at the start. l1 is shrunk by l2 - 1 so that each candidate memchr finds
// leaves room for the whole needle. For example, "abcab" and "ab" give l2 = 1 and l1 = 4; memchr
// finds 'a' at 0, the remaining "b" compares equal, and s1 is returned.
const char* findPlain(Match& m, const char* s1, size_t l1, const char* s2, size_t l2)
{
    if (l2 == 0) return s1;
    if (l2 > l1) return nullptr;
    l2--;
    l1 -= l2;
    const char* init;
    while (l1 > 0 && (init = static_cast<const char*>(std::memchr(s1, *s2, l1))) != nullptr)
    {
        charge(m, 1 + long(l2 / 16));
        init++;
        if (std::memcmp(init, s2 + 1, l2) == 0) return init - 1;
        // Drops the bytes up to and including the candidate, whose first character has already
        // been tested.
        l1 -= size_t(init - s1);
        s1 = init;
    }
    return nullptr;
}

// An index past the captures is allowed only for 0, when the pattern has no captures: the whole
// match stands for it. A position capture pushes its 1-based position.
void pushCapture(Match& m, int i, const char* s, const char* e)
{
    if (i >= m.level)
    {
        if (i != 0) luaL_error(m.L, "invalid capture index");
        lua_pushlstring(m.L, s, size_t(e - s));
        return;
    }
    const ptrdiff_t l = m.capture[i].len;
    if (l == kUnfinished) luaL_error(m.L, "unfinished capture");
    if (l == kPosition)
        lua_pushinteger(m.L, m.capture[i].init - m.begin + 1);
    else
        lua_pushlstring(m.L, m.capture[i].init, size_t(l));
}

int pushCaptures(Match& m, const char* s, const char* e)
{
    // With no captures, a match yields the whole match as one value. find passes a null start and
    // so adds no value beyond its two positions.
    const int count = (m.level == 0 && s) ? 1 : m.level;
    luaL_checkstack(m.L, count, "too many captures");
    for (int i = 0; i < count; i++) pushCapture(m, i, s, e);
    return count;
}

// A negative position counts from the end, so -1 is the length. For example, length 5 with
// position -2 gives 4; anything further back gives 0.
ptrdiff_t relativePosition(ptrdiff_t pos, size_t length)
{
    if (pos < 0) pos += ptrdiff_t(length) + 1;
    return pos >= 0 ? pos : 0;
}

int findOrMatch(lua_State* L, bool find)
{
    size_t l1, l2;
    const char* s = luaL_checklstring(L, 1, &l1);
    const char* p = luaL_checklstring(L, 2, &l2);
    // init becomes a 0-based offset clamped to 0 through l1. For example, a third argument of 0
    // gives relative 0, then -1, clamped to 0.
    ptrdiff_t init = relativePosition(luaL_optinteger(L, 3, 1), l1) - 1;
    if (init < 0)
        init = 0;
    else if (size_t(init) > l1)
        init = ptrdiff_t(l1);
    Match m;
    start(m, L, s, l1);
    // A true fourth argument, or a pattern without special characters, takes the plain byte
    // search.
    if (find && (lua_toboolean(L, 4) || std::strpbrk(p, kSpecials) == nullptr))
    {
        const char* found = findPlain(m, s + init, l1 - size_t(init), p, l2);
        flush(m);
        if (found)
        {
            lua_pushinteger(L, found - s + 1);
            // The end position is inclusive and 1-based: offset plus length.
            lua_pushinteger(L, ptrdiff_t(found - s) + ptrdiff_t(l2));
            return 2;
        }
    }
    else
    {
        // A leading '^' allows only the start position init: the loop below runs once.
        const bool anchor = *p == '^';
        if (anchor) p++;
        const char* s1 = s + init;
        do
        {
            m.level = 0;
            if (const char* res = match(m, s1, p))
            {
                flush(m);
                if (!find) return pushCaptures(m, s1, res);
                lua_pushinteger(L, s1 - s + 1);
                lua_pushinteger(L, res - s);
                return pushCaptures(m, nullptr, nullptr) + 2;
            }
        } while (s1++ < m.end && !anchor);
        flush(m);
    }
    lua_pushnil(L);
    return 1;
}

int find(lua_State* L)
{
    return findOrMatch(L, true);
}

int matchFirst(lua_State* L)
{
    return findOrMatch(L, false);
}

// The upvalues are the subject, the pattern, and the offset where the next search begins.
int gmatchNext(lua_State* L)
{
    size_t length;
    const char* s = lua_tolstring(L, lua_upvalueindex(1), &length);
    const char* p = lua_tostring(L, lua_upvalueindex(2));
    Match m;
    start(m, L, s, length);
    for (const char* src = s + size_t(lua_tointeger(L, lua_upvalueindex(3))); src <= m.end; src++)
    {
        m.level = 0;
        if (const char* e = match(m, src, p))
        {
            flush(m);
            // The next search starts at the match's end, as a 0-based offset.
            lua_Integer next = e - s;
            if (e == src) next++; // an empty match moves on by one
            lua_pushinteger(L, next);
            lua_replace(L, lua_upvalueindex(3));
            return pushCaptures(m, src, e);
        }
    }
    flush(m);
    return 0;
}

int gmatch(lua_State* L)
{
    luaL_checkstring(L, 1);
    luaL_checkstring(L, 2);
    // Trims the stack so the closure's upvalues are exactly the subject, the pattern and the
    // starting offset 0.
    lua_settop(L, 2);
    lua_pushinteger(L, 0);
    lua_pushcclosure(L, gmatchNext, 3);
    return 1;
}

// "%0" adds the whole match, "%1" to "%9" add captures (with no captures, "%1" is the whole
// match), and '%' before a non-digit adds that character, so "%%" gives "%".
void addReplacementText(Match& m, luaL_Buffer* b, const char* s, const char* e)
{
    size_t l;
    const char* text = lua_tolstring(m.L, 3, &l);
    for (size_t i = 0; i < l; i++)
    {
        if (text[i] != kEscape)
            luaL_addchar(b, text[i]);
        else
        {
            i++;
            if (!std::isdigit(uchar(text[i])))
                luaL_addchar(b, text[i]);
            else if (text[i] == '0')
                luaL_addlstring(b, s, size_t(e - s));
            else
            {
                pushCapture(m, text[i] - '1', s, e);
                luaL_addvalue(b);
            }
        }
    }
}

void addReplacement(Match& m, luaL_Buffer* b, const char* s, const char* e)
{
    lua_State* L = m.L;
    // A function receives the captures and returns the replacement. A table is indexed by the
    // first capture.
    switch (lua_type(L, 3))
    {
    case LUA_TNUMBER:
    case LUA_TSTRING:
        addReplacementText(m, b, s, e);
        return;
    case LUA_TFUNCTION: {
        lua_pushvalue(L, 3);
        const int n = pushCaptures(m, s, e);
        lua_call(L, n, 1);
        break;
    }
    case LUA_TTABLE:
        pushCapture(m, 0, s, e);
        lua_gettable(L, 3);
        break;
    }
    // A false or nil result keeps the matched text unchanged.
    if (!lua_toboolean(L, -1))
    {
        lua_pop(L, 1);
        lua_pushlstring(L, s, size_t(e - s)); // the text stays
    }
    else if (!lua_isstring(L, -1))
        luaL_error(L, "invalid replacement value (a %s)", luaL_typename(L, -1));
    luaL_addvalue(b);
}

int gsub(lua_State* L)
{
    size_t length;
    const char* src = luaL_checklstring(L, 1, &length);
    const char* p = luaL_checkstring(L, 2);
    const int type = lua_type(L, 3);
    // The default count, length + 1, is at least the number of places a match can begin. For
    // example, length 3 allows 4.
    const int most = luaL_optint(L, 4, int(length + 1));
    const bool anchor = *p == '^';
    if (anchor) p++;
    luaL_argcheck(L, type == LUA_TNUMBER || type == LUA_TSTRING || type == LUA_TFUNCTION || type == LUA_TTABLE, 3,
                  "string/function/table expected");
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    Match m;
    start(m, L, src, length);
    int n = 0;
    while (n < most)
    {
        m.level = 0;
        const char* e = match(m, src, p);
        // Charges each attempt before the replacement runs, which may call script code.
        flush(m);
        if (e)
        {
            n++;
            addReplacement(m, &b, src, e);
        }
        // A non-empty match moves past itself. An empty match or a failed one copies one character
        // and moves on. At the end of the subject the loop stops.
        if (e && e > src)
            src = e;
        else if (src < m.end)
            luaL_addchar(&b, *src++);
        else
            break;
        if (anchor) break;
    }
    // Whatever is left after the last attempt is copied unchanged.
    luaL_addlstring(&b, src, size_t(m.end - src));
    luaL_pushresult(&b);
    lua_pushinteger(L, n);
    return 2;
}

// string.rep with its result bounded before any work is done.
int rep(lua_State* L)
{
    size_t l;
    const char* s = luaL_checklstring(L, 1, &l);
    // Lua 5.1 takes the count as an int
    const int n = luaL_checkint(L, 2);
    // A non-positive count or an empty string gives an empty result.
    if (n <= 0 || l == 0)
    {
        lua_pushliteral(L, "");
        return 1;
    }
    // The bound is stored by open in the closure's userdata upvalue.
    const size_t limit = *static_cast<const size_t*>(lua_touserdata(L, lua_upvalueindex(1)));
    // Dividing the bound instead of multiplying n by l cannot overflow. For example, a bound of
    // 1000 with l = 3 gives 333: n = 334 is refused and n = 333 (999 bytes) is built.
    if (size_t(n) > limit / l) return luaL_error(L, "resulting string too large");
    // Charges one step per 64 result bytes before any copying is done.
    luastate::charge(L, long(size_t(n) * l / 64));
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    for (int i = 0; i < n; ++i) luaL_addlstring(&b, s, l);
    luaL_pushresult(&b);
    return 1;
}

void setField(lua_State* L, const char* name, lua_CFunction f)
{
    lua_pushstring(L, name);
    lua_pushcfunction(L, f);
    // The table sat at -1 before the two pushes, so it is now at -3.
    lua_settable(L, -3);
}
} // namespace

// The string table is read through pushGlobal. When it is not a table, nothing is replaced.
void open(lua_State* state, size_t maxResult)
{
    luastate::pushGlobal(state, LUA_STRLIBNAME);
    if (!lua_istable(state, -1))
    {
        lua_pop(state, 1);
        return;
    }
    setField(state, "find", find);
    setField(state, "match", matchFirst);
    setField(state, "gmatch", gmatch);
    // Lua 5.1 keeps gmatch's old name as a second entry
    lua_pushstring(state, "gfind");
    lua_rawget(state, -2);
    // The old name is checked raw. When present, it is pointed at the new gmatch, read back from
    // the table after setField.
    const bool oldName = !lua_isnil(state, -1);
    lua_pop(state, 1);
    if (oldName)
    {
        lua_pushstring(state, "gfind");
        lua_pushstring(state, "gmatch");
        lua_rawget(state, -3);
        lua_settable(state, -3);
    }
    setField(state, "gsub", gsub);
    lua_pushstring(state, "rep");
    // The bound lives in a userdata held as an upvalue of the closure, so it stays as long as rep
    // does.
    auto* limit = static_cast<size_t*>(lua_newuserdata(state, sizeof(size_t)));
    *limit = maxResult;
    lua_pushcclosure(state, rep, 1);
    lua_settable(state, -3);
    // Pops the string table, leaving the stack as it was found.
    lua_pop(state, 1);
}
} // namespace luastrings
