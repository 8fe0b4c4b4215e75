// The world timer: activities and the discrete-event scheduler that runs them in model time,
// with its configuration script, trace log and heap checks.
#pragma once

#include "common/include/Identifier.h"
#include "common/include/Link.h"
#include "common/include/Serializer/Serializable.h"
#include "common/include/Unknown.h"
#include "platform/win32/comptr.h"
#include "world/Source/wTime/Suicide.h"
#include "world/Source/wTime/wTimeNotifier.h"

#include <functional>
#include <optional>
#include <queue>
#include <string>
#include <vector>

namespace Brastel::Common
{
class AsyncLogFile;
}

// An activity: planned at its wake-up time, it runs NextEvent when the scheduler reaches that
// time and sets its next wake-up time there. Times are model seconds, stored rounded to the
// millisecond.
//
// Activities are deleted directly, by their owner or by the scheduler when killed; the reference
// that each holds from its construction keeps the passing references of serializers from deleting
// it. Planning (PutToSleep of an activity nobody else touches) may happen on any thread; everything
// else belongs to the thread that runs Step.
class wTime : public Suicide, public LinkHost, public Brastel::Common::Unknown<Brastel::Common::Serializable>
{
public:
    // What OnTraceDuration receives after a timed NextEvent.
    struct DurationRecord
    {
        double modelTime;
        double realDuration;
    };
    // Stop times of the model clock, smallest first.
    using StopTimeQueue = std::priority_queue<double, std::vector<double>, std::greater<double>>;

    wTime();
    explicit wTime(double wakeUpTime);
    // Copies the wake-up time and the name; the copy is not planned.
    wTime(const wTime& other);
    wTime& operator=(const wTime&) = delete;
    // A planned activity that is not running leaves a dead notifier in the queue.
    ~wTime() override;

    virtual void NextEvent();
    virtual void OnTraceDuration(const DurationRecord* record);
    // Called when the wake-up time lies before the model time.
    virtual void OnMissedWakeUp();
    // Wake-up time, killed flag, name, notifier reference. A failed read leaves it as it was.
    void serialize(Brastel::Common::Serializer& s) override;

    // Plans the activity at its wake-up time (re-planned when already planned). From its own
    // NextEvent it only rounds the wake-up time: the step plans it from there. A time without a
    // rounded one (NaN, past about 1.8e305) is reported and not planned; an earlier one is missed.
    void PutToSleep();
    // Nothing when running or not planned.
    void Cancel();
    // Only through a queued notifier that links back to it (or while its own event runs): a
    // damaged state may name another's, and one loaded outside the timer's state is queued by
    // nothing.
    bool IsPlanned() const { return plannedBy() != nullptr; }
    bool IsRunning() const;
    // Marks it killed; the step deletes a running activity after its NextEvent, any other one
    // is cancelled and deleted after the next event.
    void Kill();
    bool IsKilled() const { return killed; }

    double GetWakeUpTime() const { return wakeUpTime; }
    void SetWakeUpTime(double t) { wakeUpTime = t; }
    const std::string& GetActivityName() const { return activityName; }
    void SetActivityName(const std::string& value) { activityName = value; }
    // The name, or the class name ("class Name") when it is empty.
    std::string GetTraceName() const;

    // floor(t * 1000 + 0.5) * 0.001 below 2^41 s; beyond, the double nearest the nearest
    // millisecond. Rounding a rounded time gives it back, so rounded times compare as they are.
    static double Round(double t);
    // The rounded time, or nothing when the rounding is not finite (NaN, the infinities, and times
    // too large to round): no step could move the timer on from there. Every time the timer takes
    // goes through here.
    static std::optional<double> RoundedTime(double t);

    // Runs every event up to the rounded target in time order (equal times in the order the
    // notifier ids were given, across their wrap past the largest). A target without a rounded
    // time runs nothing. Made from inside an event, it returns with that event's activity the
    // running one again.
    static void Step(double target);
    // Deletes the object after the event in progress (after the next event when no step runs).
    static void Adjudge(Suicide* object);
    // The first queued time; the model time when nothing is queued.
    static double NextEventTime();
    // Safe from any thread.
    static double getModelTime();
    static double getBaseTime();
    static double getAbsoluteTime();
    // A time without a rounded one leaves the time as it is (so does a stored one when loaded).
    static void setModelTime(double t);
    static void setBaseTime(double t);
    // The target of the step in progress or of the last one.
    static double getStepTarget();
    static void setStepTarget(double t);
    // Empties the queue (unplanning live activities), deletes the adjudged objects and resets the
    // times, the notifier ids and the heap-check state. The ids start a new numbering. A running
    // activity stays the running one until its event returns: the step plans it from there, first
    // in the numbering however many Clears came; adjudged, it is deleted after its event. So do
    // the activities whose events made the step in progress, the outermost first. Their events move
    // to the model time set here (0): the wake-up time each leaves is judged against it, and one
    // that has not moved on by the Clear moves with its event (left so, it terminates).
    static void Clear();
    // Base time, model time, then the queued notifiers as object references. Loading replaces the
    // queue; the loaded plans are rounded to the millisecond as planning rounds them, and only
    // notifiers that plan a live activity are queued, one per activity. A plan whose time has no
    // rounded one is reported and dropped; an activity the load made only for such plans is
    // deleted (read after the state through the same reader, it is null). The queued plans keep
    // their ids when the state is one stored since the last Clear (or all of them were numbered
    // since), and take the next ids in their stored order otherwise; the running activity keeps
    // its own. A failed load (a throw, or a read the serializer reports failed by its flag, which
    // throws "Read from stream failed") leaves the timer as it was and deletes the activities it
    // made.
    static void serializeState(Brastel::Common::Serializer& s);

    // Reads "./Config/ModelTimer/ModelTimer.lua" and opens the trace log when a setting asks for
    // it. Sets hightimer::globalRealTimer when the host has not.
    static void Init();
    // Closes the trace log and the script's state, then Clear.
    static void Shutdown();
    // Used by the next Init.
    static void SetTraceLogName(const std::string& name);
    static Brastel::Common::AsyncLogFile* GetTraceLog();
    static void SetTraceOn();
    // Also switches duration tracing off.
    static void SetTraceOff();
    static void SetTraceDurationOn();
    static void SetTraceDurationOff();
    static void SetTraceFramesOn();
    static void SetTraceFramesOff();
    static void SetTraceWindow(double begin, double end);
    static bool InTraceWindow();
    static bool IsTracing();
    static bool IsTracingDuration();
    static bool IsTracingFrames();
    static bool IsTracingCommandsDiscrete();
    static bool IsTracingCommandsAnalog();
    static bool IsTracingObjects();
    static double GetConstTimeStep();
    static bool IsRecordingAcceleration();
    // Its trace name is in "TraceNames" (or that list is empty) and not in "ExcludeNames".
    static bool PassesTraceFilter(const wTime* activity);
    static StopTimeQueue& GetStopTimes();

protected:
    double wakeUpTime = 0.0;

private:
    friend class Suicide;

    // All but the activities whose events are under way, which stay for a later call.
    static void DeleteAdjudged();
    static void ForgetAdjudged(Suicide* object);
    // The format takes the notifier id first when one is given.
    static void TraceMissed(const wTime* activity, const char* format, const int32_t* id);
    // The notifier it names when that one links back to it, or null.
    wTimeNotifier* namedNotifier() const
    {
        return notifier && notifier->getActivity() == this ? notifier.get() : nullptr;
    }
    // The notifier that plans it, or null: the one it names, queued or taken by the step that runs
    // it. The one rule of being planned.
    wTimeNotifier* plannedBy() const;

    platform::ComPtr<wTimeNotifier> notifier;
    bool killed = false;
    std::string activityName;
};

BRASTEL_CLASS_NAME(wTime, "class wTime");
