// Identifier comparisons and the identifiable base.
#include "common/include/Identifiable.h"

#include <cstring>

namespace Brastel::Common
{
Identifier::Identifier() : noGuid(true), guid(GUID_NULL) {}
Identifier::Identifier(const char* name) : className(name ? name : ""), noGuid(true), guid(GUID_NULL) {}
Identifier::Identifier(const std::string& name) : className(name), noGuid(true), guid(GUID_NULL) {}
Identifier::Identifier(const std::string& name, const GUID& g) : className(name), noGuid(false), guid(g) {}
Identifier::Identifier(const GUID& g) : noGuid(false), guid(g) {}

void Identifier::setGUID(const GUID& value)
{
    guid = value;
    noGuid = false;
}

bool Identifier::operator==(const Identifier& other) const
{
    // The noGuid flag is not compared: Identifier("A") equals Identifier("A", GUID_NULL).
    return className == other.className && IsEqualGUID(guid, other.guid);
}

bool Identifier::operator<(const Identifier& other) const
{
    if (className < other.className) return true;
    if (other.className < className) return false;
    // Orders by class name first, then by the GUID bytes compared as signed chars, so a byte of
    // 0x80 sorts before 0x01.
    unsigned char a[16], b[16];
    guidBytes(guid, a);
    guidBytes(other.guid, b);
    for (int i = 0; i < 16; ++i)
        if (a[i] != b[i]) return static_cast<signed char>(a[i]) < static_cast<signed char>(b[i]);
    return false;
}

void guidBytes(const GUID& guid, unsigned char out[16])
{
    // Data1 is written low byte first: 0x11223344 gives 44 33 22 11; Data2 and Data3 follow the
    // same order and Data4 is copied unchanged.
    for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(guid.Data1 >> (8 * i));
    out[4] = static_cast<unsigned char>(guid.Data2);
    out[5] = static_cast<unsigned char>(guid.Data2 >> 8);
    out[6] = static_cast<unsigned char>(guid.Data3);
    out[7] = static_cast<unsigned char>(guid.Data3 >> 8);
    std::memcpy(out + 8, guid.Data4, 8);
}

Identifiable::~Identifiable() = default;

void Identifiable::setIdentifier(const Identifier& id)
{
    identifier = id;
}

const Identifier& Identifiable::getIdentifier() const
{
    return identifier;
}

Identifier& Identifiable::getIdentifier()
{
    return identifier;
}
} // namespace Brastel::Common
