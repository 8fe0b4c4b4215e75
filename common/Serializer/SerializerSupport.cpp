// Helpers shared by the serializers over compound files.
#include "common/Serializer/SerializerSupport.h"

#include "common/include/PersistorsManager.h"
#include "platform/win32/codepage.h"
#include "platform/win32/files.h"
#include "platform/win32/paths.h"

#include <algorithm>
#include <cstring>

namespace Brastel::Common::detail
{
std::string persistorPath(const std::string& name)
{
    return globalPersistorsManager ? globalPersistorsManager->getPath(name) : name;
}

// The result of DeleteFileA is not checked, so a missing file passes silently.
void clearPersistor(const std::string& name)
{
    if (globalPersistorsManager)
        globalPersistorsManager->clear(name);
    else
        DeleteFileA(platform::ansiToFileName(name).c_str());
}

// With code 0 only "<path> cannot be written" is returned.
std::string notWrittenText(const std::string& path, int code)
{
    std::string text = path + " cannot be written";
    if (code != 0) text += ": " + platform::writeErrorText(code);
    return text;
}

std::string inUseReason(HRESULT hr)
{
    if (hr != STG_E_SHAREVIOLATION && hr != STG_E_LOCKVIOLATION) return std::string();
    return "the file is in use by another reader or writer";
}

bool listedPersistor(const std::string& name)
{
    return globalPersistorsManager && globalPersistorsManager->isListed(name);
}

// The manager is queried only for a listed name. A listed name whose query yields nothing gets the
// same text as an unlisted one.
platform::ComPtr<Persistor> queryListedPersistor(const std::string& name, Factory* factory)
{
    platform::ComPtr<Persistor> persistor;
    if (!listedPersistor(name)) throw "Serializer: unknown persistor";
    globalPersistorsManager->query(&persistor, name, Persistor::Read);
    if (!persistor) throw "Serializer: unknown persistor";
    // a reader of another store makes the objects it meets through the same factory
    if (!persistor->getFactory() && factory) persistor->setFactory(factory);
    return persistor;
}

// Opening is tried first, so the data of an existing stream is kept. STGM_SHARE_EXCLUSIVE is added
// because compound-file streams must be opened exclusively.
HRESULT openOrCreateStream(IStorage* storage, Persistor::Mode mode, const std::string& name, IStream** out)
{
    *out = nullptr;
    if (!storage) return STG_E_INVALIDPOINTER;
    DWORD access = (mode == Persistor::Read ? STGM_READ : STGM_READWRITE) | STGM_SHARE_EXCLUSIVE;
    std::u16string wide = platform::ansiToWide(name);
    if (SUCCEEDED(storage->OpenStream(wide.c_str(), nullptr, access, 0, out))) return S_OK;
    return storage->CreateStream(wide.c_str(), access | STGM_CREATE, 0, 0, out);
}

DWORD storeSharing(Persistor::Mode mode)
{
    return mode == Persistor::Read ? STGM_SHARE_DENY_WRITE : STGM_SHARE_EXCLUSIVE;
}

void dropStore(platform::ComPtr<IStorage>& storage)
{
    // a root that cannot be rebuilt as it was is dropped all the same
    if (storage) storage->Revert();
    storage.reset();
}

bool streamPosition(IStream* stream, uint64_t& position)
{
    LARGE_INTEGER zero{};
    ULARGE_INTEGER at{};
    // A zero seek from the current position moves nothing and reports where the stream stands.
    if (!stream || FAILED(stream->Seek(zero, STREAM_SEEK_CUR, &at))) return false;
    position = at.QuadPart;
    return true;
}

bool seekStream(IStream* stream, uint64_t position)
{
    LARGE_INTEGER to{};
    to.QuadPart = static_cast<LONGLONG>(position);
    return stream && SUCCEEDED(stream->Seek(to, STREAM_SEEK_SET, nullptr));
}

std::function<void()> rewinder(IStream* stream)
{
    uint64_t at = 0;
    if (!streamPosition(stream, at)) return nullptr;
    // The lambda holds its own reference to the stream, so it may run after the caller has let go;
    // the result of the seek is ignored.
    return [on = platform::ComPtr<IStream>(stream), at] { seekStream(on, at); };
}

void FreeNumber::holdNumber(uint32_t number)
{
    // next_ only grows: holding 5 makes it at least 6, and a smaller number changes nothing. In 64
    // bits, UINT32_MAX + 1 does not wrap.
    next_ = std::max<uint64_t>(next_, uint64_t(number) + 1);
}

void FreeNumber::holdName(const std::string& name, bool finalDigits)
{
    size_t from = name.size();
    while (from > 0 && name[from - 1] >= '0' && name[from - 1] <= '9') --from;
    // A name that does not end in a digit holds nothing.
    if (from == name.size()) return;
    // Without finalDigits only an all-digit name without a leading zero counts: "42" holds 42,
    // while "A42" and "042" hold nothing, and a lone "0" still counts.
    if (!finalDigits && (from != 0 || (name.size() > 1 && name[0] == '0'))) return;
    // "X007" may be "X00" and 7: leading zeros only lower the number
    uint64_t value = 0;
    // Accumulation stops once the value passes UINT32_MAX, so a long run of digits cannot
    // overflow: "Shape12" gives 12 and makes next_ at least 13.
    for (size_t i = from; i < name.size() && value <= UINT32_MAX; ++i) value = value * 10 + uint64_t(name[i] - '0');
    next_ = std::max<uint64_t>(next_, std::min<uint64_t>(value, UINT32_MAX) + 1);
}

uint32_t FreeNumber::next() const
{
    // Clamped to UINT32_MAX, the value for none left, once next_ has passed it.
    return static_cast<uint32_t>(std::min<uint64_t>(next_, UINT32_MAX));
}

uint32_t takeNumber(uint32_t& counter)
{
    // A counter at 7 returns 7 and is left at 8; UINT32_MAX is refused rather than returned.
    if (counter == UINT32_MAX) throw "Serializer: no free number left";
    return counter++;
}

std::string damagedTableText(const std::string& path)
{
    return notWrittenText(path, 0) + ": damaged table";
}
} // namespace Brastel::Common::detail

namespace Brastel::Common::detail
{
namespace
{
// Kept per thread, so transfers on different threads do not share one count.
thread_local int nesting = 0;
} // namespace

NestingGuard::NestingGuard()
{
    // The check comes before the increment. A constructor that throws leaves the count as it was,
    // and its destructor never runs to lower it; guards 1 to 1000 succeed and the 1001st throws.
    if (nesting >= maxNesting) throw "Serializer: nesting too deep";
    ++nesting;
}

NestingGuard::~NestingGuard()
{
    --nesting;
}

int nestingDepth()
{
    return nesting;
}
} // namespace Brastel::Common::detail
