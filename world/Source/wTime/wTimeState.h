// The world timer's shared state: the scheduler's queue and times, the script's settings, the
// trace log and the heap-check state. Private to the timer's sources and its tests.
#pragma once

#include "common/include/AsyncLogFile.h"
#include "common/include/Locks.h"
#include "platform/win32/comptr.h"
#include "world/Source/wTime/wTime.h"

#include <atomic>
#include <cfloat>
#include <string>
#include <unordered_set>
#include <vector>

struct lua_State;

namespace wTimeDetail
{
struct Settings
{
    bool traceOn = false;
    bool traceDurationOn = false;
    bool traceCommandsDiscreteOn = false;
    bool traceCommandsAnalogOn = false;
    bool traceObjectsOn = false;
    bool traceFramesOn = false;
    double traceDurationMin = 0.0;
    double traceBeginTime = DBL_MAX;
    double traceEndTime = DBL_MAX;
    bool recordAcceleration = true;
    double constTimeStep = 0.0;
    double checkMemoryTimeStep = -1.0;
    bool checkMemoryAtEveryTimeStep = false;
    std::vector<std::string> traceNames;
    std::vector<std::string> excludeNames;
    wTime::StopTimeQueue stopTimes;

    // What the script may spend (instructions include the steps of the string functions), the
    // reads of its globals included.
    long scriptInstructions = 100000000;
    double scriptSeconds = 10.0;

    std::string traceLogName = "Temp\\Jorvath.log";
    Brastel::Common::AsyncLogFile* traceLog = nullptr;
    lua_State* lua = nullptr;
    double lastCheckTime = 0.0;
};

struct Scheduler
{
    // Read by other threads (planning, the world objects' time getters).
    std::atomic<double> modelTime{0.0};
    std::atomic<double> baseTime{0.0};
    double stepTarget = 0.0;
    // A binary heap (smallest time, then the id given first, on top; null entries first). Its order
    // is the stored order of the state.
    std::vector<platform::ComPtr<wTimeNotifier>> queue;
    Brastel::Common::ThreadLocker queueLock;
    std::atomic<const wTime*> running{nullptr};
    // An event under way: its notifier, and the time its next wake-up time is judged against, the
    // time it runs at until a Clear during it sets the model time anew.
    struct Event
    {
        platform::ComPtr<wTimeNotifier> notifier;
        double since;
    };
    // The events under way, outermost first: a step made from inside an event runs events of its
    // own. The step's thread only.
    std::vector<Event> events;
    std::vector<Suicide*> adjudged;
    std::atomic<int32_t> notifierCounter{0};
    // The numbering in which the counter gives ids; each Clear starts another. Under the queue lock.
    uint64_t numbering = 1;
    // Fingerprints of the states stored in this numbering. Under the queue lock.
    std::unordered_set<uint64_t> storedStates;
};

Settings& settings();
Scheduler& scheduler();

// Thrown when the serializer reports a failed read by its flag (a bufferizer does, never
// throwing): the text of the serializers' own short reads.
inline constexpr const char* readFailed = "Read from stream failed";

// The heap order: true when a comes out after b.
bool comesAfter(const platform::ComPtr<wTimeNotifier>& a, const platform::ComPtr<wTimeNotifier>& b);

// Event tracing applies to the activity: tracing on, duration tracing off, the log open and the
// activity passing the filter.
bool eventTracing(const wTime* activity);
// Duration tracing applies (without the filter): tracing and duration tracing on, the log open.
bool durationTracing();
// Adds text to the trace log, which takes each thread's lines whole once they end; nothing when
// the log is closed.
void trace(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The heap checks the scheduler asks for; each formats its message only when damage is found.
bool everyStepCheckDue();
bool perEventCheckDue();
void heapCheck(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The real clock in seconds; 0 when no clock is set.
double realNow();
} // namespace wTimeDetail
