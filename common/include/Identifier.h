// Class identity: a class name and a GUID, and the stored class names of the classes.
#pragma once

#include "platform/win32/com.h"

#include <string>

namespace Brastel::Common
{
// Names a class by name, GUID or both. Equality ignores whether a GUID was set: the name and the
// 16 GUID bytes decide (an unset GUID is all zero).
class Identifier
{
public:
    Identifier();
    Identifier(const char* name);   // null is taken as the empty name
    Identifier(const std::string& name);
    Identifier(const std::string& name, const GUID& guid);
    Identifier(const GUID& guid);

    const std::string& getClassName() const { return className; }
    void setClassName(const std::string& name) { className = name; }
    const GUID& getGUID() const { return guid; }
    void setGUID(const GUID& value);
    // Whether no GUID is set; the stored form carries the flag (and the GUID only without it).
    bool getNoGuid() const { return noGuid; }
    void setNoGuid(bool value) { noGuid = value; }

    bool operator==(const Identifier& other) const;
    bool operator!=(const Identifier& other) const { return !(*this == other); }
    // By name (bytewise), then by the GUID's stored bytes taken as signed 8-bit values.
    bool operator<(const Identifier& other) const;

private:
    std::string className;
    bool noGuid;
    GUID guid;
};

// The GUID's 16 bytes in their stored order (Data1, Data2, Data3 little-endian, then Data4).
void guidBytes(const GUID& guid, unsigned char out[16]);

// The class name that identifies T in factories and stored files, in the Windows compiler's form
// ("class Name", with namespaces as "class Ns::Name"). Every class made by a factory or stored
// declares it next to its definition with BRASTEL_CLASS_NAME; run-time type names are never used,
// because their form differs between compilers and would change what the files hold.
template <class T>
struct ClassName
{
    static_assert(sizeof(T*) == 0, "declare the class name with BRASTEL_CLASS_NAME(Type, \"class Type\")");
};

#define BRASTEL_CLASS_NAME(Type, Text)                    \
    template <>                                           \
    struct Brastel::Common::ClassName<Type>               \
    {                                                     \
        static constexpr const char* value = Text;        \
    }

// The default identifier of T: its class name, no GUID.
template <class T>
Identifier classIdentifier()
{
    return Identifier(ClassName<T>::value);
}
} // namespace Brastel::Common
