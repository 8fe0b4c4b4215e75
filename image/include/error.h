// misc::error, the exception of the image classes and of the file, geometry and world code.
#pragma once

#include <cstdarg>

namespace misc
{
// One printf-style message text; thrown by value, caught by reference. No base class: the
// landscape's surface_error derives from it and is caught as a misc::error.
class error
{
public:
    error() = default;
    explicit error(const char* format, ...) __attribute__((format(printf, 2, 3)));
    error(const error& other);
    error& operator=(const error& other);
    ~error();

    // Formats into the 256-byte formatting buffer (at most 254 characters are kept); an empty
    // result leaves no message.
    void format(const char* format, va_list args) __attribute__((format(printf, 2, 0)));
    // An error of the whole formatted text, however long: for messages that carry file names or
    // the text of another error, which the formatting buffer would cut.
    static error whole(const char* format, ...) __attribute__((format(printf, 1, 2)));
    // Copies the text; null or empty leaves no message.
    void setMessage(const char* text);
    // The text, "" when there is none.
    const char* message() const { return text_ ? text_ : ""; }

private:
    char* text_ = nullptr;
};
} // namespace misc
