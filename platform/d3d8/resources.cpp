// Surfaces, textures and buffers kept in CPU memory.
#include "platform/d3d8/device.h"
#include "platform/d3d8/formats.h"
#include "platform/d3d8/memory.h"

#include <algorithm>
#include <cstring>

namespace platform::d3d8::detail
{
// Registers the resource with its device as soon as it exists, so the device can list and measure
// it; a null device skips registration.
ResourceCore::ResourceCore(Device* device, D3DRESOURCETYPE type, D3DPOOL pool, DWORD usage, bool implicit)
    : device_(device), type_(type), pool_(pool), usage_(usage), implicit_(implicit)
{
    if (device_) device_->addResource(this);
}

// Unregisters in the destructor, so the device never keeps a pointer to a destroyed resource.
ResourceCore::~ResourceCore()
{
    if (device_) device_->removeResource(this);
}

// Writes the device into out before checking it, so a caller with no device gets null back along
// with the error.
HRESULT ResourceCore::getDevice(IDirect3DDevice8** out)
{
    if (!out) return D3DERR_INVALIDCALL;
    *out = device_;
    if (!device_) return D3DERR_INVALIDCALL;
    device_->AddRef();
    return D3D_OK;
}

// A device reference is taken only when the object starts with references; one that starts with
// holds alone leaves the device uncounted until addRef takes refs from 0 to 1.
Counted::Counted(Device* device, ULONG references, ULONG holds)
    : countedDevice_(device), refs_(references), holds_(holds)
{
    if (references > 0 && countedDevice_) countedDevice_->AddRef();
}

// Only the transition from 0 to 1 adds a device reference, so the device is counted once per live
// object, not once per reference.
ULONG Counted::addRef()
{
    const ULONG r = ++refs_;
    if (r == 1 && countedDevice_) countedDevice_->AddRef();
    return r;
}

// References and holds are separate counts: the object is deleted only when both reach zero, by
// whichever of release or unhold drops the last one.
ULONG Counted::release()
{
    const ULONG r = --refs_;
    if (r == 0)
    {
        // The device goes last: its release may end it, and with it whatever it still holds.
        Device* device = countedDevice_;
        // With holds left, the object outlives its last reference and is deleted later by unhold;
        // the device reference is dropped now either way.
        if (holds_ == 0) delete this;
        if (device) device->Release();
    }
    return r;
}

void Counted::hold()
{
    ++holds_;
}

void Counted::unhold()
{
    // No device release here, because release already gave up the device reference when refs
    // reached zero.
    if (--holds_ == 0 && refs_ == 0) delete this;
}

namespace
{
// The registration of a standalone surface with its device.
class SurfaceCore final : public ResourceCore
{
public:
    // Reports the surface's byte size and reference count to the device; implicit marks swap chain
    // surfaces, whose references belong to the device.
    SurfaceCore(Device* device, Surface* surface, D3DPOOL pool, DWORD usage, bool implicit)
        : ResourceCore(device, D3DRTYPE_SURFACE, pool, usage, implicit), surface_(surface)
    {
    }
    uint64_t bytes() const override { return surface_->bytes(); }
    ULONG referenceCount() const override { return surface_->references(); }

private:
    Surface* surface_;
};

// The swap chain's surfaces belong to the device: their references are all someone else's.
bool implicitKind(Surface::Kind kind)
{
    return kind == Surface::Kind::BackBuffer || kind == Surface::Kind::Front || kind == Surface::Kind::AutoDepthStencil;
}

// A null rect means the whole surface. Right and bottom are exclusive and must not pass the size;
// for block formats left and top must be multiples of 4, e.g. left 4, top 6 gives (4|6)&3 = 2 and
// fails.
bool validRect(const RECT* r, UINT width, UINT height, bool blockAligned)
{
    if (!r) return true;
    if (r->left < 0 || r->top < 0 || r->right <= r->left || r->bottom <= r->top) return false;
    if (static_cast<UINT>(r->right) > width || static_cast<UINT>(r->bottom) > height) return false;
    if (blockAligned && ((r->left | r->top) & 3)) return false;
    return true;
}
} // namespace

// A texture level (with container) counts nothing itself. A standalone ordinary surface starts
// with one reference and a device reference. A swap chain surface starts with no references and
// one hold, so the device's hold keeps it alive.
Surface::Surface(Device* device, IUnknown* container, Kind kind, D3DFORMAT format, UINT width, UINT height,
                 DWORD usage, D3DPOOL pool, bool lockable)
    : Counted(container ? nullptr : device, !container && !implicitKind(kind) ? 1 : 0, !container && implicitKind(kind) ? 1 : 0),
      device_(device), container_(container), kind_(kind), format_(format), width_(width), height_(height),
      pitch_(static_cast<UINT>(surfacePitch(format, width))), usage_(usage), pool_(pool), lockable_(lockable),
      memory_(static_cast<size_t>(surfaceBytes(format, width, height)), 0)
{
    // Only standalone surfaces register with the device; texture levels are covered by their
    // texture's registration.
    if (!container_) core_ = std::make_unique<SurfaceCore>(device, this, pool, usage_, implicitKind(kind));
}

Surface::~Surface() = default;

Device* Surface::device() const
{
    return core_ ? core_->device() : device_;
}

HRESULT Surface::QueryInterface(REFIID riid, void** object)
{
    if (!object) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDirect3DSurface8)
    {
        AddRef();
        *object = static_cast<IDirect3DSurface8*>(this);
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG Surface::AddRef()
{
    // A level's references are its texture's, so handing out a level keeps the whole texture
    // alive.
    if (container_) return container_->AddRef();
    return addRef();
}

ULONG Surface::Release()
{
    if (container_) return container_->Release();
    return release();
}

// Holds on a level go to its owner when one is set, so holding a level holds the whole texture.
void Surface::hold()
{
    if (owner_)
        owner_->hold();
    else
        Counted::hold();
}

void Surface::unhold()
{
    if (owner_)
        owner_->unhold();
    else
        Counted::unhold();
}

HRESULT Surface::GetDevice(IDirect3DDevice8** out)
{
    if (!out) return D3DERR_INVALIDCALL;
    Device* d = device();
    *out = d;
    if (!d) return D3DERR_INVALIDCALL;
    d->AddRef();
    return D3D_OK;
}

HRESULT Surface::GetContainer(REFIID riid, void** container)
{
    // A nonzero result from enter ends the call with that result.
    if (HRESULT hr = enter("GetContainer")) return hr;
    if (!container) return D3DERR_INVALIDCALL;
    if (container_) return container_->QueryInterface(riid, container);
    // A standalone surface's container is its device.
    if (Device* d = device()) return d->QueryInterface(riid, container);
    *container = nullptr;
    return E_NOINTERFACE;
}

HRESULT Surface::GetDesc(D3DSURFACE_DESC* desc)
{
    if (!desc) return D3DERR_INVALIDCALL;
    desc->Format = format_;
    desc->Type = D3DRTYPE_SURFACE;
    desc->Usage = usage_;
    desc->Pool = pool_;
    // Surfaces are made only in sizes whose bytes fit 32 bits.
    desc->Size = static_cast<UINT>(bytes());
    desc->MultiSampleType = D3DMULTISAMPLE_NONE;
    desc->Width = width_;
    desc->Height = height_;
    return D3D_OK;
}

HRESULT Surface::LockRect(D3DLOCKED_RECT* lockedRect, const RECT* rect, DWORD flags)
{
    if (HRESULT hr = enter("LockRect", "surface, 0x%X", flags)) return hr;
    HRESULT hr = lock(lockedRect, rect, flags);
    // A level locked through its surface is as dirty as one locked through its texture.
    if (SUCCEEDED(hr) && texture_ && !(flags & (D3DLOCK_READONLY | D3DLOCK_NO_DIRTY_UPDATE))) texture_->setDirty(true);
    return hr;
}

void Surface::markWritten()
{
    if (texture_) texture_->setDirty(true);
}

HRESULT Surface::UnlockRect()
{
    if (HRESULT hr = enter("UnlockRect", "surface")) return hr;
    return unlock();
}

HRESULT Surface::lock(D3DLOCKED_RECT* lockedRect, const RECT* rect, DWORD flags)
{
    if (!lockedRect) return D3DERR_INVALIDCALL;
    lockedRect->pBits = nullptr;
    lockedRect->Pitch = 0;
    // A surface takes one lock at a time; a second lock before UnlockRect fails.
    if (!lockable_ || locked_) return D3DERR_INVALIDCALL;
    // Any flag outside these four makes the call fail rather than being ignored.
    if (flags & ~(D3DLOCK_READONLY | D3DLOCK_NOSYSLOCK | D3DLOCK_NO_DIRTY_UPDATE | D3DLOCK_DISCARD))
        return D3DERR_INVALIDCALL;
    FormatInfo f = formatInfo(format_);
    if (!validRect(rect, width_, height_, f.compressed)) return D3DERR_INVALIDCALL;
    size_t offset = 0;
    // For block formats the offset counts 4x4 blocks: top 8, left 4 gives 2 rows of blocks times
    // pitch plus 1 block. Otherwise top 2, left 3 at 32 bits gives 2 * pitch + 12.
    if (rect)
    {
        if (f.compressed)
            offset = static_cast<size_t>(rect->top / 4) * pitch_ + static_cast<size_t>(rect->left / 4) * f.blockBytes;
        else
            offset = static_cast<size_t>(rect->top) * pitch_ + static_cast<size_t>(rect->left) * f.bitsPerPixel / 8;
    }
    // The lock flag is set only after every check passed, so a failed lock leaves the surface
    // unlocked.
    locked_ = true;
    lockedRect->Pitch = static_cast<INT>(pitch_);
    // The pointer goes straight into the surface's own memory, with the full row pitch, so the
    // caller steps rows by Pitch even for a sub-rectangle.
    lockedRect->pBits = memory_.data() + offset;
    return D3D_OK;
}

HRESULT Surface::unlock()
{
    if (!locked_) return D3DERR_INVALIDCALL;
    // Nothing is copied on unlock, since the locked memory is the surface itself.
    locked_ = false;
    return D3D_OK;
}

// Textures.

namespace
{
// Counts levels down to 1x1, each side halving but not below 1: 256x64 goes through 128x32, 64x16,
// 32x8, 16x4, 8x2, 4x1, 2x1 to 1x1, giving 9 levels.
UINT fullChain(UINT width, UINT height)
{
    UINT levels = 1;
    while (width > 1 || height > 1)
    {
        width = std::max(1u, width / 2);
        height = std::max(1u, height / 2);
        ++levels;
    }
    return levels;
}
} // namespace

// A level count of 0 asks for the full chain down to 1x1.
TextureBase::TextureBase(Device* device, IUnknown* self, Counted* owner, UINT faces, UINT width, UINT height,
                         UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool)
    : faces_(faces), levels_(levels ? levels : fullChain(width, height)), format_(format)
{
    // Default-pool textures cannot be locked unless dynamic; render targets and depth never.
    bool lockable = !(usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL)) &&
                    (pool != D3DPOOL_DEFAULT || (usage & D3DUSAGE_DYNAMIC));
    // Levels are stored face by face, so face f, level l sits at index f * levels_ + l.
    for (UINT face = 0; face < faces_; ++face)
    {
        UINT w = width, h = height;
        for (UINT level = 0; level < levels_; ++level)
        {
            surfaces_.push_back(std::make_unique<Surface>(device, self, Surface::Kind::TextureLevel, format, w, h, usage,
                                                          pool, lockable));
            // Linking each level to the texture lets a lock through the surface set the texture's
            // dirty flag and lets holds on the level reach the owner.
            surfaces_.back()->setTexture(this, owner);
            // Halving with a floor of 1 matches fullChain, so a non-square texture keeps 1 in its
            // short side.
            w = std::max(1u, w / 2);
            h = std::max(1u, h / 2);
        }
    }
}

uint64_t TextureBase::totalBytes() const
{
    uint64_t total = 0;
    for (auto& s : surfaces_) total = addBytes(total, s->bytes());
    return total;
}

bool TextureBase::anyLevelLocked() const
{
    return std::any_of(surfaces_.begin(), surfaces_.end(), [](const auto& s) { return s->locked(); });
}

void TextureBase::orphanLevels()
{
    for (auto& s : surfaces_) s->orphan();
}

HRESULT TextureBase::levelDesc(UINT level, D3DSURFACE_DESC* desc)
{
    // Reads face 0's surface, since every face has the same size per level.
    if (level >= levels_ || !desc) return D3DERR_INVALIDCALL;
    return surfaces_[level]->GetDesc(desc);
}

HRESULT TextureBase::lockLevel(UINT face, UINT level, D3DLOCKED_RECT* lockedRect, const RECT* rect, DWORD flags)
{
    if (face >= faces_ || level >= levels_) return D3DERR_INVALIDCALL;
    HRESULT hr = surfaces_[face * levels_ + level]->lock(lockedRect, rect, flags);
    // Read-only locks and locks with NO_DIRTY_UPDATE leave the dirty flag as it was.
    if (SUCCEEDED(hr) && !(flags & (D3DLOCK_READONLY | D3DLOCK_NO_DIRTY_UPDATE))) dirty_ = true;
    return hr;
}

HRESULT TextureBase::unlockLevel(UINT face, UINT level)
{
    if (face >= faces_ || level >= levels_) return D3DERR_INVALIDCALL;
    return surfaces_[face * levels_ + level]->unlock();
}

// The texture passes itself as the levels' container, so their AddRef, Release and GetContainer
// all reach it; it starts with one reference.
Texture::Texture(Device* device, UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool)
    : ResourceCore(device, D3DRTYPE_TEXTURE, pool, usage, false), Counted(device, 1, 0),
      TextureBase(device, static_cast<IDirect3DTexture8*>(this), this, 1, width, height, levels, usage, format, pool)
{
}

HRESULT Texture::QueryInterface(REFIID riid, void** object)
{
    if (!object) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDirect3DResource8 || riid == IID_IDirect3DBaseTexture8 ||
        riid == IID_IDirect3DTexture8)
    {
        AddRef();
        *object = static_cast<IDirect3DTexture8*>(this);
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG Texture::AddRef()
{
    return addRef();
}

ULONG Texture::Release()
{
    return release();
}

DWORD Texture::SetPriority(DWORD priority)
{
    DWORD old = priority_;
    // Outside the managed pool the priority is kept unchanged, but the old value is still
    // returned.
    if (pool_ == D3DPOOL_MANAGED) priority_ = priority;
    return old;
}

DWORD Texture::SetLOD(DWORD lod)
{
    DWORD old = lod_;
    // The detail level is clamped to the last level: with 9 levels, 20 becomes 8.
    if (pool_ == D3DPOOL_MANAGED) lod_ = std::min(lod, levels_ - 1);
    return old;
}

HRESULT Texture::GetLevelDesc(UINT level, D3DSURFACE_DESC* desc)
{
    if (HRESULT hr = enter("GetLevelDesc", "%u", level)) return hr;
    return levelDesc(level, desc);
}

HRESULT Texture::GetSurfaceLevel(UINT level, IDirect3DSurface8** surface)
{
    if (HRESULT hr = enter("GetSurfaceLevel", "%u", level)) return hr;
    if (!surface) return D3DERR_INVALIDCALL;
    *surface = nullptr;
    // A level past the end fails after the output is set to null, so the caller never sees a stale
    // pointer.
    if (level >= levels_) return D3DERR_INVALIDCALL;
    *surface = surfaces_[level].get();
    // The texture's own reference stands for the returned surface, since a level's Release goes
    // back to the texture.
    AddRef();
    return D3D_OK;
}

HRESULT Texture::LockRect(UINT level, D3DLOCKED_RECT* lockedRect, const RECT* rect, DWORD flags)
{
    if (HRESULT hr = enter("LockRect", "texture %u, 0x%X", level, flags)) return hr;
    return lockLevel(0, level, lockedRect, rect, flags);
}

HRESULT Texture::UnlockRect(UINT level)
{
    if (HRESULT hr = enter("UnlockRect", "texture %u", level)) return hr;
    return unlockLevel(0, level);
}

HRESULT Texture::AddDirtyRect(const RECT* dirtyRect)
{
    if (HRESULT hr = enter("AddDirtyRect")) return hr;
    // The rect is only checked against level 0; the whole texture is marked dirty and the rect
    // itself is not kept.
    if (!validRect(dirtyRect, surfaces_[0]->width(), surfaces_[0]->height(), false)) return D3DERR_INVALIDCALL;
    dirty_ = true;
    return D3D_OK;
}

// A cube texture is six faces of edge x edge, each with its own chain of levels.
CubeTexture::CubeTexture(Device* device, UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool)
    : ResourceCore(device, D3DRTYPE_CUBETEXTURE, pool, usage, false), Counted(device, 1, 0),
      TextureBase(device, static_cast<IDirect3DCubeTexture8*>(this), this, 6, edge, edge, levels, usage, format, pool)
{
}

HRESULT CubeTexture::QueryInterface(REFIID riid, void** object)
{
    if (!object) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDirect3DResource8 || riid == IID_IDirect3DBaseTexture8 ||
        riid == IID_IDirect3DCubeTexture8)
    {
        AddRef();
        *object = static_cast<IDirect3DCubeTexture8*>(this);
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG CubeTexture::AddRef()
{
    return addRef();
}

ULONG CubeTexture::Release()
{
    return release();
}

DWORD CubeTexture::SetPriority(DWORD priority)
{
    DWORD old = priority_;
    if (pool_ == D3DPOOL_MANAGED) priority_ = priority;
    return old;
}

DWORD CubeTexture::SetLOD(DWORD lod)
{
    DWORD old = lod_;
    if (pool_ == D3DPOOL_MANAGED) lod_ = std::min(lod, levels_ - 1);
    return old;
}

HRESULT CubeTexture::GetLevelDesc(UINT level, D3DSURFACE_DESC* desc)
{
    if (HRESULT hr = enter("GetLevelDesc", "cube %u", level)) return hr;
    return levelDesc(level, desc);
}

HRESULT CubeTexture::GetCubeMapSurface(D3DCUBEMAP_FACES face, UINT level, IDirect3DSurface8** surface)
{
    if (HRESULT hr = enter("GetCubeMapSurface", "%u, %u", face, level)) return hr;
    if (!surface) return D3DERR_INVALIDCALL;
    *surface = nullptr;
    // Cube faces are numbered 0 to 5, so anything past negative Z is out of range.
    if (face > D3DCUBEMAP_FACE_NEGATIVE_Z || level >= levels_) return D3DERR_INVALIDCALL;
    *surface = this->level(face, level);
    AddRef();
    return D3D_OK;
}

HRESULT CubeTexture::LockRect(D3DCUBEMAP_FACES face, UINT level, D3DLOCKED_RECT* lockedRect, const RECT* rect,
                              DWORD flags)
{
    if (HRESULT hr = enter("LockRect", "cube %u %u, 0x%X", face, level, flags)) return hr;
    return lockLevel(face, level, lockedRect, rect, flags);
}

HRESULT CubeTexture::UnlockRect(D3DCUBEMAP_FACES face, UINT level)
{
    if (HRESULT hr = enter("UnlockRect", "cube %u %u", face, level)) return hr;
    return unlockLevel(face, level);
}

HRESULT CubeTexture::AddDirtyRect(D3DCUBEMAP_FACES face, const RECT* dirtyRect)
{
    if (HRESULT hr = enter("AddDirtyRect", "cube %u", face)) return hr;
    // The face is checked, but dirtiness covers the whole cube.
    if (face > D3DCUBEMAP_FACE_NEGATIVE_Z) return D3DERR_INVALIDCALL;
    if (!validRect(dirtyRect, surfaces_[0]->width(), surfaces_[0]->height(), false)) return D3DERR_INVALIDCALL;
    dirty_ = true;
    return D3D_OK;
}

// Buffers.

template <class I, class D>
Buffer<I, D>::Buffer(Device* device, D3DRESOURCETYPE type, UINT length, DWORD usage, D3DFORMAT format, DWORD fvf,
                     D3DPOOL pool)
    : ResourceCore(device, type, pool, usage, false), Counted(device, 1, 0), memory_(length, 0), format_(format),
      fvf_(fvf)
{
}

// One template serves both buffer kinds, choosing the interface ID to accept from the resource
// type.
template <class I, class D>
HRESULT Buffer<I, D>::QueryInterface(REFIID riid, void** object)
{
    if (!object) return E_POINTER;
    const IID& own = type_ == D3DRTYPE_VERTEXBUFFER ? IID_IDirect3DVertexBuffer8 : IID_IDirect3DIndexBuffer8;
    if (riid == IID_IUnknown || riid == IID_IDirect3DResource8 || riid == own)
    {
        AddRef();
        *object = static_cast<I*>(this);
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

template <class I, class D>
ULONG Buffer<I, D>::AddRef()
{
    return addRef();
}

template <class I, class D>
ULONG Buffer<I, D>::Release()
{
    return release();
}

template <class I, class D>
DWORD Buffer<I, D>::SetPriority(DWORD priority)
{
    DWORD old = priority_;
    if (pool_ == D3DPOOL_MANAGED) priority_ = priority;
    return old;
}

template <class I, class D>
HRESULT Buffer<I, D>::Lock(UINT offset, UINT size, BYTE** data, DWORD flags)
{
    if (HRESULT hr = enter("Lock", "%s %u, %u, 0x%X", type_ == D3DRTYPE_VERTEXBUFFER ? "vertices" : "indices", offset,
                           size, flags))
        return hr;
    if (!data) return D3DERR_INVALIDCALL;
    *data = nullptr;
    // Unlike surfaces, buffers accept NOOVERWRITE and refuse NO_DIRTY_UPDATE.
    if (flags & ~(D3DLOCK_READONLY | D3DLOCK_NOSYSLOCK | D3DLOCK_NOOVERWRITE | D3DLOCK_DISCARD))
        return D3DERR_INVALIDCALL;
    // Only a dynamic buffer may be discarded.
    if ((flags & D3DLOCK_DISCARD) && !(usage_ & D3DUSAGE_DYNAMIC)) return D3DERR_INVALIDCALL;
    // A size of 0 locks from the offset to the end.
    if (offset > memory_.size() || (size != 0 && size > memory_.size() - offset)) return D3DERR_INVALIDCALL;
    // An offset at the very end is accepted only for an empty buffer. With 100 bytes, offset 60
    // and size 40 pass, size 41 fails, and the subtraction above runs only after offset <= size is
    // known.
    if (offset == memory_.size() && !memory_.empty()) return D3DERR_INVALIDCALL;
    // Buffer locks nest: each Lock needs its own Unlock, and the count never goes below zero.
    ++lockCount_;
    *data = memory_.data() + offset;
    return D3D_OK;
}

template <class I, class D>
HRESULT Buffer<I, D>::Unlock()
{
    if (HRESULT hr = enter("Unlock", "%s", type_ == D3DRTYPE_VERTEXBUFFER ? "vertices" : "indices")) return hr;
    if (lockCount_ == 0) return D3DERR_INVALIDCALL;
    --lockCount_;
    return D3D_OK;
}

template <class I, class D>
HRESULT Buffer<I, D>::GetDesc(D* desc)
{
    if (!desc) return D3DERR_INVALIDCALL;
    desc->Format = format_;
    desc->Type = type_;
    desc->Usage = usage_;
    desc->Pool = pool_;
    desc->Size = static_cast<UINT>(memory_.size());
    // Only vertex buffer descriptions have an FVF field, so the branch is decided at compile time.
    if constexpr (std::is_same_v<D, D3DVERTEXBUFFER_DESC>) desc->FVF = fvf_;
    return D3D_OK;
}

// Both buffer kinds are instantiated here, because the template's member definitions live only in
// this file.
template class Buffer<IDirect3DVertexBuffer8, D3DVERTEXBUFFER_DESC>;
template class Buffer<IDirect3DIndexBuffer8, D3DINDEXBUFFER_DESC>;

// Returns null for any base texture that is neither kind of texture made here.
TextureBase* textureOf(IDirect3DBaseTexture8* texture)
{
    if (auto* t = dynamic_cast<Texture*>(texture)) return t;
    if (auto* c = dynamic_cast<CubeTexture*>(texture)) return c;
    return nullptr;
}

// Returns null for a surface interface that is not one of this layer's surfaces.
Surface* surfaceOf(IDirect3DSurface8* surface)
{
    return dynamic_cast<Surface*>(surface);
}
} // namespace platform::d3d8::detail

namespace platform::d3d8
{
// Refuses a locked surface, so direct access and a lock are never in use at the same time.
bool surfaceMemory(IDirect3DSurface8* surface, SurfaceMemory& out)
{
    detail::Surface* s = detail::surfaceOf(surface);
    if (!s || s->locked()) return false;
    // The pointer is the surface's whole memory from its first byte, with the same pitch that a
    // lock would report.
    out = {s->bits(), s->pitch(), s->format(), s->width(), s->height()};
    return true;
}

void surfaceWritten(IDirect3DSurface8* surface)
{
    // Surfaces from elsewhere are ignored; for a standalone surface markWritten changes nothing,
    // since it has no texture to dirty.
    if (detail::Surface* s = detail::surfaceOf(surface)) s->markWritten();
}
} // namespace platform::d3d8
