// Narrow (ANSI) text to the UTF-16 names of the storage interfaces and to file-system names.
#pragma once

#include <string>

namespace platform
{
// The Unicode letter of one code page 1251 byte (0x98, unassigned, stays U+0098). Thread-safe.
char16_t cp1251ToUnicode(unsigned char byte);

// Narrow text as UTF-16: well-formed UTF-8 (what names from the Linux file system are) decodes as
// UTF-8; any other text is taken as code page 1251, the page of the data files, byte by byte.
// Never fails. Thread-safe.
std::u16string ansiToWide(const std::string& text);

// Narrow text for a UTF-8 console or log: `text` itself when it is well-formed UTF-8, else its
// code page 1251 letters in UTF-8 (the messages stored in the data's page). Thread-safe.
std::string ansiToUtf8(const std::string& text);

// A message for a UTF-8 console or log, where names of either page may stand in one line: `text`
// itself when it is well-formed UTF-8; else each run of bytes above 127 stays as it is when it is
// well-formed UTF-8 (a UTF-8 name) and becomes its code page 1251 letters in UTF-8 when not.
// Thread-safe.
std::string messageToUtf8(const std::string& text);

// The file-system (UTF-8) name under which the storage layer stores the narrow name or path `text`,
// taken part by part between '\' and '/': a part that is well-formed UTF-8 stays as it is, any
// other part becomes its code page 1251 letters in UTF-8 (as the path resolver reads it). Thread-safe.
std::string ansiToFileName(const std::string& text);
} // namespace platform
