// Name templates: parsing, formatting and expansion, and the name-template image.
#include "roads/include/NameTemplate.h"

#include "landscape/include/lImageCheck.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <vector>

namespace
{
// Appends up to n bytes of text to the buffer's used length, always leaving it terminated.
class Writer
{
public:
    // With size 0, nothing is ever written, not even a terminator.
    Writer(char* buffer, size_t size) : buffer_(buffer), size_(size)
    {
        if (size_) buffer_[0] = '\0';
    }
    void put(const char* text, size_t n)
    {
        if (size_ == 0) return;
        // used_ never passes size_-1, so this cannot underflow. Example: with size 8, used 5 and 6
        // bytes to put, room is 2, two bytes are written, and the terminator goes at index 7.
        const size_t room = size_ - 1 - used_;
        if (n > room) n = room;
        std::memcpy(buffer_ + used_, text, n);
        used_ += n;
        buffer_[used_] = '\0';
    }

private:
    char* buffer_;
    size_t size_;
    size_t used_ = 0;
};

size_t storedLength(const char* storedText)
{
    // Stored text may fill the whole field without a terminator, so the length is capped at the
    // field size.
    return strnlen(storedText, nameTemplateTextSize);
}

// Walks the stored text and its fields, giving each field to `field`; false when a position
// lies outside the text or before an earlier one, or when `field` refuses.
template <class Field>
bool walkFields(Writer& out, const char* storedText, const misc::RelArray<NameFieldRef>& fields, Field field)
{
    const size_t length = storedLength(storedText);
    size_t at = 0;
    for (const NameFieldRef& ref : fields)
    {
        const int32_t position = ref.position;
        // Positions may repeat, which gives two adjacent fields, but they may not go backwards or
        // past the text.
        if (position < 0 || static_cast<size_t>(position) < at || static_cast<size_t>(position) > length) return false;
        out.put(storedText + at, static_cast<size_t>(position) - at);
        at = static_cast<size_t>(position);
        if (!field(ref.index.get())) return false;
    }
    out.put(storedText + at, length - at);
    return true;
}
} // namespace

// Copies source text into storedText and turns each "{n}" into a field reference at the current
// text length. Example: "ab{2}c" stores "abc" with one field at position 2 and index 2. Characters
// beyond the field size are dropped, but their fields are still recorded at the capped length. A
// '{' with no closing '}' ends parsing there. A null source gives empty text. The result is always
// true.
bool parseNameTemplate(const char* source, misc::ImageArena& arena, char (&storedText)[nameTemplateTextSize],
                       misc::RelArray<NameFieldRef>& fieldsOut)
{
    std::vector<NameFieldRef> refs;
    size_t length = 0;
    const char* p = source ? source : "";
    while (*p)
    {
        if (*p == '{')
        {
            // atoi gives 0 when no digits follow the brace.
            const int32_t number = std::atoi(p + 1);
            refs.emplace_back(static_cast<int32_t>(length), number);
            const char* close = std::strchr(p, '}');
            if (!close) break;
            p = close + 1;
            continue;
        }
        if (length + 1 < nameTemplateTextSize) storedText[length++] = *p;
        ++p;
    }
    storedText[length] = '\0';
    // A template parsed again gets a fresh array; the old one stays in the arena.
    fieldsOut.clear();
    fieldsOut.assign(refs.data(), refs.data() + refs.size(), arena);
    return true;
}

// Rebuilds the source form; the example above formats back to "ab{2}c".
bool formatNameTemplate(char* buffer, size_t size, const char* storedText, const misc::RelArray<NameFieldRef>& fields)
{
    Writer out(buffer, size);
    return walkFields(out, storedText, fields, [&](int32_t n) {
        char field[16];
        const int length = std::snprintf(field, sizeof field, "{%d}", n);
        out.put(field, static_cast<size_t>(length));
        return true;
    });
}

// Each field's index picks a texture of the material. Expansion fails when the index is out of
// range or that texture's used value is not 1.
bool expandNameTemplate(const SurfaceMaterial& material, char* buffer, size_t size, const char* storedText,
                        const misc::RelArray<NameFieldRef>& fields)
{
    Writer out(buffer, size);
    return walkFields(out, storedText, fields, [&](int32_t n) {
        if (n < 0 || n >= material.textures.size()) return false;
        const SurfaceMaterialTexture& texture = material.textures[n];
        if (texture.used != 1) return false;
        // The buffer is one byte longer than the stored name field, which leaves room for a
        // terminator when the name fills the field.
        char name[sizeof texture.name + 1];
        const int32_t length = texture.copyName(name, sizeof name);
        out.put(name, static_cast<size_t>(length));
        return true;
    });
}

NameTemplate::NameTemplate() : enabled(uint8_t(1)), code(int16_t(-1))
{
    // The '$' is where expandGeometryName puts the id.
    std::strcpy(geometryTemplate, "lgeom $");
}

bool NameTemplate::expandObjectName(const SurfaceMaterial& material, char* buffer, size_t size) const
{
    return expandNameTemplate(material, buffer, size, objectTemplate, objectFields);
}

// Expands the template, then replaces its first '$' with the id in hex. Example: "lgeom $" with id
// 255 gives "lgeom ff". With size 0 it reports success and writes nothing. The expansion is
// limited to 1024 bytes, including the terminator.
bool NameTemplate::expandGeometryName(const SurfaceMaterial& material, uint32_t id, char* buffer, size_t size) const
{
    char expanded[1024];
    if (!expandNameTemplate(material, expanded, sizeof expanded, geometryTemplate, geometryFields)) return false;
    if (size == 0) return true;
    if (char* dollar = std::strchr(expanded, '$'))
    {
        *dollar = '\0';
        std::snprintf(buffer, size, "%s%x%s", expanded, id, dollar + 1);
    }
    else
    {
        std::snprintf(buffer, size, "%s", expanded);
    }
    return true;
}

const NameTemplateEntry* NameTemplateImage::find(const char* name) const
{
    for (const NameTemplateEntry& e : entries)
    {
        // The entry's name may fill its field without a terminator, so it is copied into a zeroed
        // buffer one byte longer before the case-insensitive compare.
        char own[sizeof e.name + 1] = {};
        std::memcpy(own, e.name, sizeof e.name);
        if (strcasecmp(own, name) == 0) return &e;
    }
    return nullptr;
}

// Returns the root inside the mapped file, valid while the file stays open. It returns null when
// the file does not open or its word differs. The file is closed before any exception is rethrown.
const NameTemplateImage* openNameTemplateImage(const char* fileName, misc::MappedFile& file)
{
    if (!file.open(fileName, true))
    {
        file.raiseIfUnreadable();
        return nullptr;
    }
    try
    {
        NameTemplateImage* root = nullptr;
        file.get(0, root, "NameTemplateImage");
        if (root->word != NameTemplateImage::kWord)
        {
            file.close();
            return nullptr;
        }
        landscape::ImageCheck check(file.data(), file.size(), "name-template", fileName);
        check.array(root->entries, "entries");
        return root;
    }
    catch (...)
    {
        file.close();
        throw;
    }
}
