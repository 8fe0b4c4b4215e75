// The keyword tables of the shape tables: table kinds, positioning and destruction modes.
#pragma once

#include <cstdint>
#include <string>

struct ShapeKeyword
{
    const char* keyword;
    int32_t value;
};

// Case-insensitive lookups (ASCII); null when the word is in no table.
const ShapeKeyword* findTableKind(const std::string& word);
const ShapeKeyword* findPositioning(const std::string& word);
const ShapeKeyword* findDestruction(const std::string& word);

// The keyword of a table kind as written in its table; null for an unknown kind.
const char* tableKindKeyword(int32_t kind);

// Positioning word to mode: 4 ("NO") for an absent or unknown word.
int32_t positioningValue(const std::string& word);
// Destruction word to mode: 0 ("NO") for an absent or unknown word.
int32_t destructionValue(const std::string& word);

// Table kinds the model loader treats specially.
constexpr int32_t planeTableKind = 5;
constexpr int32_t treesTableKind = 12;
constexpr int32_t forestTableKind = 13;

// ASCII case-insensitive ordering, the order of every name map of the shape tables.
struct NoCaseLess
{
    bool operator()(const std::string& a, const std::string& b) const;
};
int compareNoCase(const std::string& a, const std::string& b);
// Upper-cases ASCII letters in place; code page bytes above 127 are kept as they are.
void toUpperInPlace(std::string& s);
