// A light serializer of plain values over a byte string it owns; a failed read sets a flag.
#pragma once

#include "common/include/Serializer/Serializer.h"
#include "common/include/Unknown.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Brastel::Common
{
struct BufferizerState
{
    std::string data;
    uint32_t cursor = 0;
    bool failed = false;
    bool loading = false;
};

// Never throws from its transfers. Object references and Serializable members do not go through
// it (the base operations throw "Not implemented").
class Bufferizer : public Unknown<Serializer>
{
public:
    // Empty, writing.
    Bufferizer();
    // A copy of the bytes, reading.
    Bufferizer(const void* bytes, uint32_t size);
    // A copy has its own state.
    Bufferizer(const Bufferizer& other);
    Bufferizer& operator=(const Bufferizer& other);
    ~Bufferizer() override;

    // Copies the bytes (null only with size 0), reading from the start.
    void setBuffer(const void* bytes, uint32_t size);
    void getBuffer(const void*& bytes, uint32_t& size) const;
    // True after a failed read.
    explicit operator bool() const { return state->failed; }

    bool isLoading() override { return state->loading; }
    bool transferFailed() override { return state->failed; }
    // Reading: too few bytes left sets the flag and moves nothing; once set, nothing moves.
    // Writing: appends.
    void serialize(void* data, uint32_t size) override;

private:
    std::unique_ptr<BufferizerState> state;
};
} // namespace Brastel::Common
