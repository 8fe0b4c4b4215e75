// Graphics::DXFont: texts laid out in lines and turned into textured quads, on the screen or in a
// world frame.
#include "Pendrel/Include/Fonts/DXFont.h"

#include "Pendrel/Include/Renderer/DXRenderer.h"
#include "Pendrel/Include/Renderer/Renderer.h"
#include "Pendrel/Include/Textures/DXFontTexture.h"
#include "platform/d3dx/d3dx8math.h"

#include <algorithm>
#include <cmath>

namespace Graphics
{
namespace
{
// Scales each float channel by 255, rounds it, clamps it to 0..255 and packs the result as alpha,
// red, green, blue from the top byte down; e.g. {1, 0.5, 0, 1} gives alpha 255, red 255, green 128
// (127.5 rounds up) and blue 0.
DWORD packColor(const float color[4])
{
    auto channel = [](float c) {
        return static_cast<DWORD>(std::clamp(std::lround(c * 255.0f), 0L, 255L));
    };
    return channel(color[3]) << 24 | channel(color[0]) << 16 | channel(color[1]) << 8 | channel(color[2]);
}

// std::lround rounds halfway cases away from zero, so 2.5 gives 3 and -2.5 gives -3.
int roundToInt(float value)
{
    return static_cast<int>(std::lround(value));
}

// Appends six indices: the triangles (0,1,2) and (0,2,3) relative to `first`. With the vertex
// order used by both emitters (bottom-left, top-left, top-right, bottom-right) they share the 0–2
// diagonal. The caller must have room for six more indices.
void appendQuadIndices(WORD* indices, int& indexCount, int first)
{
    static const int order[6] = {0, 1, 2, 0, 2, 3};
    for (int k : order) indices[indexCount++] = static_cast<WORD>(first + k);
}

// Quads gathered in the renderer's dynamic buffers and drawn whenever they are full and at the end.
class DynamicQuads
{
public:
    // The renderer reference must outlive this object, and format and stride must describe the
    // vertices the emitters write, because the same values serve both the lock and the draw.
    DynamicQuads(DXRenderer& r, DWORD format, UINT stride) : r_(r), format_(format), stride_(stride) {}
    // Only unlocks: quads not yet flushed are dropped, so a caller that wants them drawn must end
    // with Flush.
    ~DynamicQuads() { unlock(); }

    // Room for `vertices` and `indices` more; `wanted` sizes the buffers for what is still to come.
    HRESULT Reserve(int vertices, int indices, int wantedVertices, int wantedIndices)
    {
        // Fast path: buffers are already locked with room for this request. Otherwise the pending
        // batch is drawn first and fresh buffers are fetched.
        if (vertexData_ && vertexCount_ + vertices <= vertexRoom_ && indexCount_ + indices <= indexRoom_) return S_OK;
        HRESULT result = Flush();
        if (FAILED(result)) return result;
        // Asks for at least what this request needs, and for more when `wanted` is larger, so that
        // one lock can serve several lines; the renderer writes back the room it actually gives,
        // which is checked below.
        int vertexRoom = std::max(vertices, wantedVertices);
        int indexRoom = std::max(indices, wantedIndices);
        result = r_.GetDynamicVertexBuffer(&vertexRoom, format_, &vertexBuffer_, -1);
        if (FAILED(result)) return result;
        result = r_.GetDynamicIndexBuffer(&indexRoom, &indexBuffer_);
        if (FAILED(result)) return result;
        // A line longer than the largest buffer is not drawn rather than written past it.
        if (vertexRoom < vertices || indexRoom < indices) return E_FAIL;
        // Lock(0, 0) locks the whole buffer, and D3DLOCK_DISCARD gives fresh memory instead of
        // waiting on the previous draw.
        result = vertexBuffer_->Lock(0, 0, &vertexData_, D3DLOCK_DISCARD);
        if (FAILED(result))
        {
            // A null vertexData_ tells unlock, Flush and the fast path that nothing is locked.
            vertexData_ = nullptr;
            return result;
        }
        result = indexBuffer_->Lock(0, 0, &indexData_, D3DLOCK_DISCARD);
        if (FAILED(result))
        {
            // When the index lock fails the vertex buffer is unlocked as well, so both pointers
            // end null and the next Reserve starts over.
            indexData_ = nullptr;
            unlock();
            return result;
        }
        // Room and counts are set only after both locks succeed.
        vertexRoom_ = vertexRoom;
        indexRoom_ = indexRoom;
        vertexCount_ = indexCount_ = 0;
        return S_OK;
    }

    HRESULT Flush()
    {
        // Nothing locked means nothing written. The buffers are unlocked before drawing because
        // the device cannot draw from locked buffers.
        if (!vertexData_) return S_OK;
        unlock();
        HRESULT result = S_OK;
        // At least one whole quad (4 vertices, 6 indices) is needed before anything is drawn.
        if (vertexCount_ > 3 && indexCount_ > 5)
        {
            r_.SetStreamSource(vertexBuffer_, stride_);
            r_.SetVertexShader(format_);
            IDirect3DDevice8* device = r_.GetDevice();
            if (!device) return E_FAIL;
            device->SetIndices(indexBuffer_, 0);
            // Vertices are counted from the buffer's start because Reserve always locks from
            // offset 0; e.g. 5 quads give 30 indices and so 10 triangles.
            result = device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, static_cast<UINT>(vertexCount_), 0,
                                                  static_cast<UINT>(indexCount_ / 3));
        }
        // Counts are reset but the buffers stay unlocked, so the next Reserve misses its fast path
        // and relocks with discard.
        vertexCount_ = indexCount_ = 0;
        return result;
    }

    // Null outside a successful Reserve; emitters must not be handed it then.
    void* Vertices() const { return vertexData_; }
    WORD* Indices() const { return reinterpret_cast<WORD*>(indexData_); }
    // The counts are returned by reference so that the emitters advance them in place.
    int& VertexCount() { return vertexCount_; }
    int& IndexCount() { return indexCount_; }

private:
    void unlock()
    {
        if (vertexData_) vertexBuffer_->Unlock();
        if (indexData_) indexBuffer_->Unlock();
        vertexData_ = indexData_ = nullptr;
    }

    DXRenderer& r_;
    DWORD format_;
    UINT stride_;
    IDirect3DVertexBuffer8* vertexBuffer_ = nullptr;
    IDirect3DIndexBuffer8* indexBuffer_ = nullptr;
    BYTE* vertexData_ = nullptr;
    BYTE* indexData_ = nullptr;
    int vertexRoom_ = 0;
    int indexRoom_ = 0;
    int vertexCount_ = 0;
    int indexCount_ = 0;
};

// 60000 indices is 10000 quads, or 40000 vertices, which keeps every quad index within a 16-bit
// WORD.
constexpr int maxBufferRoom = 60000;

// Room wanted for the lines from `first` on that can be drawn.
int charactersFrom(const std::vector<DXFont::Line>& lines, size_t first)
{
    // Lines longer than maxLineCharacters are never drawn, so they are not counted; e.g. lines of
    // 3, 900 (if over the limit) and 5 characters give 8.
    int total = 0;
    for (size_t k = first; k < lines.size(); ++k)
        if (lines[k].characters <= DXFont::maxLineCharacters) total += lines[k].characters;
    // Capped so that `rest * 6` never exceeds maxBufferRoom.
    return std::min(total, maxBufferRoom / 6);
}
} // namespace

void DXFont::ProjectToScreen(Box3& clip, Vector3& position, const TextItem&)
{
    if (!renderer) return;
    D3DXVECTOR3 p(position.x, position.y, position.z);
    // The renderer's matrices are reinterpreted as D3DMATRIX, so their data must hold 16 floats in
    // Direct3D's order.
    D3DXMATRIX view(*reinterpret_cast<const D3DMATRIX*>(renderer->GetView().data()));
    D3DXMATRIX projection(*reinterpret_cast<const D3DMATRIX*>(renderer->GetProjection().data()));
    D3DXVec3TransformCoord(&p, &p, &view);
    D3DXVec3TransformCoord(&p, &p, &projection);
    const float w = static_cast<float>(renderer->GetWidth());
    const float h = static_cast<float>(renderer->GetHeight());
    position = Vector3(w / 2 + w / 2 * p.x, h / 2 - h / 2 * p.y, p.z);
    clip.min = Vector3(0.0f, 0.0f, clip.min.z);
    clip.max = Vector3(w - 1, h - 1, clip.max.z);
}

HRESULT DXFont::Draw(const TextItem& item)
{
    // Touched before the checks, so the texture counts as used even when nothing is drawn.
    if (texture_) texture_->Touch();
    // Nothing to draw returns 0, which is S_OK, not an error.
    if (!texture_ || !texture_->GetD3DTexture() || item.text.empty() || !renderer) return 0;
    if (!BuildLines(item.text)) return 0;
    DXRenderer& r = *renderer;
    // An open sprite batch already carries its own texture and states, so they are set here only
    // for direct drawing.
    const bool sprites = r.IsSpriteBatchOpen();
    if (!sprites)
    {
        r.SetTexture(0, texture_);
        r.ApplyTextures();
        setSpriteRenderStates(r);
    }

    Box3 clip = item.clip;
    Vector3 position = item.position;
    if (item.world)
    {
        // Outside render mode 1, world text is drawn in its own frame; in mode 1 its anchor is
        // projected and it is drawn flat on the screen.
        if (r.GetRenderMode() != 1) return DrawInWorld(item);
        ProjectToScreen(clip, position, item);
    }

    // Pixels are counted in ints: a position beyond any screen draws nothing, and a clip is held
    // to that range so that an unbounded one still clips nothing away.
    const float limit = maxPixel;
    // Written as !(a <= b) so that a NaN position also fails, since every comparison with NaN is
    // false.
    if (!(std::fabs(position.x) <= limit) || !(std::fabs(position.y) <= limit)) return 0;
    if (std::isnan(clip.min.x) || std::isnan(clip.min.y) || std::isnan(clip.max.x) || std::isnan(clip.max.y)) return 0;
    const int left = roundToInt(std::clamp(clip.min.x, -limit, limit));
    const int top = roundToInt(std::clamp(clip.min.y, -limit, limit));
    const int right = roundToInt(std::clamp(clip.max.x, -limit, limit));
    const int bottom = roundToInt(std::clamp(clip.max.y, -limit, limit));
    const int px = roundToInt(position.x);
    const int py = roundToInt(position.y);

    // The vertical flags reuse alignLeft, alignCenter and alignRight as top, middle and bottom;
    // e.g. py 100 and totalHeight_ 40 centred give y = 80. With no flag set, the anchor is the
    // block's top.
    int y = py;
    if (item.vertical & alignLeft)
        y = py;
    else if (item.vertical & alignCenter)
        y = py - totalHeight_ / 2;
    else if (item.vertical & alignRight)
        y = py - totalHeight_;
    // The block's left edge is taken from the widest line and serves only the quick reject below.
    int blockLeft = px;
    if (item.horizontal & alignLeft)
        blockLeft = px;
    else if (item.horizontal & alignCenter)
        blockLeft = px - widestLine_ / 2;
    else if (item.horizontal & alignRight)
        blockLeft = px - widestLine_;
    // Right and bottom are exclusive: a block starting exactly at `right` is outside.
    if (blockLeft >= right || y >= bottom || blockLeft + widestLine_ <= left || y + totalHeight_ <= top) return 0;

    size_t index = 0;
    while (index < lines_.size() && top >= y + lines_[index].height) y += lines_[index++].height;

    // With a sprite batch open the quads go after those already in it, indices counted from its
    // first new vertex.
    void* spriteVertices = nullptr;
    WORD* spriteIndices = nullptr;
    // Free room in the sprite batch, counted in quads.
    int spriteRoom = 0;
    if (sprites)
    {
        if (!r.GetSpriteBuffers(&spriteVertices, &spriteIndices)) return 0;
        spriteRoom = DXRenderer::spriteQuads - r.GetSpriteQuadCount();
    }
    // These counts serve only the sprite path and start at 0, the batch's first new vertex; the
    // dynamic path keeps its own counts.
    int vertexCount = 0;
    int indexCount = 0;
    DynamicQuads dynamic(r, screenVertexFormat, sizeof(ScreenVertex));
    HRESULT result = S_OK;

    // The stop is decided from the clip, not from the line's answer: -1 is also where a line may
    // end, and a line wholly beside the clip does not hide the lines below it.
    for (; index < lines_.size() && y < bottom; ++index)
    {
        const Line& line = lines_[index];
        const int next = y + line.height;
        // Each line is aligned on its own width, not the block's.
        int x = px;
        if (item.horizontal & alignLeft)
            x = px;
        else if (item.horizontal & alignCenter)
            x = px - line.width / 2;
        else if (item.horizontal & alignRight)
            x = px - line.width;
        // Empty and too-long lines and lines wholly beside the clip emit nothing, but they still
        // advance y.
        const bool drawn = line.characters > 0 && line.characters <= maxLineCharacters && x < right &&
                           left < x + line.width;
        if (drawn && sprites)
        {
            // Every character is counted as a quad, even ones that get skipped or clipped, so this
            // is an upper bound. E.g. room 10 with 6 quads already written (24 vertices) stops at
            // a 5-character line. Lines emitted so far are still added below.
            if (vertexCount / 4 + line.characters > spriteRoom) break;
            EmitScreenLine(x, y, line.width, line.height, left, top, right, bottom, line.text, item.color,
                           spriteVertices, spriteIndices, vertexCount, indexCount);
        }
        else if (drawn)
        {
            // Room is sized for this line and all later drawable ones, so one lock usually serves
            // the whole text.
            const int rest = charactersFrom(lines_, index);
            result = dynamic.Reserve(line.characters * 4, line.characters * 6, rest * 4, rest * 6);
            // A failed Reserve ends the draw, and the quads not yet flushed are dropped.
            if (FAILED(result)) return result;
            EmitScreenLine(x, y, line.width, line.height, left, top, right, bottom, line.text, item.color,
                           dynamic.Vertices(), dynamic.Indices(), dynamic.VertexCount(), dynamic.IndexCount());
        }
        // A line cut by the clip's bottom is the last.
        if (line.characters > 0 && next > bottom) break;
        // Also reached for undrawn lines, so the next line's top is kept right.
        y = next;
    }
    if (sprites)
    {
        // Six indices make one sprite; an empty emission adds nothing to the batch.
        if (indexCount / 6 == 0) return 0;
        return r.AddSprites(indexCount / 6, texture_) ? S_OK : E_FAIL;
    }
    // Draws whatever is still pending in the dynamic buffers.
    return dynamic.Flush();
}

int DXFont::EmitScreenLine(int x, int y, int width, int height, int left, int top, int right, int bottom,
                           const std::string& text, const float color[4], void* vertices, WORD* indices,
                           int& vertexCount, int& indexCount)
{
    // Each byte becomes one code from 0 to 255, and control bytes below 32 are skipped; empty or
    // too-long text only advances y.
    if (text.empty() || text.size() > static_cast<size_t>(maxLineCharacters)) return y + height;
    const std::vector<int32_t> codes(reinterpret_cast<const unsigned char*>(text.data()),
                                     reinterpret_cast<const unsigned char*>(text.data()) + text.size());
    return emitScreenCodes(codes, true, x, y, width, height, left, top, right, bottom, color, vertices, indices,
                           vertexCount, indexCount);
}

// Clips each glyph quad to the pixel clip and shifts its texture coordinates by the hidden pixels
// over the texture size. Returns -1 when the line lies beside or below the clip or is cut by its
// bottom, and otherwise the next line's top.
int DXFont::emitScreenCodes(const std::vector<int32_t>& codes, bool skipControls, int x, int y, int width,
                            int height, int left, int top, int right, int bottom, const float color[4],
                            void* vertices, WORD* indices, int& vertexCount, int& indexCount)
{
    if (x >= right || y >= bottom || left >= x + width) return -1;
    if (top >= y + height) return y + height;
    if (!vertices || !indices) return y + height;
    int tw = 0;
    int th = 0;
    textureSize(tw, th);
    if (tw <= 0 || th <= 0) return y + height;
    const float TW = static_cast<float>(tw);
    const float TH = static_cast<float>(th);

    // A cut at the top moves v down by the hidden rows; e.g. top 105, y 100 and a texture 256 high
    // give dv = 5/256 and a quad from 105.
    float dv = 0.0f;
    int quadTop = y;
    if (top >= y)
    {
        dv = static_cast<float>(top - y) / TH;
        quadTop = top;
    }
    int quadBottom = y + height;
    bool lastLine = false;
    if (bottom < y + height)
    {
        quadBottom = bottom;
        lastLine = true;
    }
    // Every quad spans the line's clipped rows, whatever the glyph's own height.
    const float vspan = static_cast<float>(quadBottom - quadTop) / TH;

    // Glyphs wholly left of the clip are stepped over using their widths; the first partly visible
    // glyph starts the loop below with pen at its left edge.
    size_t k = 0;
    int pen = x;
    if (x < left)
        for (; k < codes.size(); ++k)
        {
            if (skipControls && codes[k] < 32) continue;
            int size[2] = {};
            GetGlyphSize(size, codes[k]);
            if (pen + size[0] > left) break;
            pen += size[0];
        }

    const DWORD diffuse = packColor(color);
    auto* out = static_cast<ScreenVertex*>(vertices);
    for (; k < codes.size(); ++k)
    {
        if (skipControls && codes[k] < 32) continue;
        const Glyph& g = glyphFor(codes[k]);
        float lu = g.upperLeft.x;
        float ru = g.lowerRight.x;
        const float vt = g.upperLeft.y + dv;
        const float vb = vt + vspan;
        int quadLeft = pen;
        // The width comes from the glyph's u span; e.g. 0.03125 of a 256-wide texture is 8 pixels.
        int quadRight = pen + roundToInt((ru - lu) * TW);
        if (quadLeft < left)
        {
            lu += static_cast<float>(left - quadLeft) / TW;
            quadLeft = left;
        }
        bool cut = false;
        // A glyph cut by the right edge is the last visible one, so the loop stops after it.
        if (quadRight > right)
        {
            ru = lu + static_cast<float>(right - quadLeft) / TW;
            quadRight = right;
            cut = true;
        }
        const int first = vertexCount;
        const auto l = static_cast<float>(quadLeft);
        const auto rr = static_cast<float>(quadRight);
        const auto t = static_cast<float>(quadTop);
        const auto b = static_cast<float>(quadBottom);
        out[vertexCount++] = {l, b, 0.0f, 1.0f, diffuse, 0, lu, vb};
        out[vertexCount++] = {l, t, 0.0f, 1.0f, diffuse, 0, lu, vt};
        out[vertexCount++] = {rr, t, 0.0f, 1.0f, diffuse, 0, ru, vt};
        out[vertexCount++] = {rr, b, 0.0f, 1.0f, diffuse, 0, ru, vb};
        appendQuadIndices(indices, indexCount, first);
        // The next glyph starts at this quad's (possibly clipped) right edge.
        pen = quadRight;
        if (cut) break;
    }
    return lastLine ? -1 : y + height;
}

HRESULT DXFont::DrawInWorld(const TextItem& item)
{
    DXRenderer& r = *renderer;
    IDirect3DDevice8* device = r.GetDevice();
    if (!device) return E_FAIL;
    // Sets the world matrix on the device directly, so the renderer is told to forget its cached
    // one.
    device->SetTransform(D3DTS_WORLD, reinterpret_cast<const D3DMATRIX*>(item.worldFrame.data()));
    r.ForgetWorldTransform();
    // Culling off lets the text show from behind; lighting off keeps the vertex colour.
    r.SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    r.SetRenderState(D3DRS_LIGHTING, FALSE);

    // In world units y grows upward and is the current line's top. alignLeft puts the block above
    // the origin (y starts at total); alignCenter centres it; otherwise it hangs below the origin.
    const float lineHeight = item.lineHeight;
    const float total = static_cast<float>(lines_.size()) * lineHeight;
    float y = 0.0f;
    if (item.vertical & alignLeft)
        y = total;
    else if (item.vertical & alignCenter)
        y = total / 2;
    // Since y grows upward, the clip's top is max.y.
    const float top = item.clip.max.y;
    const float bottom = item.clip.min.y;

    size_t index = 0;
    // Skips lines whose bottom is at or above the clip's top.
    while (index < lines_.size() && y - lineHeight >= top)
    {
        y -= lineHeight;
        ++index;
    }
    DynamicQuads dynamic(r, worldVertexFormat, sizeof(WorldVertex));
    for (; index < lines_.size() && y >= bottom; ++index)
    {
        const Line& line = lines_[index];
        if (line.characters == 0)
        {
            y -= lineHeight;
            continue;
        }
        // Characters are laid out one cell each, and control bytes count toward this width too.
        const float w = static_cast<float>(line.characters) * item.cellWidth;
        float x = 0.0f;
        if (item.horizontal & alignLeft)
            x = 0.0f;
        else if (item.horizontal & alignCenter)
            x = -w / 2;
        else if (item.horizontal & alignRight)
            x = -w;
        const int rest = charactersFrom(lines_, index);
        const HRESULT result = dynamic.Reserve(line.characters * 4, line.characters * 6, rest * 4, rest * 6);
        if (FAILED(result))
        {
            // A line too long for the buffers is left out; the others still show.
            if (line.characters * 6 > maxBufferRoom)
            {
                y -= lineHeight;
                continue;
            }
            return result;
        }
        // EmitWorldLine returns the next line's top, which is y less the line height.
        y = EmitWorldLine(x, y, item.cellWidth, lineHeight, item.clip, line.text, item.color, dynamic.Vertices(),
                          dynamic.Indices(), dynamic.VertexCount(), dynamic.IndexCount());
    }
    return dynamic.Flush();
}

// The height goes in the vertex's second coordinate and the pen position in the third, with the
// first fixed at 0. Texture v is scaled to the vertically clipped part of each cell.
float DXFont::EmitWorldLine(float x, float y, float cell, float height, const Box3& clip, const std::string& text,
                            const float color[4], void* vertices, WORD* indices, int& vertexCount, int& indexCount)
{
    const float left = clip.min.x;
    const float right = clip.max.x;
    const float top = clip.max.y;
    const float bottom = clip.min.y;
    // Lines outside the clip vertically, or with a non-positive height or cell, draw nothing but
    // still step y down.
    if (text.empty() || !vertices || !indices || y <= bottom || y - height >= top || height <= 0.0f || cell <= 0.0f)
        return y - height;
    const float quadTop = std::min(y, top);
    const float quadBottom = std::max(y - height, bottom);
    const DWORD diffuse = packColor(color);
    auto* out = static_cast<WorldVertex*>(vertices);
    float pen = x;
    for (unsigned char code : text)
    {
        if (code < 32) continue;
        if (pen >= right) break;
        // A cell starting left of the clip is dropped whole, not cut.
        if (pen < left)
        {
            pen += cell;
            continue;
        }
        const Glyph& g = glyphFor(code);
        const float vspan = g.lowerRight.y - g.upperLeft.y;
        // v is proportional to the clipped part; e.g. height 10, y 10 and quadTop 8 start the
        // glyph 20% down its v span.
        const float vt = g.upperLeft.y + vspan * (y - quadTop) / height;
        const float vb = g.upperLeft.y + vspan * (y - quadBottom) / height;
        float ru = g.lowerRight.x;
        float end = pen + cell;
        if (end > right)
        {
            // Keeps the visible fraction of the glyph's u span; e.g. cell 2 with 0.5 visible keeps
            // a quarter.
            ru = g.upperLeft.x + (g.lowerRight.x - g.upperLeft.x) * (right - pen) / cell;
            end = right;
        }
        const float lu = g.upperLeft.x;
        const int first = vertexCount;
        out[vertexCount++] = {0.0f, quadBottom, pen, diffuse, lu, vb};
        out[vertexCount++] = {0.0f, quadTop, pen, diffuse, lu, vt};
        out[vertexCount++] = {0.0f, quadTop, end, diffuse, ru, vt};
        out[vertexCount++] = {0.0f, quadBottom, end, diffuse, ru, vb};
        appendQuadIndices(indices, indexCount, first);
        pen += cell;
    }
    return y - height;
}
} // namespace Graphics
