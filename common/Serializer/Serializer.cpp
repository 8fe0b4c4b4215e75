// The serializer's scalar operators and the shared stored forms.
#include "common/include/Serializer/Serializer.h"

#include <cstring>

namespace Brastel::Common
{
namespace
{
// The GUID of nullObjectIdentifier, which a record carries in place of an absent object.
constexpr GUID kNullObjectGuid = {0xFECCC68F, 0x2FA5, 0x485F, {0xBC, 0xD6, 0x09, 0xF2, 0x84, 0xCE, 0xB7, 0x44}};
// Strings load in pieces of this size, so a damaged length costs no more memory than the data.
constexpr unsigned long kStringChunk = 64 * 1024;
} // namespace

// An empty class name with kNullObjectGuid: a reader compares a loaded record's identifier with it
// to tell a null reference from an object.
const Identifier nullObjectIdentifier(std::string(), kNullObjectGuid);

Serializer::~Serializer() = default;

// Every scalar operator below ends in this call, so a serializer that moves bytes must override
// it; the base throws a character string, which catchTexts hands on as text.
void Serializer::serialize(void*, uint32_t)
{
    throw "Not implemented";
}

Serializer& Serializer::operator<<(Serializable&)
{
    throw "Not implemented";
}

// The same 4 bits go through the int overload, so 0xFFFFFFFF is stored as -1 and comes back as
// 0xFFFFFFFF.
Serializer& Serializer::operator<<(unsigned int& value)
{
    return *this << reinterpret_cast<int&>(value);
}

// Only 4 bytes are stored whatever the width of unsigned long, so a store keeps one layout across
// platforms.
Serializer& Serializer::operator<<(unsigned long& value)
{
    // 4 stored bytes: widened without sign on load
    DEBUG_CHECK(isLoading() || value <= 0xFFFFFFFFul);
    long narrow = static_cast<int32_t>(static_cast<uint32_t>(value));
    *this << narrow;
    // Widened through uint32_t, not from the signed long: a stored -1 loads as 0xFFFFFFFF, never
    // as a 64-bit all-ones value.
    if (isLoading()) value = static_cast<uint32_t>(narrow);
    return *this;
}

Serializer& Serializer::operator<<(unsigned short& value)
{
    return *this << reinterpret_cast<short&>(value);
}

Serializer& Serializer::operator<<(unsigned char& value)
{
    return *this << reinterpret_cast<char&>(value);
}

// Stored as an 8-byte double: precision beyond double's is lost on save, and the double is widened
// back on load.
Serializer& Serializer::operator<<(long double& value)
{
    double stored = static_cast<double>(value);
    serialize(&stored, sizeof stored);
    if (isLoading()) value = stored;
    return *this;
}

Serializer& Serializer::operator<<(double& value)
{
    static_assert(sizeof(double) == 8);
    serialize(&value, 8);
    return *this;
}

Serializer& Serializer::operator<<(float& value)
{
    static_assert(sizeof(float) == 4);
    serialize(&value, 4);
    return *this;
}

// Always 4 bytes, even where long is 8; a value outside the int32 range is only caught by the
// debug check and otherwise keeps its low 32 bits.
Serializer& Serializer::operator<<(long& value)
{
    DEBUG_CHECK(isLoading() || (value >= INT32_MIN && value <= INT32_MAX));
    int32_t stored = static_cast<int32_t>(value);
    serialize(&stored, 4);
    // On load the 4 bytes are sign-extended into long.
    if (isLoading()) value = stored;
    return *this;
}

Serializer& Serializer::operator<<(short& value)
{
    static_assert(sizeof(short) == 2);
    serialize(&value, 2);
    return *this;
}

Serializer& Serializer::operator<<(int& value)
{
    static_assert(sizeof(int) == 4);
    serialize(&value, 4);
    return *this;
}

Serializer& Serializer::operator<<(char& value)
{
    serialize(&value, 1);
    return *this;
}

Serializer& Serializer::operator<<(bool& value)
{
    // through a byte: a stored byte other than 0 or 1 must not become an invalid bool
    unsigned char stored = value ? 1 : 0;
    serialize(&stored, 1);
    if (isLoading()) value = stored != 0;
    return *this;
}

// A string is stored as its length in 4 bytes (through the unsigned long overload), then its
// characters one by one, with no terminator.
void serializeString(Serializer& serializer, std::string& value)
{
    if (!serializer.isLoading())
    {
        unsigned long length = value.size();
        serializer << length;
        for (char& c : value) serializer << c;
        return;
    }
    unsigned long length = 0;
    serializer << length;
    value.clear();
    // The string grows by at most kStringChunk per pass: a stored length of 150000 takes passes of
    // 65536, 65536 and 18928. The loop also stops once transferFailed reports true.
    while (value.size() < length && !serializer.transferFailed())
    {
        size_t from = value.size();
        value.resize(from + std::min<unsigned long>(kStringChunk, length - from));
        for (size_t i = from; i < value.size(); ++i) serializer << value[i];
    }
}

// Stored as class name, the noGuid flag, then the 16 GUID bytes only when a GUID is present; value
// is changed only after every field has been read.
void serializeIdentifier(Serializer& serializer, Identifier& value)
{
    std::string className = value.getClassName();
    serializeString(serializer, className);
    bool noGuid = value.getNoGuid();
    serializer << noGuid;
    // On load these bytes start as the value's old GUID and are overwritten by the stored ones;
    // with noGuid they are never used.
    unsigned char bytes[16];
    guidBytes(value.getGUID(), bytes);
    if (!noGuid)
        for (unsigned char& b : bytes) serializer << b;
    if (!serializer.isLoading()) return;
    value.setClassName(className);
    // setGUID is not called here, so the value's old GUID is not touched.
    if (noGuid)
    {
        value.setNoGuid(true);
        return;
    }
    GUID guid;
    // Data1 to Data3 are read lowest byte first, and Data4 is read as stored: bytes 78 56 34 12
    // give Data1 0x12345678. guidBytes must lay them out the same way for a store to load back.
    guid.Data1 = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                 static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
    guid.Data2 = static_cast<uint16_t>(bytes[4] | bytes[5] << 8);
    guid.Data3 = static_cast<uint16_t>(bytes[6] | bytes[7] << 8);
    std::memcpy(guid.Data4, bytes + 8, 8);
    value.setGUID(guid);
}

// Identifier, persistor name, then object name, in the same order for both directions.
void serializeRecord(Serializer& serializer, Record& value)
{
    serializeIdentifier(serializer, value.identifier);
    serializeString(serializer, value.persistorName);
    serializeString(serializer, value.name);
}

namespace detail
{
// On save, count is overwritten with size. On load, count is only read and size is ignored, so the
// caller sizes its container from count afterwards.
void serializeCount(Serializer& serializer, unsigned long& count, size_t size)
{
    if (!serializer.isLoading())
    {
        DEBUG_CHECK(size <= 0xFFFFFFFFu);
        count = static_cast<unsigned long>(size);
    }
    serializer << count;
}
} // namespace detail
} // namespace Brastel::Common
