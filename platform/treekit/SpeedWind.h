// The tree kit's wind: a gust state that tree models advance with time.
#pragma once

namespace platform
{
// Holds the wind a tree sways in: the strength asked for, the strength reached (it eases toward
// the asked one over half a second), a unit direction and the time of the last advance. Reads no
// file. Not thread-safe; one object per tree model.
class CSpeedWind
{
public:
    CSpeedWind();
    ~CSpeedWind();
    CSpeedWind(const CSpeedWind&) = default;
    CSpeedWind& operator=(const CSpeedWind&) = default;

    // Moves the wind to `time` (seconds) with the strength (clamped to [0, 1]) and the direction
    // given. A non-finite value, or a time before the last one, leaves the wind as it was; a zero
    // direction keeps the previous direction.
    void Advance(float time, float strength, float directionX, float directionY, float directionZ);
    // Folds the time since the previous settle into the reached strength.
    void Settle();

    float GetTime() const { return time_; }
    float GetTargetStrength() const { return target_; }
    float GetStrength() const { return strength_; }
    const float* GetDirection() const { return direction_; }
    // How many advances were taken.
    int GetAdvanceCount() const { return advances_; }

private:
    float time_ = 0.0f;
    float settledTime_ = 0.0f;
    float target_ = 0.0f;
    float strength_ = 0.0f;
    float direction_[3] = {1.0f, 0.0f, 0.0f};
    int advances_ = 0;
};
} // namespace platform
