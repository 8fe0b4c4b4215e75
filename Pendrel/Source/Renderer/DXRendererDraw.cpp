// Drawing render items: the light set-up of their effect lists, the world transform and each
// item's material; batches of a batched material.
#include "Pendrel/Include/Renderer/DXRenderer.h"
#include "Pendrel/Include/Geometry/Geometry.h"
#include "Pendrel/Include/Lights/DXProjLightMgr.h"
#include "Pendrel/Include/Materials/DXMaterial.h"
#include "Pendrel/Include/Renderer/RenderItem.h"
#include "Pendrel/Include/Renderer/VolumeEffect.h"

namespace Graphics
{
// Resets fog, user clip planes, fixed-function lights and the projected-light manager, then
// applies each non-null effect in list order. An effect that is a DXVolumeEffect with a projected
// kind above zero is also passed to the manager, but only when the material accepts projected
// lights. The list pointer and the flag are cached, so DrawItems can skip this set-up while both
// repeat.
void DXRenderer::applyEffects(const EffectList* effects, bool accepts)
{
    SetRenderState(D3DRS_FOGENABLE, FALSE);
    ResetClipPlanes();
    if (lightCount_ > 0) DisableLights();
    if (projLights_) projLights_->ClearLights();
    projectedCollected_ = false;
    if (effects)
        for (int i = 0; i < effects->size(); ++i)
        {
            VolumeEffect* effect = effects->at(i);
            if (!effect) continue;
            effect->Touch();
            auto* dx = dynamic_cast<DXVolumeEffect*>(effect);
            if (accepts && projLights_ && dx && dx->GetProjectedKind() > 0)
            {
                projLights_->AddLight(dx);
                projectedCollected_ = true;
            }
            effect->Apply(0);
        }
    // With no projected light collected, the manager is not asked and light shaders count as
    // usable; otherwise its PrepareShaders result decides.
    useLightShaders_ = projectedCollected_ ? projLights_->PrepareShaders() : true;
    effectList_ = effects;
    acceptsProjected_ = accepts;
}

// Takes the effect list and projected-light acceptance from the first item only, so the caller
// must group items that share effects. A material that is not a DXMaterial counts as accepting
// projected lights.
void DXRenderer::DrawItems(RenderItem* const* items, int count)
{
    if (!items || count <= 0) return;
    const RenderItem* first = items[0];
    const EffectList* effects = first ? first->effects : nullptr;
    Material* firstMaterial = first ? first->material : nullptr;
    auto* dxMaterial = dynamic_cast<DXMaterial*>(firstMaterial);
    const bool accepts = dxMaterial ? dxMaterial->AcceptsProjectedLights() : true;
    // Effects are compared by pointer. Two draws with the same list but a first material that
    // accepts (true) and then refuses (false) still re-run applyEffects.
    if (effects != effectList_ || accepts != acceptsProjected_) applyEffects(effects, accepts);

    ForgetTextures();
    for (int i = 0; i < count; ++i)
    {
        RenderItem* item = items[i];
        if (!item) continue;
        // worldTransform_ caches the last matrix pointer sent; a null world pointer sends the
        // identity matrix, and equal pointers skip the device call.
        if (item->world != worldTransform_)
        {
            const Matrix4& world = item->world ? *item->world : identity_;
            if (device_) device_->SetTransform(D3DTS_WORLD, reinterpret_cast<const D3DMATRIX*>(world.data()));
            worldTransform_ = item->world;
        }
        Material* material = item->material;
        if (material) material->Touch();
        if (item->geometry) item->geometry->Touch();
        // Material and geometry are touched before this test, so an item without a material is
        // still touched but not drawn.
        if (!material) continue;
        material->Render(*item);
        lastMaterial_ = material;
    }

    if (projectedCollected_ && projLights_)
    {
        projLights_->RenderLightPasses(items, count, useLightShaders_);
        // Light passes run after all items. The world cache is set to 1, which matches no real
        // matrix pointer, so the next item always re-sends its transform.
        worldTransform_ = reinterpret_cast<const void*>(1);
        lastMaterial_ = nullptr;
    }
}

// A batch with no material does nothing; otherwise the material draws the whole batch and the
// cached material is cleared.
void DXRenderer::DrawBatch(const RenderBatch& batch)
{
    if (!batch.material) return;
    batch.material->Touch();
    batch.material->DrawBatch();
    lastMaterial_ = nullptr;
}
} // namespace Graphics
