// misc::error.
#include "image/include/error.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace misc
{
namespace
{
// One buffer per thread: a shared one would mix the texts of two threads formatting at once.
thread_local char formatBuffer[256];
constexpr size_t kMaxText = 254;
} // namespace

error::error(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    format(fmt, args);
    va_end(args);
}

error::error(const error& other)
{
    setMessage(other.text_);
}

error& error::operator=(const error& other)
{
    if (this != &other) setMessage(other.text_);
    return *this;
}

error::~error()
{
    delete[] text_;
}

void error::format(const char* fmt, va_list args)
{
    setMessage(nullptr);
    if (!fmt) return;
    // The last two bytes of the buffer are never written, so it always holds a terminated text.
    std::vsnprintf(formatBuffer, kMaxText + 1, fmt, args);
    setMessage(formatBuffer);
}

error error::whole(const char* fmt, ...)
{
    error e;
    if (!fmt) return e;
    va_list args;
    va_start(args, fmt);
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, fmt, args);
    va_end(args);
    if (length > 0)
    {
        std::vector<char> text(static_cast<size_t>(length) + 1);
        std::vsnprintf(text.data(), text.size(), fmt, again);
        e.setMessage(text.data());
    }
    va_end(again);
    return e;
}

void error::setMessage(const char* text)
{
    if (text == text_) return;
    char* copy = nullptr;
    if (text && *text)
    {
        size_t n = std::strlen(text);
        copy = new char[n + 1];
        std::memcpy(copy, text, n + 1);
    }
    delete[] text_;
    text_ = copy;
}
} // namespace misc
