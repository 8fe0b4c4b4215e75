// The model library's growable array; elements keep their values when it grows.
#pragma once

#include <cstdint>
#include <vector>

template <class T>
class PtrArray
{
public:
    // Reserves and sets the count to n; new elements are value-initialised.
    void resize(uint32_t n) { items_.resize(n); }
    uint32_t count() const { return static_cast<uint32_t>(items_.size()); }
    T* data() { return items_.data(); }
    const T* data() const { return items_.data(); }
    T& operator[](uint32_t i) { return items_[i]; }
    const T& operator[](uint32_t i) const { return items_[i]; }

private:
    std::vector<T> items_;
};
