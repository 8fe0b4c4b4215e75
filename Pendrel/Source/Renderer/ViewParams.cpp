// The view description, the renderer's view and projection, and the clip volume of a view.
#include "Pendrel/Include/Renderer/DXRenderer.h"

#include "math/ClipVolume.h"
#include "platform/d3dx/d3dx8math.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

namespace Graphics
{
// Set by SetViewParams to D3DCULL_CW or D3DCULL_CCW from the handedness of the view frame; it
// holds 1 until the first call.
int globalCullMode = 1;

// The viewport bounds start at zero and FLT_MAX in x and y, which SetViewParams clamps to the
// target size. A default view therefore covers the whole target at depth 0 to 1.
ViewParams::ViewParams(int ortho)
    : orthographic(ortho), fovH(1.0f), fovV(1.0f), nearDistance(1.0f), farDistance(1000.0f), reserved(0, 0, 0),
      viewport(Vector3(0, 0, 0), Vector3(FLT_MAX, FLT_MAX, 1.0f)), useViewport(true)
{
}

ClipVolume* ViewParams::GetClipVolume() const
{
    if (!orthographic)
    {
        // The camera volume gets half the horizontal angle and the ratio of the two angles: fovH
        // 1.2 and fovV 0.9 give 0.6 and about 1.33.
        auto* volume = new ClipVolumeCamera(frame, farDistance, fovH / 2, fovH / fovV);
        volume->update(0, 0, 0, 0, 0);
        return volume;
    }
    auto* volume =
        new ClipVolumeBox(orthoBox.min.x, orthoBox.min.y, orthoBox.min.z, orthoBox.max.x, orthoBox.max.y, orthoBox.max.z);
    volume->update(0, 0, 0, 0, 0);
    Matrix4 m = frame;
    // Rows 0 and 2, which SetViewParams reads as forward and right, change places before the box
    // corners are transformed.
    std::swap(m.rot.rows[0], m.rot.rows[2]);
    Vector3 lo(FLT_MAX, FLT_MAX, FLT_MAX), hi(-FLT_MAX, -FLT_MAX, -FLT_MAX);
    for (int corner = 0; corner < 8; ++corner)
    {
        // Bit 0 of the corner index picks x, bit 1 picks y and bit 2 picks z: corner 5 (binary
        // 101) is max.x, min.y, max.z.
        Vector3 p((corner & 1) ? orthoBox.max.x : orthoBox.min.x, (corner & 2) ? orthoBox.max.y : orthoBox.min.y,
                  (corner & 4) ? orthoBox.max.z : orthoBox.min.z);
        m.transformPointInPlace(p);
        lo = Vector3(std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z));
        hi = Vector3(std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z));
    }
    *volume = ClipVolumeBox(lo.x, lo.y, lo.z, hi.x, hi.y, hi.z);
    return volume;
}

void DXRenderer::SetViewParams(const ViewParams& params)
{
    view_ = params;
    const Vector3& forward = view_.frame.rot.rows[0].v;
    const Vector3& up = view_.frame.rot.rows[1].v;
    const Vector3& right = view_.frame.rot.rows[2].v;
    const Vector3& position = view_.frame.translation;
    // The sign of forward cross up dot right tells whether the frame is right- or left-handed, and
    // so which winding is culled.
    globalCullMode = forward.cross(up).dot(right) > 0 ? D3DCULL_CW : D3DCULL_CCW;

    // The frame axes become columns and the translation becomes their negated dot products with
    // the position. For an orthonormal frame, the camera position then maps to the origin, and
    // right, up and forward map to x, y and z.
    viewMatrix_ = Matrix4(Vector3(right.x, up.x, forward.x), Vector3(right.y, up.y, forward.y),
                          Vector3(right.z, up.z, forward.z),
                          Vector3(-position.dot(right), -position.dot(up), -position.dot(forward)));

    D3DXMATRIX projection;
    if (!view_.orthographic)
    {
        // D3DX takes the vertical angle and the aspect ratio, here fovH over fovV.
        D3DXMatrixPerspectiveFovLH(&projection, view_.fovV, view_.fovH / view_.fovV, view_.nearDistance,
                                   view_.farDistance);
        // Only the perspective branch sets the depth test; an orthographic view keeps whatever was
        // set before.
        SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
    }
    else
        D3DXMatrixOrthoOffCenterLH(&projection, view_.orthoBox.min.x, view_.orthoBox.max.x, view_.orthoBox.min.y,
                                   view_.orthoBox.max.y, view_.orthoBox.min.z, view_.orthoBox.max.z);
    static_assert(sizeof(projection) == sizeof(Matrix4));
    std::memcpy(static_cast<void*>(&projection_), &projection, sizeof projection_);

    D3DVIEWPORT8 viewport{0, 0, targetWidth_, targetHeight_, 0.0f, 1.0f};
    if (view_.useViewport)
    {
        Box3& box = view_.viewport;
        const float w = static_cast<float>(targetWidth_), h = static_cast<float>(targetHeight_);
        // A NaN bound stands for the target's edge; every bound lands inside the target so that the
        // conversions below are defined.
        auto inside = [](float v, float hi, float ifNaN) { return std::isnan(v) ? ifNaN : std::clamp(v, 0.0f, hi); };
        // With an 800 by 600 target, a default max of FLT_MAX becomes 800 and 600, and a NaN min
        // becomes 0. The clamped box is written back into view_.
        box.min = Vector3(inside(box.min.x, w, 0.0f), inside(box.min.y, h, 0.0f), inside(box.min.z, 1.0f, 0.0f));
        box.max = Vector3(inside(box.max.x, w, w), inside(box.max.y, h, h), inside(box.max.z, 1.0f, 1.0f));
        viewport.X = static_cast<DWORD>(box.min.x);
        viewport.Y = static_cast<DWORD>(box.min.y);
        // A min above the max gives a width of zero rather than a negative value cast to DWORD.
        viewport.Width = static_cast<DWORD>(std::max(box.max.x - box.min.x, 0.0f));
        viewport.Height = static_cast<DWORD>(std::max(box.max.y - box.min.y, 0.0f));
        viewport.MinZ = box.min.z;
        viewport.MaxZ = box.max.z;
    }
    if (device_)
    {
        device_->SetViewport(&viewport);
        device_->SetTransform(D3DTS_WORLD, reinterpret_cast<const D3DMATRIX*>(identity_.data()));
        device_->SetTransform(D3DTS_VIEW, reinterpret_cast<const D3DMATRIX*>(viewMatrix_.data()));
        device_->SetTransform(D3DTS_PROJECTION, reinterpret_cast<const D3DMATRIX*>(projection_.data()));
    }
    // WORLD is the identity now, whatever the next item's remembered matrix says.
    ForgetWorldTransform();
    // Callbacks get the caller's params, not the clamped copy kept in view_.
    raise(eventSetViewParams, [&](RendererCallback* c) { c->OnSetViewParams(params); });
}
} // namespace Graphics
