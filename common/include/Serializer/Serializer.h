// The serializer base: one transfer operator per scalar type, and the stored forms shared by all
// serializers (strings, identifiers, records, vectors, maps and object references).
#pragma once

#include "common/include/Persistor.h"
#include "common/include/Serializer/Serializable.h"

#include <bit>
#include <cstdint>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

static_assert(std::endian::native == std::endian::little, "stored forms are the bytes as they lie in memory");

namespace Brastel::Common
{
// Stored for a null object reference: empty class name and the GUID
// {FECCC68F-2FA5-485F-BCD6-09F284CEB744}.
extern const Identifier nullObjectIdentifier;

// Every sized operator moves its bytes through serialize(); loading or saving follows isLoading().
// long and unsigned long move 4 bytes and long double 8 (a double), as the stored files hold them.
class Serializer : public Persistor
{
public:
    Serializer() = default;
    Serializer(const Serializer&) = default;
    Serializer& operator=(const Serializer&) = default;
    ~Serializer() override;

    virtual void serialize(void* data, uint32_t size);            // not implemented
    virtual Serializer& operator<<(Serializable& object);         // not implemented
    virtual Serializer& operator<<(unsigned int& value);
    virtual Serializer& operator<<(unsigned long& value);
    virtual Serializer& operator<<(unsigned short& value);
    virtual Serializer& operator<<(unsigned char& value);
    virtual Serializer& operator<<(long double& value);
    virtual Serializer& operator<<(double& value);
    virtual Serializer& operator<<(float& value);
    virtual Serializer& operator<<(long& value);
    virtual Serializer& operator<<(short& value);
    virtual Serializer& operator<<(int& value);
    virtual Serializer& operator<<(char& value);
    virtual Serializer& operator<<(bool& value);

    // True once a transfer has failed without throwing (the bufferizer's flag); the stored forms
    // stop reading their elements then.
    virtual bool transferFailed() { return false; }
};

// A 4-byte length, then the characters one by one through the char operator; no terminator.
// Loading grows the string as the characters arrive, so a damaged length fails at the end of
// the data instead of allocating it.
void serializeString(Serializer& serializer, std::string& value);
// The class name, the no-GUID flag, and the 16 GUID bytes only when the flag is false.
void serializeIdentifier(Serializer& serializer, Identifier& value);
// The identifier, the persistor name and the name.
void serializeRecord(Serializer& serializer, Record& value);

// An object reference, through the serializer's persist. After loading, the pointer receives the
// object cast to T (null when it is not a T).
template <class T>
void serializePointer(Serializer& serializer, T*& pointer)
{
    static_assert(std::is_base_of_v<Persistable, T>);
    Persistable* object = serializer.isLoading() ? nullptr : static_cast<Persistable*>(pointer);
    serializer.persist(object);
    if (serializer.isLoading()) pointer = dynamic_cast<T*>(object);
}

namespace detail
{
template <class T>
void serializeElement(Serializer& serializer, T& value)
{
    serializer << value;
}
inline void serializeElement(Serializer& serializer, std::string& value)
{
    serializeString(serializer, value);
}
template <class T>
void serializeElement(Serializer& serializer, T*& pointer)
{
    serializePointer(serializer, pointer);
}
// The count of a container as its 4-byte stored form.
void serializeCount(Serializer& serializer, unsigned long& count, size_t size);
} // namespace detail

// The count, then every element through its own stored form. Loading replaces the content and
// appends the elements as they are read.
template <class T>
void serializeVector(Serializer& serializer, std::vector<T>& values)
{
    unsigned long count = 0;
    detail::serializeCount(serializer, count, values.size());
    if (serializer.isLoading())
    {
        values.clear();
        for (unsigned long i = 0; i < count && !serializer.transferFailed(); ++i)
        {
            T value{};
            detail::serializeElement(serializer, value);
            values.push_back(value);
        }
        return;
    }
    for (unsigned long i = 0; i < count; ++i) detail::serializeElement(serializer, values[i]);
}

// The pair count, then key and object reference per pair in key order. Loading inserts into the
// map as it is: a key already present keeps its value.
template <class T>
void serializeMap(Serializer& serializer, std::map<unsigned long, T*>& values)
{
    unsigned long count = 0;
    detail::serializeCount(serializer, count, values.size());
    if (serializer.isLoading())
    {
        for (unsigned long i = 0; i < count && !serializer.transferFailed(); ++i)
        {
            unsigned long key = 0;
            T* value = nullptr;
            serializer << key;
            serializePointer(serializer, value);
            values.emplace(key, value);
        }
        return;
    }
    for (auto& [key, value] : values)
    {
        unsigned long k = key;
        serializer << k;
        serializePointer(serializer, value);
    }
}
} // namespace Brastel::Common
