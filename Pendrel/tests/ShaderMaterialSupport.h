// Shader files on disk, device constants and transforms, for the tests of the shader materials.
#pragma once

#include "MaterialTestSupport.h"

#include "platform/d3dx/d3dx8math.h"
#include "tools/testing/TempDir.h"

#include <array>
#include <cmath>
#include <initializer_list>
#include <memory>

namespace mattest
{
// A trivial program of either kind, valid for every declaration the materials give.
inline const char* shaderText(bool vertex)
{
    return vertex ? "vs.1.1\nmov oPos, v0\n" : "ps.1.1\nmov r0, v0\n";
}

// The renderer, with the named shader files written below a scratch folder that is the current
// directory for the test, and the fog maps the default drawing needs.
class ShaderFixture : public RendererFixture
{
protected:
    struct File
    {
        const char* path;
        bool vertex;
    };
    void SetUp() override
    {
        RendererFixture::SetUp();
        cwd = std::make_unique<testing_support::ScopedCwd>(dir.path());
        new FakeTexture("FogMap");
        new FakeTexture("FogMap2");
    }
    void TearDown() override
    {
        textures.clear();
        RendererFixture::TearDown();
        cwd.reset();
    }
    // Backslashes in the names become folders.
    void writeShaders(std::initializer_list<File> files)
    {
        for (const File& f : files)
        {
            std::string path = f.path;
            for (char& c : path)
                if (c == '\\')
                    c = '/';
            dir.write(path, shaderText(f.vertex));
        }
    }
    std::array<float, 4> vertexConstant(DWORD reg)
    {
        std::array<float, 4> v{};
        EXPECT_EQ(renderer->GetDevice()->GetVertexShaderConstant(reg, v.data(), 1), D3D_OK);
        return v;
    }
    std::array<float, 4> pixelConstant(DWORD reg)
    {
        std::array<float, 4> v{};
        EXPECT_EQ(renderer->GetDevice()->GetPixelShaderConstant(reg, v.data(), 1), D3D_OK);
        return v;
    }
    DWORD vertexShader()
    {
        DWORD handle = 0;
        renderer->GetDevice()->GetVertexShader(&handle);
        return handle;
    }
    DWORD pixelShader()
    {
        DWORD handle = 0;
        renderer->GetDevice()->GetPixelShader(&handle);
        return handle;
    }
    void setTransform(D3DTRANSFORMSTATETYPE state, const D3DXMATRIX& m)
    {
        renderer->GetDevice()->SetTransform(state, &m);
    }
    // A loaded texture with a Direct3D texture, registered under `name`.
    FakeTexture* loadedTexture(const std::string& name)
    {
        auto* t = new FakeTexture(name);
        IDirect3DTexture8* d3dTexture = nullptr;
        EXPECT_EQ(renderer->GetDevice()->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &d3dTexture),
                  D3D_OK);
        textures.emplace_back(d3dTexture);
        t->d3d = d3dTexture;
        t->step = 1;
        return t;
    }

    struct Releaser
    {
        void operator()(IDirect3DTexture8* t) const
        {
            if (t)
                t->Release();
        }
    };
    testing_support::TempDir dir;
    std::unique_ptr<testing_support::ScopedCwd> cwd;
    std::vector<std::unique_ptr<IDirect3DTexture8, Releaser>> textures;
};

inline std::array<float, 4> row(float x, float y, float z, float w)
{
    return {x, y, z, w};
}
} // namespace mattest
