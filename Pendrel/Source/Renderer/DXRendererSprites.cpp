// Texture stage records and the sprite buffers.
#include "Pendrel/Include/Renderer/DXRenderer.h"

namespace Graphics
{
namespace
{
constexpr DWORD spriteFormat = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX1;
constexpr UINT spriteVertexSize = 32;
constexpr UINT spriteQuadVertices = 4;
constexpr UINT spriteQuadIndices = 6;
} // namespace

void DXRenderer::SetTexture(DWORD stage, Texture* texture)
{
    if (stage < stages_.size()) stages_[stage].wanted = texture;
}

Texture* DXRenderer::GetTexture(DWORD stage) const
{
    return stage < stages_.size() ? stages_[stage].wanted : nullptr;
}

void DXRenderer::ForgetTextures()
{
    for (Stage& stage : stages_) stage.wanted = nullptr;
}

void DXRenderer::GetRenderTarget(Texture** color, Texture** depth) const
{
    if (color) *color = colorTarget_;
    if (depth) *depth = depthTarget_;
}

bool DXRenderer::BeginSprites()
{
    IDirect3DDevice8* device = GetDevice();
    if (!device) return false;
    if (!spriteVertices_ &&
        FAILED(device->CreateVertexBuffer(spriteQuads * spriteQuadVertices * spriteVertexSize,
                                          D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, spriteFormat, D3DPOOL_DEFAULT,
                                          &spriteVertices_)))
        spriteVertices_ = nullptr;
    if (!spriteIndices_ &&
        FAILED(device->CreateIndexBuffer(spriteQuads * spriteQuadIndices * sizeof(WORD),
                                         D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_DEFAULT,
                                         &spriteIndices_)))
        spriteIndices_ = nullptr;
    if (!spriteVertices_ || !spriteIndices_) return false;
    if (!spriteVertexData_ && FAILED(spriteVertices_->Lock(0, 0, &spriteVertexData_, D3DLOCK_DISCARD)))
        spriteVertexData_ = nullptr;
    if (!spriteIndexData_ && FAILED(spriteIndices_->Lock(0, 0, &spriteIndexData_, D3DLOCK_DISCARD)))
        spriteIndexData_ = nullptr;
    if (!spriteVertexData_ || !spriteIndexData_) return false;
    spriteBatches_.clear();
    spriteQuadCount_ = 0;
    spritesOpen_ = true;
    return true;
}

bool DXRenderer::GetSpriteBuffers(void** vertices, WORD** indices)
{
    if (!spriteVertexData_ || !spriteIndexData_ || spriteQuadCount_ >= spriteQuads) return false;
    const auto quads = static_cast<size_t>(spriteQuadCount_);
    if (vertices) *vertices = spriteVertexData_ + quads * spriteQuadVertices * spriteVertexSize;
    if (indices) *indices = reinterpret_cast<WORD*>(spriteIndexData_) + quads * spriteQuadIndices;
    return true;
}

bool DXRenderer::AddSprites(int quads, Texture* texture)
{
    if (quads <= 0 || !texture || quads > spriteQuads - spriteQuadCount_) return false;
    spriteBatches_.push_back({spriteQuadCount_, quads, texture});
    spriteQuadCount_ += quads;
    return true;
}

void DXRenderer::releaseSprites()
{
    if (spriteVertices_)
    {
        if (spriteVertexData_) spriteVertices_->Unlock();
        spriteVertices_->Release();
    }
    if (spriteIndices_)
    {
        if (spriteIndexData_) spriteIndices_->Unlock();
        spriteIndices_->Release();
    }
    spriteVertices_ = nullptr;
    spriteIndices_ = nullptr;
    spriteVertexData_ = nullptr;
    spriteIndexData_ = nullptr;
    spriteBatches_.clear();
    spriteQuadCount_ = 0;
    spritesOpen_ = false;
}
} // namespace Graphics
