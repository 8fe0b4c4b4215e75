// DXDefTextureManager: the type manager of textures; finds a named texture's file along the
// configured "TexturePaths" and makes the texture of the kind its name calls for.
#pragma once

#include "Pendrel/Include/Renderer/Renderer.h"
#include "Pendrel/Include/Resourcer/DefResourceManager.h"

#include <string>
#include <vector>

class DXDefTextureManager : public DefResourceManager, public Graphics::RendererCallback
{
public:
    explicit DXDefTextureManager(const std::string& kind);
    ~DXDefTextureManager() override;
    DXDefTextureManager(const DXDefTextureManager&) = delete;
    DXDefTextureManager& operator=(const DXDefTextureManager&) = delete;

    // Listens for the renderer's initialise event, which brings the search paths.
    bool initialize() override;
    // Stops listening and forgets the configured paths.
    void finalize() override;
    // A name's ":suffix" after its extension is dropped; "reference ..." names make reference
    // textures without a file search; ".avi" and ".mpg" names make video textures. The first
    // search path under which the file exists gives the path handed to Init; when none does, the
    // texture is still made under its name and fails when it loads. Null when the kind cannot be
    // made or Init refuses the found file.
    Resource* createResource(int type, const std::string& name) override;

    // The search paths become the name itself followed by the strings of "TexturePaths".
    void OnInitialize(ConfigParser* configuration) override;

    // Prefixes tried in order; the first is always "" (the name as given).
    const std::vector<std::string>& GetSearchPaths() const { return paths_; }

private:
    std::vector<std::string> paths_;
};
