// misc::RelArray: the counted array of image records, an int32 count and a link to the elements.
#pragma once

#include "image/include/ImageArena.h"
#include "image/include/ImageElement.h"
#include "image/include/RelHeap.h"
#include "image/include/RelPointer.h"

#include <concepts>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

namespace misc
{
// How an array of T holds its elements: plain numbers as Packed bytes, read and written through
// copies like the scalar fields of records, since an image of alignment 1 places an array at any
// offset; every other type as itself (records declare their own alignment).
template <class T>
struct ArrayElement
{
    using type = T;
};
template <class T>
    requires std::is_arithmetic_v<T>
struct ArrayElement<T>
{
    using type = Packed<T>;
};

// 8 bytes of alignment 1 in every image. Element types declare their layout (ImageElement.h);
// blocks of types with a count word begin with an int32 equal to the count, and data points past
// it. Copies and assignments refer to the same elements (the link is re-based, nothing is copied);
// only the array that made a heap block frees it.
template <class T>
class RelArray
{
public:
    using Element = typename ArrayElement<T>::type;
    static_assert(sizeof(Element) == sizeof(T));

    // Looked up when used, so a record may hold an array of a type whose layout is declared later.
    static constexpr bool hasWord() { return hasCountWord<T>; }

    RelArray() noexcept { setCount(0); }
    RelArray(const RelArray& other) : data_(other.data_) { setCount(other.size()); }
    // Takes the other's elements; a heap block this array made is freed first, unless the other
    // refers to it too.
    RelArray& operator=(const RelArray& other)
    {
        if (this != &other)
        {
            if (other.data_.get() != data_.get()) clear();
            data_ = other.data_;
            setCount(other.size());
        }
        return *this;
    }
    ~RelArray() { clear(); }

    int32_t size() const
    {
        int32_t n;
        std::memcpy(&n, count_, sizeof n);
        return n;
    }
    bool empty() const { return !data_; }
    // No bound test: callers keep i below size().
    Element& operator[](int32_t i) const { return data_.get()[i]; }
    Element* begin() const { return data_.get(); }
    Element* end() const { return data_ ? data_.get() + size() : nullptr; }
    Element& back() const { return data_.get()[size() - 1]; }
    const RelPointer<Element>& data() const { return data_; }

    // The word in front of the elements (count-word types with storage only).
    int32_t countWord() const
    {
        static_assert(hasWord());
        int32_t n;
        std::memcpy(&n, reinterpret_cast<const unsigned char*>(data_.get()) - 4, sizeof n);
        return n;
    }

    // Places n default-constructed elements in the arena; nothing when the array has storage or
    // n <= 0. The arena's errors pass through, and the array stays empty.
    void create(int32_t n, ImageArena& arena)
    {
        if (data_ || n <= 0) return;
        unsigned char* block = static_cast<unsigned char*>(operator new(blockBytes(n), arena));
        construct(block, n);
    }

    // The same on the rel heap; the array owns the block until clear(). Raises misc::error when
    // this array lies too far from the rel heap for a 32-bit link (it must live there too).
    void createOnHeap(int32_t n)
    {
        if (data_ || n <= 0) return;
        auto* block = static_cast<unsigned char*>(relheap::allocate(blockBytes(n)));
        std::memset(block, 0, blockBytes(n));
        try
        {
            construct(block, n);
        }
        catch (...)
        {
            relheap::free(block);
            throw;
        }
        relheap::setOwner(block, this);
    }

    // Frees a heap block this array made (destroying the elements); forgets arena, mapped and
    // shared storage. Then the array is empty.
    void clear() noexcept
    {
        Element* first = data_.get();
        if (first)
        {
            unsigned char* block = reinterpret_cast<unsigned char*>(first) - (hasWord() ? 4 : 0);
            if (relheap::contains(block) && relheap::owner(block) == this)
            {
                for (int32_t i = size(); i-- > 0;)
                    first[i].~Element();
                relheap::free(block);
            }
        }
        data_.set(nullptr);
        setCount(0);
    }

    // create() with last - first elements, then element assignment in order. The array must be
    // empty.
    template <class It>
    void assign(It first, It last, ImageArena& arena)
    {
        if (!DEBUG_CHECK(!data_)) return;
        int32_t n = static_cast<int32_t>(last - first);
        create(n, arena);
        Element* out = begin();
        for (int32_t i = 0; i < n && first != last; ++i, ++first)
            out[i] = *first;
    }
    void assign(const RelArray& other, ImageArena& arena) { assign(other.begin(), other.end(), arena); }

    // Counts first, then the elements in order with the element's inequality (bytes for types that
    // have none).
    bool operator==(const RelArray& other) const
    {
        int32_t n = size();
        if (n != other.size()) return false;
        if (n == 0) return true;
        const Element* a = begin();
        const Element* b = other.begin();
        if (!a || !b) return a == b;
        for (int32_t i = 0; i < n; ++i)
            if (differ(a[i], b[i])) return false;
        return true;
    }
    bool operator!=(const RelArray& other) const { return !(*this == other); }

    // Wrapping sum of the element block read as size() * sizeof(T) / 4 words; touching every
    // word brings a mapped array's pages in.
    uint32_t sumWords() const
    {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(begin());
        if (!p) return 0;
        uint64_t words = static_cast<uint64_t>(size() < 0 ? 0 : size()) * sizeof(T) / 4;
        uint32_t sum = 0;
        for (uint64_t i = 0; i < words; ++i)
        {
            uint32_t w;
            std::memcpy(&w, p + i * 4, sizeof w);
            sum += w;
        }
        return sum;
    }

private:
    static size_t blockBytes(int32_t n)
    {
        static_assert(ImageElement<T>::layout.size == sizeof(T), "element size differs from its image layout");
        return static_cast<size_t>(n) * sizeof(T) + (hasWord() ? 4 : 0);
    }

    // Writes the count word, links data to the first element (raising before anything is built
    // when the distance does not fit), then constructs the elements in index order.
    void construct(unsigned char* block, int32_t n)
    {
        if (hasWord()) std::memcpy(block, &n, sizeof n);
        Element* first = reinterpret_cast<Element*>(block + (hasWord() ? 4 : 0));
        data_.set(first);
        int32_t built = 0;
        try
        {
            for (; built < n; ++built)
                ::new (static_cast<void*>(first + built)) Element;
        }
        catch (...)
        {
            while (built-- > 0)
                first[built].~Element();
            data_.set(nullptr);
            throw;
        }
        setCount(n);
    }

    // The element's inequality; else its exact-sameness test (vectors: the length of the
    // difference, so 0 and -0 are the same); else the bytes.
    template <class U>
    static bool differ(const U& a, const U& b)
    {
        if constexpr (requires { { a != b } -> std::convertible_to<bool>; })
            return a != b;
        else if constexpr (requires { { a.isSame(b) } -> std::convertible_to<bool>; })
            return !a.isSame(b);
        else
            return std::memcmp(&a, &b, sizeof(U)) != 0;
    }

    void setCount(int32_t n) noexcept { std::memcpy(count_, &n, sizeof n); }

    unsigned char count_[4];
    RelPointer<Element> data_;
};
} // namespace misc
