// Name templates: texts with numbered fields "{n}" stored with the fields taken out, expanded
// for a surface material with the file names of its texture stages; and the image that collects
// named template entries.
#pragma once

#include "image/include/ImageArena.h"
#include "image/include/MappedFile.h"
#include "image/include/RelArray.h"
#include "landscape/include/lSquare.h"

#include <cstddef>
#include <cstdint>

// Where a field stood in a stored text and its number: 8 bytes.
struct NameFieldRef
{
    misc::Packed<int32_t> position;
    misc::Packed<int32_t> index;

    NameFieldRef() : position(0), index(0) {}
    NameFieldRef(int32_t position_, int32_t index_) : position(position_), index(index_) {}
};
static_assert(sizeof(NameFieldRef) == 8 && alignof(NameFieldRef) == 1);
MISC_IMAGE_ELEMENT(NameFieldRef, misc::layout::TemplatePair);

// Size of a stored text, terminator included.
constexpr size_t nameTemplateTextSize = 128;

// Copies source into storedText (at most 127 bytes and a terminator) with every field dropped,
// and records each field's position and number in fieldsOut, created in the arena; true.
bool parseNameTemplate(const char* source, misc::ImageArena& arena, char (&storedText)[nameTemplateTextSize],
                       misc::RelArray<NameFieldRef>& fieldsOut);
// The source text back: the fields put in again at their positions, cut to size - 1 bytes; false
// when a position lies outside the stored text or before an earlier one.
bool formatNameTemplate(char* buffer, size_t size, const char* storedText, const misc::RelArray<NameFieldRef>& fields);
// The stored text with field n replaced by the texture file name of the material's texture entry
// n, cut to size - 1 bytes. False at the first field whose number names no used entry (a partial
// text stays in the buffer) or whose position lies outside the text or before an earlier one.
bool expandNameTemplate(const SurfaceMaterial& material, char* buffer, size_t size, const char* storedText,
                        const misc::RelArray<NameFieldRef>& fields);

// 307 bytes of alignment 1.
struct NameTemplate
{
    char name[32] = {};
    char objectTemplate[nameTemplateTextSize] = {};
    char geometryTemplate[nameTemplateTextSize] = {};
    misc::RelArray<NameFieldRef> objectFields;
    misc::RelArray<NameFieldRef> geometryFields;
    misc::Packed<uint8_t> enabled;
    misc::Packed<int16_t> code;

    NameTemplate();
    NameTemplate(const NameTemplate&) = delete;
    NameTemplate& operator=(const NameTemplate&) = delete;

    bool expandObjectName(const SurfaceMaterial& material, char* buffer, size_t size) const;
    // The geometry template expanded, its "$" replaced by the id in lower-case hexadecimal.
    bool expandGeometryName(const SurfaceMaterial& material, uint32_t id, char* buffer, size_t size) const;
};
static_assert(sizeof(NameTemplate) == 307);
static_assert(offsetof(NameTemplate, objectTemplate) == 32 && offsetof(NameTemplate, geometryTemplate) == 160 &&
              offsetof(NameTemplate, objectFields) == 288 && offsetof(NameTemplate, geometryFields) == 296 &&
              offsetof(NameTemplate, enabled) == 304 && offsetof(NameTemplate, code) == 305);

// 224 bytes of alignment 1. The three arrays at the end are not read here; they are kept as bytes.
struct NameTemplateEntry
{
    char key[32] = {};
    char name[32] = {};
    char text[128] = {};
    uint8_t flagA = 0;
    unsigned char pad1[3] = {};
    uint8_t flagB = 0;
    unsigned char pad2[3] = {};
    unsigned char arrays[3][8] = {};
};
static_assert(sizeof(NameTemplateEntry) == 224 && alignof(NameTemplateEntry) == 1);
static_assert(offsetof(NameTemplateEntry, name) == 32 && offsetof(NameTemplateEntry, flagA) == 192 &&
              offsetof(NameTemplateEntry, flagB) == 196 && offsetof(NameTemplateEntry, arrays) == 200);
MISC_IMAGE_ELEMENT(NameTemplateEntry, misc::layout::NameTemplateEntry);

// The root at offset 0: 12 bytes.
struct NameTemplateImage
{
    static constexpr int32_t kWord = 1;

    misc::Packed<int32_t> word;
    misc::RelArray<NameTemplateEntry> entries;

    NameTemplateImage() : word(kWord) {}
    NameTemplateImage(const NameTemplateImage&) = delete;
    NameTemplateImage& operator=(const NameTemplateImage&) = delete;

    // The first entry whose name equals the given one, ignoring letter case; null when none.
    const NameTemplateEntry* find(const char* name) const;
};
static_assert(sizeof(NameTemplateImage) == 12);

// Maps the file read-only and checks that the entries lie inside it. Null when the file cannot
// be opened or its first word is not 1; misc::error naming the file when it is short or damaged.
const NameTemplateImage* openNameTemplateImage(const char* fileName, misc::MappedFile& file);
