// The model clock: model time from the real clock at an acceleration, with pauses, a constant
// real step and the stop times of the timer's script.
#pragma once

// Reads the real time through hightimer::globalRealTimer (0 while none is set). One thread.
class ModelClock
{
public:
    // Paused at model time 0.
    ModelClock();

    void Init(double modelStart, bool paused);
    // Acceleration 1, no pause span; the constant step is the script's "ConstTimeStep".
    void Reset(double realNow, double modelStart, bool paused);
    // Pulls the scheduler's step target back to its model time and rewinds the global clock to it
    // when the scheduler has not passed the target.
    void Pause();
    void Resume();
    void Advance(double dt);
    // Advances by the real time passed (or the constant step); stops at the next stop time and
    // pauses at the update after. It does not move past the last time the scheduler takes.
    void Update();
    // Moves the model time back to t when t lies within the last update.
    void Rewind(double t);
    double GetRealElapsed() const;
    void SpeedUp();
    void SlowDown();
    // At least 0.01; an infinite one is refused.
    void SetAcceleration(double a);

    bool IsPaused() const { return paused; }
    double GetStep() const { return modelTime - previousModelTime; }
    double GetModelTime() const { return modelTime; }
    double GetStartModelTime() const { return startModelTime; }
    double GetRealStart() const { return realStart; }
    double GetRealReference() const { return realReference; }
    double GetRealPauseTime() const { return realPauseTime; }
    double GetRealResumeTime() const { return realResumeTime; }
    double GetAcceleration() const { return acceleration; }

    // The clock that a pause rewinds; set by the host that creates it.
    static ModelClock* globalClock;

private:
    bool paused = true;
    double startModelTime = 0.0;
    double previousModelTime = 0.0;
    double modelTime = 0.0;
    double realStart = 0.0;
    double realReference = 0.0;
    double pauseSpan = 0.0;
    double realPauseTime = 0.0;
    double realResumeTime = 0.0;
    double acceleration = 1.0;
    double previousAcceleration = 1.0;
    bool stopped = false;
    double constantStep = 0.0;
};
