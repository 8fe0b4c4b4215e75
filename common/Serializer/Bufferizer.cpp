// The plain-value bufferizer.
#include "common/include/Serializer/Bufferizer.h"

#include "platform/win32/debug.h"

#include <cstring>

namespace Brastel::Common
{
// Every constructor gets its own state object. Delegating to this constructor makes sure the state
// exists before setBuffer writes into it.
Bufferizer::Bufferizer() : state(std::make_unique<BufferizerState>()) {}

// Starts in loading mode over its own copy of the given bytes, so serialize reads them from the
// first byte onward.
Bufferizer::Bufferizer(const void* bytes, uint32_t size) : Bufferizer()
{
    setBuffer(bytes, size);
}

// The whole state is copied, including the data, the cursor and the failure flag, so the copy goes
// on independently from the same position.
Bufferizer::Bufferizer(const Bufferizer& other)
    : Unknown<Serializer>(other), state(std::make_unique<BufferizerState>(*other.state))
{
}

Bufferizer& Bufferizer::operator=(const Bufferizer& other)
{
    if (this != &other)
    {
        Unknown<Serializer>::operator=(other);
        *state = *other.state;
    }
    return *this;
}

Bufferizer::~Bufferizer() = default;

void Bufferizer::setBuffer(const void* bytes, uint32_t size)
{
    if (!DEBUG_CHECK((bytes || size == 0) && "invalid buffer")) return;
    // A null pointer is accepted only with size zero, and is then replaced by an empty literal so
    // that assign never sees null.
    state->data.assign(static_cast<const char*>(bytes ? bytes : ""), size);
    state->cursor = 0;
    state->failed = false;
    state->loading = true;
}

void Bufferizer::getBuffer(const void*& bytes, uint32_t& size) const
{
    bytes = state->data.data();
    size = static_cast<uint32_t>(state->data.size());
}

void Bufferizer::serialize(void* data, uint32_t size)
{
    if (state->failed) return;
    if (state->loading)
    {
        // A short read sets failed instead of copying part of the value. For example, with 10
        // bytes held, cursor 8 and size 4, failed is set and data is left untouched. Every later
        // call then returns at once.
        if (state->data.size() - state->cursor < size)
        {
            state->failed = true;
            return;
        }
        if (size) std::memcpy(data, state->data.data() + state->cursor, size);
        state->cursor += size;
        return;
    }
    // Outside loading mode, each value is appended after the bytes already written.
    state->data.append(static_cast<const char*>(data), size);
}
} // namespace Brastel::Common
