// Helpers shared by the serializers over compound files.
#include "common/Serializer/SerializerSupport.h"

#include "common/include/PersistorsManager.h"
#include "platform/win32/codepage.h"
#include "platform/win32/files.h"
#include "platform/win32/paths.h"

#include <cstring>

namespace Brastel::Common::detail
{
std::string persistorPath(const std::string& name)
{
    return globalPersistorsManager ? globalPersistorsManager->getPath(name) : name;
}

void clearPersistor(const std::string& name)
{
    if (globalPersistorsManager)
        globalPersistorsManager->clear(name);
    else
        DeleteFileA(platform::ansiToFileName(name).c_str());
}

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
    return [on = platform::ComPtr<IStream>(stream), at] { seekStream(on, at); };
}
} // namespace Brastel::Common::detail

namespace Brastel::Common::detail
{
namespace
{
thread_local int nesting = 0;
} // namespace

NestingGuard::NestingGuard()
{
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
