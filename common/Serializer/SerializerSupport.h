// Helpers shared by the serializers over compound files: mode scopes, text catching, stream names.
#pragma once

#include "common/include/Persistor.h"
#include "common/include/dprintf.h"
#include "platform/ole/storage.h"
#include "platform/win32/comptr.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <string>

namespace Brastel::Common::detail
{
// Sets a value (a mode, a flag, a depth) for one operation and puts the old one back, also when an
// exception passes.
template <class T>
class ValueScope
{
public:
    ValueScope(T& value, T set) : value_(value), old_(value) { value_ = set; }
    ~ValueScope() { value_ = old_; }
    ValueScope(const ValueScope&) = delete;
    ValueScope& operator=(const ValueScope&) = delete;

private:
    T& value_;
    T old_;
};
using ModeScope = ValueScope<Persistor::Mode>;

// Puts a held stream back at the end of a scope.
class StreamScope
{
public:
    explicit StreamScope(platform::ComPtr<IStream>& stream) : stream_(stream), kept_(stream) {}
    ~StreamScope() { stream_ = kept_; }
    StreamScope(const StreamScope&) = delete;
    StreamScope& operator=(const StreamScope&) = delete;

private:
    platform::ComPtr<IStream>& stream_;
    platform::ComPtr<IStream> kept_;
};

// Runs `body`; a text thrown in either form (character string or string object) is handed to
// `onText`. Every other exception passes.
template <class Body, class OnText>
void catchTexts(Body body, OnText onText)
{
    try
    {
        body();
    }
    catch (const char* text)
    {
        onText(std::string(text ? text : ""));
    }
    catch (const std::string& text)
    {
        onText(text);
    }
}

// A destructor's close: runs `close` and reports whatever it throws through dprintf, prefixed
// with the owner's class and persistor name; nothing leaves it. While an exception passes that
// was not under way when the use began (`begun`, std::uncaught_exceptions() then), nothing of the
// unfinished use is written: `drop` runs instead, and says whether it left something unwritten.
template <class Close, class Drop>
void closeReporting(const char* owner, const std::string& name, int begun, Close close, Drop drop) noexcept
{
    auto report = [&](const std::string& text) { dprintf("%s %s: %s\n", owner, name.c_str(), text.c_str()); };
    try
    {
        if (std::uncaught_exceptions() <= begun)
            catchTexts(close, report);
        else if (drop())
            report("not written: an exception passed");
    }
    catch (const std::exception& e)
    {
        report(e.what());
    }
    catch (...)
    {
        report("unknown error");
    }
}

// The persistors manager's path of a name (the name itself without a manager).
std::string persistorPath(const std::string& name);
// The persistors manager's clear of a name (deletes the file of the name's path).
void clearPersistor(const std::string& name);
// "<path> cannot be written: <the reason for errno `code`, as platform::writeErrorText gives it>"
// (no reason for 0).
std::string notWrittenText(const std::string& path, int code);
// "the file is in use by another reader or writer" when a store's open failed with `hr` because
// another open holds its file (a sharing or lock conflict); empty for any other result.
std::string inUseReason(HRESULT hr);
// Whether a record may name the persistor: a reader opens another store only by a name that the
// persistors manager's table lists, so a stored name never becomes a file path by itself.
bool listedPersistor(const std::string& name);
// A persistor of another store named in a record; throws "Serializer: unknown persistor" for a
// name that is not listed.
platform::ComPtr<Persistor> queryListedPersistor(const std::string& name, Factory* factory);

// Opens the stream `name` of the storage for the mode (read for Read, read-write otherwise),
// else creates it; the error code of the creation when both fail.
HRESULT openOrCreateStream(IStorage* storage, Persistor::Mode mode, const std::string& name, IStream** out);
// The sharing a store's file is opened with: a reader shares it with other readers (the reader of
// a listed store stays open for the whole use of the reader that named it); a writer has it alone.
DWORD storeSharing(Persistor::Mode mode);
// Lets go of a store without writing what changed since it was last written (an open or a close
// that failed): the file stays as it was.
void dropStore(platform::ComPtr<IStorage>& storage);
// The current position of a stream; false when the seek fails.
bool streamPosition(IStream* stream, uint64_t& position);
bool seekStream(IStream* stream, uint64_t position);
// Puts the stream back where it is now (for a call that fails); nothing when that cannot be told.
std::function<void()> rewinder(IStream* stream);

// The next number a counter of a store may hand out (a name, a stream number): its stored value,
// or past every number the store holds when that is higher, so that a counter lost or behind never
// gives a new object what a kept one has. UINT32_MAX means none is left: it is never handed out,
// so a counter never wraps round to a held number.
class FreeNumber
{
public:
    explicit FreeNumber(uint64_t counter) : next_(counter) {}
    void holdNumber(uint32_t number);
    // A name holds the number it spells in decimal, as the counters write them: the whole name, or
    // with `finalDigits` the digits it ends with, whatever stands before them.
    void holdName(const std::string& name, bool finalDigits);
    uint32_t next() const;

private:
    uint64_t next_;
};

// Hands out a counter's number and advances it; "Serializer: no free number left" at UINT32_MAX.
uint32_t takeNumber(uint32_t& counter);

// "<path> cannot be written: damaged table": a writer that cannot tell which names a store holds
// refuses it rather than give a kept name to a new object.
std::string damagedTableText(const std::string& path);
} // namespace Brastel::Common::detail

namespace Brastel::Common::detail
{
// Object transfers that may be nested on one thread: one a serializer cannot do without recursion
// (an object's data in line after its record, or in another persistor's store).
constexpr int maxNesting = 1000;

// Counts the nested transfers on this thread; past maxNesting throws "Serializer: nesting too
// deep". Saving and loading pass the same points, so a store that was written loads again, and
// damaged data cannot exhaust the stack.
class NestingGuard
{
public:
    NestingGuard();
    ~NestingGuard();
    NestingGuard(const NestingGuard&) = delete;
    NestingGuard& operator=(const NestingGuard&) = delete;
};

// The transfers nested on this thread now.
int nestingDepth();
} // namespace Brastel::Common::detail
