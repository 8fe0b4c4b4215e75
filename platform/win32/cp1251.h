// Letter classification of the single-byte code page 1251 (Cyrillic), the page of the data files.
#pragma once

#include "platform/win32/types.h"

// Nonzero for the ASCII letters and the letters of code page 1251 (bytes 0x80-0xFF that stand for
// Cyrillic letters, and the micro sign); zero for digits, punctuation, symbols and control bytes.
// A fixed table: the result never depends on the process locale. Thread-safe.
BOOL IsCharAlphaA(CHAR ch);
