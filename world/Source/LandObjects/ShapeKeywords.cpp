// Keyword tables of the shape tables, built once from constant arrays.
#include "world/Source/LandObjects/ShapeKeywords.h"

#include <map>

namespace
{
// Maps the keywords of the shape tables to their numeric values. Each table is a constant array,
// turned on first use into a std::map ordered by NoCaseLess whose values point back into the
// array, so lookups ignore ASCII case and the returned pointers stay valid for the program's life.
// The reverse lookup of a table kind scans the array instead. compareNoCase upper-cases only a to
// z and compares bytes as unsigned, so bytes above 127 compare by value.
const ShapeKeyword tableKinds[] = {
    {"Table0", 0},          {"ShipTable", 1},      {"BombTable", 2},         {"MissileTable", 3},
    {"ContainerTable", 4},  {"PlaneTable", 5},     {"TechnicsTable", 6},     {"SAM_AND_AAGTable", 7},
    {"StructureTable", 8},  {"ParachuteTable", 9}, {"PartsTable", 10},       {"HelicopterTable", 11},
    {"TreesTable", 12},     {"ForestTable", 13},
};

const ShapeKeyword positionings[] = {
    {"NO", 4}, {"ONLYHEIGTH", 2}, {"BYNORMAL", 1}, {"BY_XZ", 3}, {"ADD_HEIGTH", 5},
};

const ShapeKeyword destructions[] = {
    {"NO", 0},
    {"FALLDOWN", 1},
    {"INCLINE", 2},
};

using KeywordMap = std::map<std::string, const ShapeKeyword*, NoCaseLess>;

template <size_t N>
KeywordMap build(const ShapeKeyword (&entries)[N])
{
    KeywordMap m;
    // Keys are the keywords themselves; emplace keeps the first of two entries that compare equal
    // ignoring case.
    for (const ShapeKeyword& e : entries) m.emplace(e.keyword, &e);
    return m;
}

const ShapeKeyword* lookup(const KeywordMap& m, const std::string& word)
{
    auto it = m.find(word);
    return it == m.end() ? nullptr : it->second;
}

const KeywordMap& tableKindMap()
{
    // Function-local statics are built once, on the first call, and C++11 and later initialize
    // them thread-safely.
    static const KeywordMap m = build(tableKinds);
    return m;
}
const KeywordMap& positioningMap()
{
    static const KeywordMap m = build(positionings);
    return m;
}
const KeywordMap& destructionMap()
{
    static const KeywordMap m = build(destructions);
    return m;
}

unsigned char upper(unsigned char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}
} // namespace

int compareNoCase(const std::string& a, const std::string& b)
{
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i)
    {
        const unsigned char ca = upper(static_cast<unsigned char>(a[i]));
        const unsigned char cb = upper(static_cast<unsigned char>(b[i]));
        // The first differing upper-cased byte decides: "abc" against "ABD" gives -1 at 'C' < 'D'.
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    // Equal up to the shorter length, the shorter sorts first: "ab" against "ABC" gives -1.
    return a.size() < b.size() ? -1 : 1;
}

bool NoCaseLess::operator()(const std::string& a, const std::string& b) const
{
    return compareNoCase(a, b) < 0;
}

void toUpperInPlace(std::string& s)
{
    for (char& c : s) c = static_cast<char>(upper(static_cast<unsigned char>(c)));
}

const ShapeKeyword* findTableKind(const std::string& word)
{
    return lookup(tableKindMap(), word);
}

const ShapeKeyword* findPositioning(const std::string& word)
{
    return lookup(positioningMap(), word);
}

const ShapeKeyword* findDestruction(const std::string& word)
{
    return lookup(destructionMap(), word);
}

const char* tableKindKeyword(int32_t kind)
{
    for (const ShapeKeyword& e : tableKinds)
        if (e.value == kind) return e.keyword;
    return nullptr;
}

int32_t positioningValue(const std::string& word)
{
    const ShapeKeyword* e = findPositioning(word);
    return e ? e->value : 4;
}

int32_t destructionValue(const std::string& word)
{
    const ShapeKeyword* e = findDestruction(word);
    return e ? e->value : 0;
}
