// Vertex and pixel shaders made from files and shared by name.
#include "Pendrel/Include/Renderer/DXRenderer.h"
#include "platform/d3d8/shader.h"
#include "platform/d3dx/d3dx8core.h"
#include "platform/win32/debug.h"
#include "platform/win32/paths.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace Graphics
{
namespace
{
// Deleter that lets a BufferPtr hold one reference to a D3DX buffer and drop it on scope exit.
struct BufferRelease
{
    void operator()(ID3DXBuffer* buffer) const
    {
        if (buffer) buffer->Release();
    }
};
using BufferPtr = std::unique_ptr<ID3DXBuffer, BufferRelease>;

// The token that ends a vertex shader declaration.
constexpr DWORD declarationEnd = 0xFFFFFFFF;
// Upper bound on how many declaration tokens the merge copies.
constexpr size_t declarationScan = 256;
} // namespace

// Reads a whole file into buffer, padded with 16 zero bytes past its contents; length is the real
// size. A null path or an empty file fails.
bool readShaderFile(const char* path, std::vector<char>& buffer, UINT& length)
{
    std::string bytes;
    if (!path || !platform::readWholeFile(path, bytes))
    {
        // A missing file is no shader of this device; any other failure is told.
        if (path && errno != ENOENT)
            OutputDebugStringA((std::string(path) + ": " + platform::fileErrorText(errno) + "\n").c_str());
        return false;
    }
    if (bytes.empty()) return false;
    buffer.assign(bytes.size() + 16, 0);
    std::memcpy(buffer.data(), bytes.data(), bytes.size());
    length = static_cast<UINT>(bytes.size());
    return true;
}

// Builds one shader from file or memory and returns an entry whose handle stays 0 on any failure.
// Null data means the file is read and length is taken from it.
DXRenderer::ShaderEntry DXRenderer::buildShader(const char* fileName, const void* data, UINT length,
                                                const DWORD* declaration, bool vertex, bool tokens)
{
    ShaderEntry entry;
    IDirect3DDevice8* device = GetDevice();
    if (!device) return entry;
    std::vector<char> file;
    if (!data)
    {
        if (!readShaderFile(fileName, file, length)) return entry;
        data = file.data();
    }

    BufferPtr constants;
    BufferPtr compiled;
    std::vector<DWORD> function;
    if (tokens)
    {
        // A token stream read from a file must end inside the file.
        function.resize(length / sizeof(DWORD));
        // The length is cut to whole DWORDs, so a 10-byte stream gives 2 tokens.
        std::memcpy(function.data(), data, function.size() * sizeof(DWORD));
        // A count of 0 marks a malformed stream; the count is not used otherwise.
        const size_t count = platform::d3d8::detail::shaderTokenCount(function.data(), function.size(), vertex);
        if (count == 0)
        {
            OutputDebugStringA((std::string(fileName ? fileName : "") + ": malformed shader tokens\n").c_str());
            return entry;
        }
    }
    else
    {
        ID3DXBuffer* c = nullptr;
        ID3DXBuffer* s = nullptr;
        ID3DXBuffer* e = nullptr;
        // Assembles shader source with D3DX, which may also give back a constant-token buffer and
        // error text.
        const HRESULT result = D3DXAssembleShader(data, length, 0, &c, &s, &e);
        constants.reset(c);
        compiled.reset(s);
        BufferPtr errors(e);
        if (FAILED(result) || !compiled)
        {
            if (errors) OutputDebugStringA(static_cast<const char*>(errors->GetBufferPointer()));
            return entry;
        }
        function.resize(compiled->GetBufferSize() / sizeof(DWORD));
        std::memcpy(function.data(), compiled->GetBufferPointer(), function.size() * sizeof(DWORD));
    }

    std::vector<DWORD> merged;
    const DWORD* usedDeclaration = declaration;
    // Only an assembled shader has constants. They are placed ahead of the declaration, which is
    // copied up to and including its end token.
    if (constants && declaration)
    {
        const size_t constantTokens = constants->GetBufferSize() / sizeof(DWORD);
        merged.resize(constantTokens);
        std::memcpy(merged.data(), constants->GetBufferPointer(), constantTokens * sizeof(DWORD));
        for (size_t i = 0; i < declarationScan; ++i)
        {
            merged.push_back(declaration[i]);
            if (declaration[i] == declarationEnd) break;
        }
        usedDeclaration = merged.data();
    }

    DWORD handle = 0;
    const HRESULT result = vertex ? device->CreateVertexShader(usedDeclaration, function.data(), &handle, 0)
                                  : device->CreatePixelShader(function.data(), &handle);
    entry.vertex = vertex;
    // A zero handle counts as failure, and a new entry starts with one reference.
    if (SUCCEEDED(result) && handle != 0)
    {
        entry.handle = handle;
        entry.references = 1;
    }
    return entry;
}

// Shaders are shared by file name within their table. A second request for the same name adds a
// reference and returns the first handle, ignoring the data and declaration passed in.
HRESULT DXRenderer::CreateShader(const char* fileName, const void* data, UINT length, const DWORD* declaration,
                                 bool vertex, bool tokens, DWORD* handle)
{
    // A file name is needed even when data is given, since it is the table key.
    if (!GetDevice() || !fileName || !handle) return E_FAIL;
    ShaderTable& table = vertex ? vertexShaders_ : pixelShaders_;
    if (auto it = table.find(fileName); it != table.end())
    {
        ++it->second.references;
        *handle = it->second.handle;
        return S_OK;
    }
    const ShaderEntry entry = buildShader(fileName, data, length, declaration, vertex, tokens);
    // Failed builds are not stored, so the next request tries again.
    if (entry.handle == 0) return E_FAIL;
    table.emplace(fileName, entry);
    *handle = entry.handle;
    return S_OK;
}

// Removes one reference and deletes the device shader only on the last one. Without a device, the
// count still drops but the entry stays in the table.
HRESULT DXRenderer::dropReference(ShaderTable& table, ShaderTable::iterator entry)
{
    ShaderEntry& e = entry->second;
    if (e.handle == 0) return S_OK;
    const bool last = e.references == 1;
    --e.references;
    IDirect3DDevice8* device = GetDevice();
    if (!last || !device) return S_OK;
    const HRESULT result = e.vertex ? device->DeleteVertexShader(e.handle) : device->DeletePixelShader(e.handle);
    table.erase(entry);
    return result;
}

HRESULT DXRenderer::ReleaseShader(DWORD handle, bool vertex)
{
    ShaderTable& table = vertex ? vertexShaders_ : pixelShaders_;
    // A linear search by handle; an unknown handle returns S_OK.
    for (auto it = table.begin(); it != table.end(); ++it)
        if (it->second.handle == handle) return dropReference(table, it);
    return S_OK;
}

HRESULT DXRenderer::ReleaseShaderByName(const char* fileName)
{
    if (!fileName) return S_OK;
    for (ShaderTable* table : {&vertexShaders_, &pixelShaders_})
        if (auto it = table->find(fileName); it != table->end()) return dropReference(*table, it);
    return S_OK;
}

// Deletes every shader whatever its reference count and empties both tables; without a device the
// tables are only cleared.
void DXRenderer::releaseAllShaders()
{
    for (ShaderTable* table : {&vertexShaders_, &pixelShaders_})
    {
        if (device_)
            for (const auto& [name, entry] : *table)
                if (entry.handle)
                    entry.vertex ? device_->DeleteVertexShader(entry.handle) : device_->DeletePixelShader(entry.handle);
        table->clear();
    }
}

int DXRenderer::GetShaderReferences(const char* fileName, bool vertex) const
{
    const ShaderTable& table = vertex ? vertexShaders_ : pixelShaders_;
    auto it = table.find(fileName);
    // Unknown names report 0 references.
    return it == table.end() ? 0 : it->second.references;
}
} // namespace Graphics
