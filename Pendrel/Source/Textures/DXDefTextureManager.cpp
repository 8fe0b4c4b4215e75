// The texture type manager: kind by name, file search along "TexturePaths".
#include "Pendrel/Include/Textures/DXDefTextureManager.h"

#include "Pendrel/Include/Resourcer/Resource.h"
#include "Pendrel/Include/Resourcer/ResourceManagerImpl.h"
#include "Pendrel/Include/Textures/VideoTexture.h"
#include "common/include/ConfigParser.h"
#include "platform/win32/paths.h"
#include "platform/win32/runtime.h"

#include <list>

namespace
{
const char referencePrefix[] = "reference ";
constexpr size_t referencePrefixLength = sizeof referencePrefix - 1;

bool endsWithNoCase(const std::string& text, size_t from, const char* tail)
{
    return from != std::string::npos && _stricmp(text.c_str() + from, tail) == 0;
}
} // namespace

DXDefTextureManager::DXDefTextureManager(const std::string& kind) : DefResourceManager(kind), paths_{""} {}

DXDefTextureManager::~DXDefTextureManager()
{
    paths_.clear();
}

bool DXDefTextureManager::initialize()
{
    Listen(Graphics::eventInitialize);
    return true;
}

void DXDefTextureManager::finalize()
{
    StopListening();
    paths_.assign(1, "");
}

void DXDefTextureManager::OnInitialize(ConfigParser* configuration)
{
    paths_.assign(1, "");
    if (!configuration) return;
    auto item = configuration->find("TexturePaths");
    if (item == configuration->end()) return;
    std::list<std::string> configured;
    item.getList(configured); // the strings before a value of another kind still count
    paths_.insert(paths_.end(), configured.begin(), configured.end());
}

Resource* DXDefTextureManager::createResource(int type, const std::string& name)
{
    if (!resourcer) return nullptr;
    const size_t dot = name.rfind('.');
    std::string cut = name;
    if (dot != std::string::npos)
    {
        const size_t colon = name.find(':', dot);
        if (colon != std::string::npos) cut.resize(colon);
    }
    // "stone.dds:2" is the texture of "stone.dds": one file, one texture, however often asked. A
    // suffixed name never asks for a video, so a video filed under the cut name is not its texture.
    if (cut != name)
    {
        auto still = [](const Resource& r) { return dynamic_cast<const Graphics::VideoTexture*>(&r) == nullptr; };
        if (Resource* made = resourcer->findResource(type, cut, still)) return made;
    }

    if (cut.size() >= referencePrefixLength &&
        _stricmp(cut.substr(0, referencePrefixLength).c_str(), referencePrefix) == 0)
    {
        Resource* r = resourcer->createResource(resourceTexture, "reference");
        if (!r) return nullptr;
        r->SetName(cut);
        r->Register();
        return r;
    }

    // The uncut name decides, so "clip.avi:1" stays an ordinary texture.
    const bool video = endsWithNoCase(name, dot, ".avi") || endsWithNoCase(name, dot, ".mpg");
    const std::string kind = video ? "DXAviTexture" : kind_;

    for (const std::string& prefix : paths_)
    {
        const std::string path = prefix + cut;
        if (!platform::isRegularFile(path)) continue;
        Resource* r = resourcer->createResource(type, kind);
        if (!r) return nullptr;
        if (!r->Init(path))
        {
            delete r;
            return nullptr;
        }
        r->SetName(cut);
        r->Register();
        return r;
    }

    Resource* r = resourcer->createResource(type, kind);
    if (!r) return nullptr;
    r->Init(cut); // its load fails in the usual way
    r->SetName(cut);
    r->Register();
    return r;
}
