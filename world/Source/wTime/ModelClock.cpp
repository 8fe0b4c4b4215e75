// The model clock.
#include "world/Source/wTime/ModelClock.h"

#include "world/Source/wTime/wTime.h"
#include "world/Source/wTime/wTimeState.h"

#include <algorithm>
#include <cmath>

ModelClock* ModelClock::globalClock = nullptr;

namespace
{
double now()
{
    return wTimeDetail::realNow();
}

// The clock keeps to the times the scheduler takes, so that a step can always follow it there.
bool isTime(double t)
{
    return wTime::RoundedTime(t).has_value();
}
} // namespace

ModelClock::ModelClock()
{
    Init(0.0, true);
}

void ModelClock::Init(double modelStart, bool startPaused)
{
    Reset(now(), modelStart, startPaused);
}

void ModelClock::Reset(double realNow, double modelStart, bool startPaused)
{
    // a start the scheduler could not follow keeps the clock's time
    if (isTime(modelStart)) modelTime = modelStart;
    startModelTime = previousModelTime = modelTime;
    pauseSpan = 0.0;
    acceleration = 1.0;
    // a rewind right after the reset divides by it
    previousAcceleration = 1.0;
    realStart = realReference = realPauseTime = realResumeTime = realNow;
    paused = startPaused;
    stopped = false;
    // a step the clock cannot add even once would take the model time past every time the
    // scheduler takes, then to infinity and NaN: the real clock stays in charge
    const double step = wTime::GetConstTimeStep();
    constantStep = step > 0 && isTime(modelTime + step) ? step : 0.0;
}

void ModelClock::Pause()
{
    if (paused) return;
    realPauseTime = now();
    pauseSpan = realPauseTime - realReference;
    const double schedulerTime = wTime::getModelTime();
    if (schedulerTime <= wTime::getStepTarget())
    {
        wTime::setStepTarget(schedulerTime);
        if (globalClock) globalClock->Rewind(schedulerTime);
    }
    paused = true;
}

void ModelClock::Resume()
{
    if (!paused) return;
    realResumeTime = now();
    realReference = realResumeTime - pauseSpan;
    paused = false;
}

void ModelClock::Advance(double dt)
{
    previousAcceleration = acceleration;
    previousModelTime = modelTime;
    if (isTime(modelTime + acceleration * dt)) modelTime += acceleration * dt;
    realReference = now();
    pauseSpan = 0.0;
}

void ModelClock::Update()
{
    if (paused)
    {
        stopped = false;
        return;
    }
    if (stopped)
    {
        Pause();
        stopped = false;
        return;
    }
    previousAcceleration = acceleration;
    double r = constantStep > 0 ? realReference + constantStep : now();
    previousModelTime = modelTime;
    const double next = modelTime + (r - realReference) * acceleration;
    // An update past the last time the scheduler takes does not move the clock, nor its real
    // reference (which a constant step would otherwise take to infinity).
    if (!isTime(next)) return;
    modelTime = next;
    wTime::StopTimeQueue& stops = wTime::GetStopTimes();
    // A stop time the clock had passed before this update is dropped: stopping there would take
    // the model time back behind the scheduler's.
    while (!stops.empty() && stops.top() < previousModelTime) stops.pop();
    if (!stops.empty() && modelTime >= stops.top())
    {
        const double s = stops.top();
        modelTime = s;
        r = (s - previousModelTime) / acceleration + realReference;
        stopped = true;
        stops.pop();
    }
    realReference = r;
}

void ModelClock::Rewind(double t)
{
    if (paused) return;
    // NaN lies between nothing
    if (!(t >= previousModelTime && t <= modelTime)) return;
    const double d = (modelTime - t) / previousAcceleration;
    modelTime = t;
    realReference -= d;
}

double ModelClock::GetRealElapsed() const
{
    return paused ? 0.0 : now() - realReference;
}

void ModelClock::SpeedUp()
{
    if (acceleration >= 100)
        acceleration += 100;
    else if (acceleration >= 20)
        acceleration += 10;
    else if (acceleration >= 1)
        acceleration += 1;
    else
        acceleration *= 2;
}

void ModelClock::SlowDown()
{
    if (acceleration > 100)
        acceleration -= 100;
    else if (acceleration > 20)
        acceleration -= 10;
    else if (acceleration > 1)
        acceleration -= 1;
    else
        acceleration = std::max(acceleration * 0.5, 0.015625);
}

void ModelClock::SetAcceleration(double a)
{
    // NaN counts as too small; an endless one is refused
    if (a == HUGE_VAL) return;
    acceleration = a >= 0.01 ? a : 0.01;
}
