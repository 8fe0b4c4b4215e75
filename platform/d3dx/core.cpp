// D3DX buffers, error names and vertex sizes.
#include "platform/d3d8/formats.h"
#include "platform/d3dx/d3dx8core.h"
#include "platform/d3dx/d3dx8mesh.h"

#include <atomic>
#include <cstdio>
#include <vector>

namespace
{
// Reference-counted buffer: created with one reference for the caller and freed by the Release
// that brings the count to zero.
class Buffer final : public ID3DXBuffer
{
public:
    explicit Buffer(DWORD size) : bytes_(size, 0) {}
    HRESULT QueryInterface(REFIID riid, void** object) override
    {
        if (!object) return E_POINTER;
        // A successful query adds a reference the caller must release. Any other interface nulls
        // *object and returns E_NOINTERFACE.
        if (riid == IID_IUnknown || riid == IID_ID3DXBuffer)
        {
            AddRef();
            *object = static_cast<ID3DXBuffer*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override
    {
        ULONG r = --refs_;
        // The count is returned from the local copy, since the object may already be deleted.
        if (r == 0) delete this;
        return r;
    }
    // A zero-size buffer reports a null pointer.
    void* GetBufferPointer() override { return bytes_.empty() ? nullptr : bytes_.data(); }
    DWORD GetBufferSize() override { return static_cast<DWORD>(bytes_.size()); }

private:
    // The private destructor means the object can only be freed through Release.
    ~Buffer() override = default;
    // The count is atomic so that AddRef and Release may run on several threads.
    std::atomic<ULONG> refs_{1};
    std::vector<BYTE> bytes_;
};

struct ErrorName
{
    HRESULT code;
    const char* name;
};
// D3DXGetErrorStringA searches this table from the start, so the first entry matching a code wins.
constexpr ErrorName errorNames[] = {
    {D3D_OK, "D3D_OK"},
    {S_FALSE, "S_FALSE"},
    {E_FAIL, "E_FAIL"},
    {E_INVALIDARG, "E_INVALIDARG"},
    {E_OUTOFMEMORY, "E_OUTOFMEMORY"},
    {E_NOTIMPL, "E_NOTIMPL"},
    {E_NOINTERFACE, "E_NOINTERFACE"},
    {E_POINTER, "E_POINTER"},
    {E_UNEXPECTED, "E_UNEXPECTED"},
    {D3DERR_WRONGTEXTUREFORMAT, "D3DERR_WRONGTEXTUREFORMAT"},
    {D3DERR_UNSUPPORTEDCOLOROPERATION, "D3DERR_UNSUPPORTEDCOLOROPERATION"},
    {D3DERR_UNSUPPORTEDCOLORARG, "D3DERR_UNSUPPORTEDCOLORARG"},
    {D3DERR_UNSUPPORTEDALPHAOPERATION, "D3DERR_UNSUPPORTEDALPHAOPERATION"},
    {D3DERR_UNSUPPORTEDALPHAARG, "D3DERR_UNSUPPORTEDALPHAARG"},
    {D3DERR_TOOMANYOPERATIONS, "D3DERR_TOOMANYOPERATIONS"},
    {D3DERR_CONFLICTINGTEXTUREFILTER, "D3DERR_CONFLICTINGTEXTUREFILTER"},
    {D3DERR_UNSUPPORTEDFACTORVALUE, "D3DERR_UNSUPPORTEDFACTORVALUE"},
    {D3DERR_CONFLICTINGRENDERSTATE, "D3DERR_CONFLICTINGRENDERSTATE"},
    {D3DERR_UNSUPPORTEDTEXTUREFILTER, "D3DERR_UNSUPPORTEDTEXTUREFILTER"},
    {D3DERR_CONFLICTINGTEXTUREPALETTE, "D3DERR_CONFLICTINGTEXTUREPALETTE"},
    {D3DERR_DRIVERINTERNALERROR, "D3DERR_DRIVERINTERNALERROR"},
    {D3DERR_NOTFOUND, "D3DERR_NOTFOUND"},
    {D3DERR_MOREDATA, "D3DERR_MOREDATA"},
    {D3DERR_DEVICELOST, "D3DERR_DEVICELOST"},
    {D3DERR_DEVICENOTRESET, "D3DERR_DEVICENOTRESET"},
    {D3DERR_NOTAVAILABLE, "D3DERR_NOTAVAILABLE"},
    {D3DERR_OUTOFVIDEOMEMORY, "D3DERR_OUTOFVIDEOMEMORY"},
    {D3DERR_INVALIDDEVICE, "D3DERR_INVALIDDEVICE"},
    {D3DERR_INVALIDCALL, "D3DERR_INVALIDCALL"},
    {D3DERR_DRIVERINVALIDCALL, "D3DERR_DRIVERINVALIDCALL"},
    {D3DXERR_CANNOTMODIFYINDEXBUFFER, "D3DXERR_CANNOTMODIFYINDEXBUFFER"},
    {D3DXERR_INVALIDMESH, "D3DXERR_INVALIDMESH"},
    {D3DXERR_CANNOTATTRSORT, "D3DXERR_CANNOTATTRSORT"},
    {D3DXERR_SKINNINGNOTSUPPORTED, "D3DXERR_SKINNINGNOTSUPPORTED"},
    {D3DXERR_TOOMANYINFLUENCES, "D3DXERR_TOOMANYINFLUENCES"},
    {D3DXERR_INVALIDDATA, "D3DXERR_INVALIDDATA"},
    {D3DXERR_LOADEDMESHASNODATA, "D3DXERR_LOADEDMESHASNODATA"},
};
} // namespace

HRESULT D3DXCreateBuffer(DWORD size, LPD3DXBUFFER* buffer)
{
    // The buffer starts zero-filled because bytes_ is built with size zero bytes.
    if (!buffer) return D3DERR_INVALIDCALL;
    *buffer = new Buffer(size);
    return D3D_OK;
}

HRESULT D3DXGetErrorStringA(HRESULT hr, LPSTR buffer, UINT length)
{
    // A zero length is refused because snprintf would then have no room for the terminating NUL.
    if (!buffer || length == 0) return D3DERR_INVALIDCALL;
    for (const ErrorName& e : errorNames)
    {
        if (e.code == hr)
        {
            // snprintf truncates to length - 1 characters and always terminates the text.
            std::snprintf(buffer, length, "%s", e.name);
            return D3D_OK;
        }
    }
    // Unlisted codes are printed in hexadecimal, and both paths return D3D_OK.
    std::snprintf(buffer, length, "Unknown error 0x%08X", static_cast<unsigned>(hr));
    return D3D_OK;
}

UINT D3DXGetFVFVertexSize(DWORD fvf)
{
    return platform::d3d8::fvfVertexSize(fvf);
}
