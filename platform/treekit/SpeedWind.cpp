/*
 * Advance records the latest target strength, unit direction and time. Settle then moves the
 * reached strength toward that target by the share of a half-second ease that has passed since the
 * previous Settle. Both share `time_` and `settledTime_`, so Settle makes progress only after an
 * Advance has moved time forward.
 */
#include "platform/treekit/SpeedWind.h"

#include <algorithm>
#include <cmath>

namespace platform
{
namespace
{
constexpr float easeSeconds = 0.5f;
}

CSpeedWind::CSpeedWind() = default;

CSpeedWind::~CSpeedWind() = default;

void CSpeedWind::Advance(float time, float strength, float directionX, float directionY, float directionZ)
{
    if (!std::isfinite(time) || !std::isfinite(strength) || !std::isfinite(directionX) ||
        !std::isfinite(directionY) || !std::isfinite(directionZ))
        return;
    // An earlier time is dropped; an equal one is accepted.
    if (advances_ > 0 && time < time_) return;
    // The first advance starts the settle clock at its own time, so the first Settle does not
    // count the time since zero.
    if (advances_ == 0) settledTime_ = time;
    time_ = time;
    target_ = std::clamp(strength, 0.0f, 1.0f);
    const float length = std::sqrt(directionX * directionX + directionY * directionY + directionZ * directionZ);
    if (length > 0.0f && std::isfinite(length))
    {
        direction_[0] = directionX / length;
        direction_[1] = directionY / length;
        direction_[2] = directionZ / length;
    }
    ++advances_;
}

void CSpeedWind::Settle()
{
    const float elapsed = time_ - settledTime_;
    settledTime_ = time_;
    // For example, 0.25 s elapsed gives share 0.5, taking strength 0 halfway to target 1. Half a
    // second or more reaches the target.
    const float share = std::min(1.0f, elapsed / easeSeconds);
    strength_ += (target_ - strength_) * share;
}
} // namespace platform
