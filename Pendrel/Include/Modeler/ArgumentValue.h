// One animation argument value: a float, or a pointer where render items carry one.
#pragma once

#include <cstdint>
#include <cstring>

namespace Graphics
{
// A pointer-sized slot; a float fills its low four bytes and clears the rest, so two slots
// holding the same float compare equal bit for bit.
class ArgumentValue
{
public:
    constexpr ArgumentValue() = default;
    ArgumentValue(float value) { set(value); }
    explicit ArgumentValue(const void* pointer) : bits_(reinterpret_cast<uintptr_t>(pointer)) {}

    ArgumentValue& operator=(float value)
    {
        set(value);
        return *this;
    }
    operator float() const
    {
        float value;
        std::memcpy(&value, &bits_, sizeof value);
        return value;
    }
    const void* pointer() const { return reinterpret_cast<const void*>(bits_); }
    void setPointer(const void* pointer) { bits_ = reinterpret_cast<uintptr_t>(pointer); }

private:
    void set(float value)
    {
        bits_ = 0;
        std::memcpy(&bits_, &value, sizeof value);
    }

    uintptr_t bits_ = 0;
};
static_assert(sizeof(ArgumentValue) == sizeof(void*));
} // namespace Graphics
