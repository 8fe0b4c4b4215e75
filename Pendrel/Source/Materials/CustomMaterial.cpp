// The editable material description and its stored record.
#include "Pendrel/Include/Materials/CustomMaterial.h"

#include "Pendrel/Include/Resourcer/ResourceManagerImpl.h"
#include "Pendrel/Include/Textures/Texture.h"
#include "common/include/Serializer/Serializer.h"

#include <string>

namespace Graphics
{
namespace
{
// Saving and loading both pass through the same stream operator, in x, y, z order.
void serializeColor(Brastel::Common::Serializer& s, Vector3& v)
{
    s << v.x << v.y << v.z;
}

void serializeTexture(Brastel::Common::Serializer& s, Texture*& texture)
{
    // Saving writes the texture's name, or an empty name for null. Loading reads a name and looks
    // it up; an empty name or no resourcer gives null.
    std::string name = (!s.isLoading() && texture) ? texture->GetName() : std::string();
    Brastel::Common::serializeString(s, name);
    if (!s.isLoading())
        return;
    texture = nullptr;
    if (!name.empty() && resourcer)
        texture = dynamic_cast<Texture*>(resourcer->getResource(resourceTexture, name));
}
} // namespace

void CustomMaterial::SetTexture(unsigned index, Texture* texture)
{
    // The list grows with nulls. Example: SetTexture(2, t) on an empty list gives [null, null, t].
    if (index >= textures_.size())
        textures_.resize(static_cast<size_t>(index) + 1, nullptr);
    textures_[index] = texture;
}

Texture* CustomMaterial::GetTexture(int index)
{
    // Negative or out-of-range indices give null rather than failing.
    if (index < 0 || static_cast<size_t>(index) >= textures_.size())
        return nullptr;
    return textures_[static_cast<size_t>(index)];
}

void CustomMaterial::Serialize(Brastel::Common::Serializer& serializer)
{
    serializeDescription(serializer);
}

void CustomMaterial::serializeDescription(Brastel::Common::Serializer& s)
{
    // This field order is the stored record format, shared by reading and writing. Changing it
    // makes existing records unreadable.
    serializeColor(s, ambient_);
    serializeColor(s, diffuse_);
    serializeColor(s, specular_);
    serializeColor(s, emissive_);
    s << opacity_ << specularPower_;
    s << twoSided_ << lighting_ << switch3_;
    for (Texture*& map : maps_) serializeTexture(s, map);
    // The count is written before the entries and read back before them.
    uint32_t count = static_cast<uint32_t>(textures_.size());
    s << count;
    if (!s.isLoading())
    {
        for (Texture*& texture : textures_) serializeTexture(s, texture);
        return;
    }
    // Grown as entries arrive, so that a damaged count ends with the data.
    textures_.clear();
    // Reading stops at the first failed transfer, and an entry that failed is not added.
    for (uint32_t i = 0; i < count && !s.transferFailed(); ++i)
    {
        Texture* texture = nullptr;
        serializeTexture(s, texture);
        if (!s.transferFailed())
            textures_.push_back(texture);
    }
}

void CustomMaterial::CopyFrom(const CustomMaterial* other)
{
    if (!other)
        return;
    // The getters are virtual and not const: a material answers with its own view.
    auto* from = const_cast<CustomMaterial*>(other);
    // Values go through the virtual setters, so subclass overrides run. For example,
    // DXDefMaterial's setters unload it.
    SetAmbient(*from->GetAmbient());
    SetDiffuse(*from->GetDiffuse());
    SetSpecular(*from->GetSpecular());
    SetEmissive(*from->GetEmissive());
    SetOpacity(from->GetOpacity());
    SetSpecularPower(from->GetSpecularPower());
    SetMap0(from->GetMap0());
    SetMap1(from->GetMap1());
    SetMap2(from->GetMap2());
    SetMap3(from->GetMap3());
    SetMap4(from->GetMap4());
    SetMap5(from->GetMap5());
    SetMap6(from->GetMap6());
    SetMap7(from->GetMap7());
    // The other material's entries are copied into the same slots. Slots past its size keep this
    // material's own textures.
    const std::vector<Texture*> textures = from->textures_;
    for (size_t i = 0; i < textures.size(); ++i) SetTexture(static_cast<unsigned>(i), textures[i]);
    SetTwoSided(from->IsTwoSided());
    SetLighting(from->IsLighting());
    SetSwitch3(from->GetSwitch3());
}
} // namespace Graphics
