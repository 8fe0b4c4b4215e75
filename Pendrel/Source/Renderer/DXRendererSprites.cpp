// Texture stage records and the sprite buffers.
#include "Pendrel/Include/Renderer/DXRenderer.h"
#include "Pendrel/Include/Textures/Texture.h"

namespace Graphics
{
namespace
{
// Pre-transformed position (16 bytes), diffuse and specular colours (4 bytes each) and one 2D
// texture coordinate (8 bytes) give the 32-byte vertex size below.
constexpr DWORD spriteFormat = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX1;
constexpr UINT spriteVertexSize = 32;
constexpr UINT spriteQuadVertices = 4;
constexpr UINT spriteQuadIndices = 6;
} // namespace

// Out-of-range stages are ignored; only the wanted texture is recorded here.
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

// Creates the vertex and index buffers on first use, sized for spriteQuads quads, and locks them
// whole with discard. Any failure leaves the pointer null and returns false, so a later call
// retries. Buffers already locked are reused as they are.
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

// Points at the next free quad; a caller fills quads from here, then claims them with AddSprites.
// It returns false when the buffers are unlocked or full.
bool DXRenderer::GetSpriteBuffers(void** vertices, WORD** indices)
{
    if (!spriteVertexData_ || !spriteIndexData_ || spriteQuadCount_ >= spriteQuads) return false;
    const auto quads = static_cast<size_t>(spriteQuadCount_);
    // The vertex data is bytes and the index data is WORDs. With 3 quads used, vertices start
    // 3*4*32 = 384 bytes in, and indices start 18 indices in.
    if (vertices) *vertices = spriteVertexData_ + quads * spriteQuadVertices * spriteVertexSize;
    if (indices) *indices = reinterpret_cast<WORD*>(spriteIndexData_) + quads * spriteQuadIndices;
    return true;
}

bool DXRenderer::AddSprites(int quads, Texture* texture)
{
    // Rejects a zero, negative or oversized count, or a null texture, so every batch has a texture
    // for EndSprites.
    if (quads <= 0 || !texture || quads > spriteQuads - spriteQuadCount_) return false;
    spriteBatches_.push_back({spriteQuadCount_, quads, texture});
    spriteQuadCount_ += quads;
    return true;
}

// Sprites are alpha-blended with no depth test, culling or lighting. Colour comes from the vertex
// diffuse and alpha from the texture.
void setSpriteRenderStates(DXRenderer& r)
{
    r.SetRenderState(D3DRS_LIGHTING, FALSE);
    r.SetRenderState(D3DRS_STENCILENABLE, FALSE);
    r.SetRenderState(D3DRS_SPECULARENABLE, FALSE);
    r.SetRenderState(D3DRS_WRAP0, 0);
    r.SetRenderState(D3DRS_SHADEMODE, D3DSHADE_GOURAUD);
    r.SetRenderState(D3DRS_ZBIAS, 0);
    r.SetRenderState(D3DRS_CLIPPLANEENABLE, 0);
    r.SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    r.SetRenderState(D3DRS_ZENABLE, FALSE);
    r.SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    r.SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    r.SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    r.SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    r.SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    r.SetRenderState(D3DRS_FILLMODE, D3DFILL_SOLID);
    r.SetTextureStageState(0, D3DTSS_ADDRESSU, D3DTADDRESS_CLAMP);
    r.SetTextureStageState(0, D3DTSS_ADDRESSV, D3DTADDRESS_CLAMP);
    r.SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
    r.SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    r.SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    r.SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    r.SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    r.SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
    // Text drawn pixel for pixel in the flat modes stays sharp.
    const DWORD filter = r.GetRenderMode() <= 1 ? D3DTEXF_POINT : D3DTEXF_LINEAR;
    // Render modes 0 and 1 use point filtering, and higher modes use linear.
    r.SetTextureStageState(0, D3DTSS_MINFILTER, filter);
    r.SetTextureStageState(0, D3DTSS_MAGFILTER, filter);
    r.SetTextureStageState(0, D3DTSS_MIPFILTER, D3DTEXF_NONE);
    r.SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
    r.SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
    r.SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    r.SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    r.SetPixelShader(0);
}

// Does nothing unless sprites are open and both buffers are locked. It unlocks them, sets the
// sprite stream, format and states, then draws each batch with its own texture.
void DXRenderer::EndSprites()
{
    if (!spriteVertices_ || !spriteIndices_ || !spriteVertexData_ || !spriteIndexData_ || !spritesOpen_) return;
    spriteVertices_->Unlock();
    spriteIndices_->Unlock();
    spriteVertexData_ = nullptr;
    spriteIndexData_ = nullptr;
    SetStreamSource(spriteVertices_, spriteVertexSize);
    SetVertexShader(spriteFormat);
    setSpriteRenderStates(*this);
    for (const SpriteBatch& batch : spriteBatches_)
    {
        batch.texture->Touch();
        if (auto* dx = dynamic_cast<DXTexture*>(batch.texture)) dx->Bind(0);
        ApplyTextures();
        const auto first = static_cast<UINT>(batch.firstQuad);
        const auto quads = static_cast<UINT>(batch.quads);
        // The base vertex index is the batch's first vertex. For a batch at quad 10 with 2 quads,
        // base 40, start index 60, 8 vertices and 4 triangles: index values 0..7 reach vertices
        // 40..47.
        device_->SetIndices(spriteIndices_, first * spriteQuadVertices);
        device_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, quads * spriteQuadVertices, first * spriteQuadIndices,
                                      quads * 2);
    }
    // Batches and the quad count are reset, so the next BeginSprites starts empty.
    spriteBatches_.clear();
    spriteQuadCount_ = 0;
    spritesOpen_ = false;
}

// Unlocks any locked buffer before releasing it, then clears all sprite state, so the next
// BeginSprites creates fresh buffers.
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
