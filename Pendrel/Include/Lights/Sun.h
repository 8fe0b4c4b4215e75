// Graphics::Sun: the scene's directional sun light whose colours follow its height, with a small
// astronomy and sky model.
#pragma once

#include "Pendrel/Include/Lights/DXLight.h"
#include "common/include/ConfigParser.h"

#include <map>
#include <string>
#include <vector>

namespace Graphics
{
// A colour keyed by the sun's height, interpolated linearly between keys and held beyond the
// first and last; black without keys.
class SunColorTrack
{
public:
    // Replaces a key at the same height.
    void AddKey(float time, const Vector3& color) { keys_[time] = color; }
    Vector3 GetValue(float time) const;
    int GetKeyCount() const { return static_cast<int>(keys_.size()); }
    void ClearKeys() { keys_.clear(); }

private:
    std::map<float, Vector3> keys_;
};

// Arguments: 0 scales the diffuse and 1 the specular colour (both 1 at first); ReadArguments
// reads 0 to 3 as time of day (seconds), day of year, latitude and longitude (degrees), and
// 2 and 3 start at 0. The Light setters do nothing: the colours come from the tracks.
class Sun : public DXLight
{
public:
    static constexpr const char* colorFile = ".\\Vudur\\Effects\\Sun\\SunLightColor.txt";

    // Reads the colour tracks from colorFile; directional, kind 1.
    Sun();

    const std::string& GetClassName() const override;
    float GetRange() const override { return 1e10f; }
    // The light's transform, then the colours of the new height.
    void SetTransform(const Matrix4& transform) override;

    void SetType(int) override {}
    void SetAmbient(const Vector3&) override {}
    void SetDiffuse(const Vector3&) override {}
    void SetSpecular(const Vector3&) override {}
    void SetCone(float, float) override {}
    void SetAttenuation(float, float, float, float) override {}

    // Clears both tracks, then fills them from the items "Ambient" and "Diffuse" of the file; a
    // file that does not parse is reported and leaves them empty.
    void ReadColorData(const std::string& fileName);
    // The children "key" of the item with exactly four numbers: height, red, green, blue.
    static void ReadColorTrack(SunColorTrack& track, const ConfigParser::iterator& item);
    void UpdateColors();
    // The tracks at the sun's height: minus Y of the transform's first row.
    Vector3 GetDiffuseColor() const;
    Vector3 GetAmbientColor() const;
    SunColorTrack& GetAmbientTrack() { return ambient_; }
    SunColorTrack& GetDiffuseTrack() { return diffuse_; }

    void ReadArguments();
    void GetDeclination(float& declination, float& yearAngle) const;
    // Converts the stored time of day to radians in place (a second call converts it again).
    float GetTimeAngle();
    // The unit direction towards the sun (y up) for a time angle, declination and year angle.
    Vector3 GetDirection(float timeAngle, float declination, float yearAngle) const;

    float GetLatitude() const { return latitude_; }
    float GetLongitude() const { return longitude_; }
    float GetTimeOfDay() const { return timeOfDay_; }
    int GetDayOfYear() const { return dayOfYear_; }

private:
    float height() const { return -transform_.rot[0].y; }

    float latitude_ = 0;
    float longitude_ = 0;
    float timeOfDay_ = 0;
    int32_t dayOfYear_ = 0;
    SunColorTrack ambient_;
    SunColorTrack diffuse_;
};

// Creator of the kind "Sun": the new sun becomes the renderer's sun.
Resource* createSun(int type, const std::string& name);

// The item's values as floats; false when it has none or at the first that is not a number (the
// values before it stay).
bool readFloatList(const ConfigParser::iterator& item, std::vector<float>& values);

// The Perez sky distribution, and its variant with the exponentials cut to five decimals.
float perezExp(float a, float b, float c, float d, float e, float f, float gamma);
float perezQuantised(float a, float b, float c, float d, float e, float f, float gamma);
// The clear-sky colour (turbidity 2) in a view direction for a sun direction at an altitude;
// each channel at most 1. Also stored in `color`.
Vector3 skyColor(Vector3& color, const Vector3& view, const Vector3& sun, float altitude);
} // namespace Graphics
