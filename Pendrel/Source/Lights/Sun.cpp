// The sun light: colour tracks read from the sun colour file and applied at the sun's height.
#include "Pendrel/Include/Lights/Sun.h"

#include "Pendrel/Include/Renderer/DXRenderer.h"
#include "common/include/dprintf.h"

#include <algorithm>
#include <cmath>

namespace Graphics
{
// Linear interpolation between the keys on either side of time. Before the first key the first
// value is held, and from the last key onward the last value is held. An empty track gives a
// default Vector3. Example: keys 0 → (0, 0, 0) and 10 → (1, 1, 1) at time 2.5 give x = 0.25, so
// the result is (0.25, 0.25, 0.25).
Vector3 SunColorTrack::GetValue(float time) const
{
    if (keys_.empty()) return Vector3();
    auto next = keys_.upper_bound(time);
    if (next == keys_.begin()) return next->second;
    auto prev = std::prev(next);
    if (next == keys_.end()) return prev->second;
    const float x = (time - prev->first) / (next->first - prev->first);
    return prev->second * (1.0f - x) + next->second * x;
}

// resize fills the four arguments with zero. UpdateColors uses the first two as the diffuse and
// specular scales, so they start at 1.
Sun::Sun()
{
    ReadColorData(colorFile);
    DXLight::SetType(1);
    arguments_.resize(4);
    arguments_.at(0) = 1.0f;
    arguments_.at(1) = 1.0f;
}

const std::string& Sun::GetClassName() const
{
    static const std::string name = "Sun";
    return name;
}

// The base class stores the transform first, and then the colours are re-evaluated at height().
void Sun::SetTransform(const Matrix4& transform)
{
    DXLight::SetTransform(transform);
    UpdateColors();
}

// Returns true only for a non-empty list whose elements all read as numbers. A parser error is
// caught and also gives false.
bool readFloatList(const ConfigParser::iterator& item, std::vector<float>& values)
{
    values.clear();
    try
    {
        if (item.isEnd() || item.getType() != ConfigParser::iterator::List) return false;
        bool any = false;
        for (ConfigParser::iterator v = item.begin(); !v.isEnd(); ++v)
        {
            double value = 0;
            if (!v.get(value)) return false;
            values.push_back(static_cast<float>(value));
            any = true;
        }
        return any;
    }
    catch (const ConfigParser::Error&)
    {
        return false;
    }
}

// Each key must hold exactly four finite numbers: a height, then red, green and blue. For example,
// "key (0.5, 1, 0.9, 0.8)" sets colour (1, 0.9, 0.8) at height 0.5. Children with other names are
// skipped.
void Sun::ReadColorTrack(SunColorTrack& track, const ConfigParser::iterator& item)
{
    if (item.isEnd() || item.getType() != ConfigParser::iterator::Block) return;
    std::vector<float> values;
    for (ConfigParser::iterator child = item.begin(); !child.isEnd(); ++child)
    {
        if (child.name() != "key") continue;
        readFloatList(child, values);
        // A number beyond float range would give an infinite height or colour and NaN between keys.
        if (values.size() == 4 && std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); }))
            track.AddKey(values[0], Vector3(values[1], values[2], values[3]));
    }
}

// Both tracks are cleared before parsing. A parse failure therefore leaves both tracks empty, and
// a missing section leaves its track empty, so those colours evaluate to zero.
void Sun::ReadColorData(const std::string& fileName)
{
    ambient_.ClearKeys();
    diffuse_.ClearKeys();
    ConfigParser parser;
    if (!parser.parse(fileName))
    {
        dprintf("Sun::ReadColorData(\"%s\") - failed to parse file", fileName.c_str());
        return;
    }
    if (ConfigParser::iterator item = parser.find("Ambient"); !item.isEnd()) ReadColorTrack(ambient_, item);
    if (ConfigParser::iterator item = parser.find("Diffuse"); !item.isEnd()) ReadColorTrack(diffuse_, item);
}

// The diffuse and specular colours share the diffuse track and are scaled by arguments 0 and 1.
// The ambient colour is not scaled.
void Sun::UpdateColors()
{
    const Vector3 c = GetDiffuseColor();
    DXLight::SetDiffuse(c * arguments_.at(0));
    DXLight::SetSpecular(c * arguments_.at(1));
    DXLight::SetAmbient(GetAmbientColor());
}

Vector3 Sun::GetDiffuseColor() const { return diffuse_.GetValue(height()); }
Vector3 Sun::GetAmbientColor() const { return ambient_.GetValue(height()); }

Resource* createSun(int, const std::string&)
{
    auto* sun = new Sun;
    // The sun is handed to the renderer only when a global renderer exists.
    if (DXRenderer* r = globalRendererRef ? *globalRendererRef : nullptr) r->SetSun(sun);
    return sun;
}
} // namespace Graphics
