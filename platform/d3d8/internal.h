// Classes behind the headless Direct3D 8 interfaces; only the layer's own sources include this.
#pragma once

#include "platform/d3d8/d3d8.h"
#include "platform/d3d8/d3d8test.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace platform::d3d8::detail
{
// Writes a journal entry and answers the injected fault for `name` (S_OK when there is none).
HRESULT enter(const char* name, const char* format, ...) __attribute__((format(printf, 2, 3)));
HRESULT enter(const char* name);
std::vector<Adapter> adapterTable();

class Device;

// What every resource shares: its device (null once the device is gone), pool, usage and type.
class ResourceCore
{
public:
    ResourceCore(Device* device, D3DRESOURCETYPE type, D3DPOOL pool, DWORD usage, bool implicit);
    virtual ~ResourceCore();
    ResourceCore(const ResourceCore&) = delete;
    ResourceCore& operator=(const ResourceCore&) = delete;

    Device* device() const { return device_; }
    void orphan() { device_ = nullptr; }
    D3DRESOURCETYPE type() const { return type_; }
    D3DPOOL pool() const { return pool_; }
    DWORD usage() const { return usage_; }
    bool implicit() const { return implicit_; }
    virtual uint64_t bytes() const = 0;
    virtual ULONG referenceCount() const = 0;

protected:
    HRESULT getDevice(IDirect3DDevice8** out);
    Device* device_;
    D3DRESOURCETYPE type_;
    D3DPOOL pool_;
    DWORD usage_;
    bool implicit_;
    DWORD priority_ = 0;
};

// Reference counts of what the device hands out. Every public reference (AddRef, Release) keeps
// the device alive, as the resources of Direct3D 8 do, so the device's own count tells whether
// anything else is still held. The device's own holds (bound textures, streams and indices, its
// render targets and swap chain) keep an object alive without counting: once every resource is
// released, the device reports its owner's reference alone, whatever is still bound.
class Counted
{
public:
    Counted(Device* device, ULONG references, ULONG holds);
    virtual ~Counted() = default;
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;
    ULONG addRef();
    // Deletes the object when neither references nor holds remain.
    ULONG release();
    virtual void hold();
    virtual void unhold();
    ULONG references() const { return refs_; }

private:
    Device* countedDevice_;
    std::atomic<ULONG> refs_;
    ULONG holds_;
};

// A surface: standalone (its own reference count) or a level of a texture (the texture's count).
class Surface final : public IDirect3DSurface8, public Counted
{
public:
    enum class Kind
    {
        Image,
        RenderTarget,
        DepthStencil,
        AutoDepthStencil,
        BackBuffer,
        Front,
        TextureLevel
    };
    Surface(Device* device, IUnknown* container, Kind kind, D3DFORMAT format, UINT width, UINT height, DWORD usage,
            D3DPOOL pool, bool lockable);

    HRESULT QueryInterface(REFIID riid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT GetDevice(IDirect3DDevice8** device) override;
    HRESULT GetContainer(REFIID riid, void** container) override;
    HRESULT GetDesc(D3DSURFACE_DESC* desc) override;
    HRESULT LockRect(D3DLOCKED_RECT* lockedRect, const RECT* rect, DWORD flags) override;
    HRESULT UnlockRect() override;

    // Lock without the journal (textures lock their levels through it).
    HRESULT lock(D3DLOCKED_RECT* lockedRect, const RECT* rect, DWORD flags);
    HRESULT unlock();

    Kind kind() const { return kind_; }
    D3DFORMAT format() const { return format_; }
    UINT width() const { return width_; }
    UINT height() const { return height_; }
    UINT pitch() const { return pitch_; }
    BYTE* bits() { return memory_.data(); }
    uint64_t bytes() const { return memory_.size(); }
    bool locked() const { return locked_; }
    DWORD usage() const { return usage_; }
    D3DPOOL pool() const { return pool_; }
    Device* device() const;
    void orphan() { device_ = nullptr; }
    // A level's holds are its texture's.
    void hold() override;
    void unhold() override;
    // For standalone surfaces, the registration with the device.
    ResourceCore* core() { return core_.get(); }
    // The texture whose level this is (null for a standalone surface).
    void setTexture(class TextureBase* texture, Counted* owner)
    {
        texture_ = texture;
        owner_ = owner;
    }
    // A write through other means than a lock (the utility library's loaders).
    void markWritten();

    ~Surface() override;

private:
    Device* device_;
    IUnknown* container_;
    Kind kind_;
    D3DFORMAT format_;
    UINT width_, height_, pitch_;
    DWORD usage_;
    D3DPOOL pool_;
    bool lockable_;
    bool locked_ = false;
    std::vector<BYTE> memory_;
    std::unique_ptr<ResourceCore> core_;
    class TextureBase* texture_ = nullptr;
    Counted* owner_ = nullptr;
};

// Mip chains of a 2D texture (one face) or a cube texture (six faces).
class TextureBase
{
public:
    TextureBase(Device* device, IUnknown* self, Counted* owner, UINT faces, UINT width, UINT height, UINT levels,
                DWORD usage, D3DFORMAT format, D3DPOOL pool);
    virtual ~TextureBase() = default;
    UINT levelCount() const { return levels_; }
    UINT faceCount() const { return faces_; }
    Surface* level(UINT face, UINT level) { return surfaces_[face * levels_ + level].get(); }
    D3DFORMAT format() const { return format_; }
    bool anyLevelLocked() const;
    bool dirty() const { return dirty_; }
    void setDirty(bool d) { dirty_ = d; }
    uint64_t totalBytes() const;
    void orphanLevels();

protected:
    HRESULT levelDesc(UINT level, D3DSURFACE_DESC* desc);
    HRESULT lockLevel(UINT face, UINT level, D3DLOCKED_RECT* lockedRect, const RECT* rect, DWORD flags);
    HRESULT unlockLevel(UINT face, UINT level);

    UINT faces_, levels_;
    D3DFORMAT format_;
    DWORD lod_ = 0;
    bool dirty_ = true;
    std::vector<std::unique_ptr<Surface>> surfaces_;
};

class Texture final : public IDirect3DTexture8, public ResourceCore, public Counted, public TextureBase
{
public:
    Texture(Device* device, UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool);
    HRESULT QueryInterface(REFIID riid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT GetDevice(IDirect3DDevice8** device) override { return getDevice(device); }
    DWORD SetPriority(DWORD priority) override;
    DWORD GetPriority() override { return priority_; }
    void PreLoad() override {}
    D3DRESOURCETYPE GetType() override { return D3DRTYPE_TEXTURE; }
    DWORD SetLOD(DWORD lod) override;
    DWORD GetLOD() override { return lod_; }
    DWORD GetLevelCount() override { return levels_; }
    HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) override;
    HRESULT GetSurfaceLevel(UINT level, IDirect3DSurface8** surface) override;
    HRESULT LockRect(UINT level, D3DLOCKED_RECT* lockedRect, const RECT* rect, DWORD flags) override;
    HRESULT UnlockRect(UINT level) override;
    HRESULT AddDirtyRect(const RECT* dirtyRect) override;
    uint64_t bytes() const override { return totalBytes(); }
    ULONG referenceCount() const override { return references(); }
};

class CubeTexture final : public IDirect3DCubeTexture8, public ResourceCore, public Counted, public TextureBase
{
public:
    CubeTexture(Device* device, UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool);
    HRESULT QueryInterface(REFIID riid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT GetDevice(IDirect3DDevice8** device) override { return getDevice(device); }
    DWORD SetPriority(DWORD priority) override;
    DWORD GetPriority() override { return priority_; }
    void PreLoad() override {}
    D3DRESOURCETYPE GetType() override { return D3DRTYPE_CUBETEXTURE; }
    DWORD SetLOD(DWORD lod) override;
    DWORD GetLOD() override { return lod_; }
    DWORD GetLevelCount() override { return levels_; }
    HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) override;
    HRESULT GetCubeMapSurface(D3DCUBEMAP_FACES face, UINT level, IDirect3DSurface8** surface) override;
    HRESULT LockRect(D3DCUBEMAP_FACES face, UINT level, D3DLOCKED_RECT* lockedRect, const RECT* rect,
                     DWORD flags) override;
    HRESULT UnlockRect(D3DCUBEMAP_FACES face, UINT level) override;
    HRESULT AddDirtyRect(D3DCUBEMAP_FACES face, const RECT* dirtyRect) override;
    uint64_t bytes() const override { return totalBytes(); }
    ULONG referenceCount() const override { return references(); }
};

// Vertex and index buffers share one implementation.
template <class Interface, class Desc>
class Buffer final : public Interface, public ResourceCore, public Counted
{
public:
    Buffer(Device* device, D3DRESOURCETYPE type, UINT length, DWORD usage, D3DFORMAT format, DWORD fvf, D3DPOOL pool);
    HRESULT QueryInterface(REFIID riid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT GetDevice(IDirect3DDevice8** device) override { return getDevice(device); }
    DWORD SetPriority(DWORD priority) override;
    DWORD GetPriority() override { return priority_; }
    void PreLoad() override {}
    D3DRESOURCETYPE GetType() override { return type_; }
    HRESULT Lock(UINT offset, UINT size, BYTE** data, DWORD flags) override;
    HRESULT Unlock() override;
    HRESULT GetDesc(Desc* desc) override;
    uint64_t bytes() const override { return memory_.size(); }
    ULONG referenceCount() const override { return references(); }

    const BYTE* data() const { return memory_.data(); }
    D3DFORMAT format() const { return format_; }
    UINT lockCount() const { return lockCount_; }

private:
    std::vector<BYTE> memory_;
    D3DFORMAT format_;
    DWORD fvf_;
    UINT lockCount_ = 0;
};
using VertexBuffer = Buffer<IDirect3DVertexBuffer8, D3DVERTEXBUFFER_DESC>;
using IndexBuffer = Buffer<IDirect3DIndexBuffer8, D3DINDEXBUFFER_DESC>;

// The implementation object behind a texture interface pointer, null for a foreign object.
TextureBase* textureOf(IDirect3DBaseTexture8* texture);
Surface* surfaceOf(IDirect3DSurface8* surface);
} // namespace platform::d3d8::detail
