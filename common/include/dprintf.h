// The diagnostics channel: printf-style messages through a replaceable output hook.
#pragma once

#include <cstdio>

// Receives each formatted message, zero-terminated and whole.
typedef void (*DPrintOutputProc)(const char* text);

// The output hook; starts as dprintfDefaultSink, null silences all diagnostics.
extern DPrintOutputProc pDPrintOutputProc;

// Formats into the shared 4096-byte buffer (a longer message into a text of its own, whole) and
// hands the text to the hook; nothing at all when the hook is null. One thread at a time.
void dprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Inside a catch block: reports the exception being handled as "<what>: <text>\n" (a standard
// exception, a thrown character string or string object), or "<what>\n" for any other form.
void dprintfCaught(const char* what);

// Debugger output, then standard output, then "Temp\\Error.log" flushed; text that is not UTF-8
// is taken as code page 1251 and written as UTF-8.
void dprintfDefaultSink(const char* text);

// The error log "Temp\\Error.log", opened (emptied) at the first call: a program that keeps it
// calls this as it starts, the first message does otherwise. Null when "Temp" is missing, and when
// the log is a pipe, which is left out with a line on standard output.
std::FILE* errorLogFile();
