// Test doubles for the resource manager: a resource kind with scripted steps, a clock that moves
// as resources load, a private "res" buffer, and a capture of dprintf.
#pragma once

#include "Pendrel/Include/Resourcer/Resource.h"
#include "Pendrel/Include/Resourcer/ResourceManagerImpl.h"
#include "common/include/RingBuffer.h"
#include "common/include/dprintf.h"
#include "platform/win32/clocks.h"

#include <string>
#include <unistd.h>
#include <vector>

namespace restest
{
// Counts what happens to every TestResource.
struct Journal
{
    std::vector<std::string> lines;
    int destroyed = 0;
    void add(const std::string& line) { lines.push_back(line); }
};

// A performance counter in microseconds that moves only when told.
class StepClock : public platform::ClockSource
{
public:
    StepClock() : previous_(platform::setClockSource(this)) {}
    ~StepClock() override { platform::setClockSource(previous_); }
    StepClock(const StepClock&) = delete;
    StepClock& operator=(const StepClock&) = delete;

    int64_t performanceCounter() override { return now; }
    int64_t performanceFrequency() override { return 1000000; }
    uint32_t milliseconds() override { return static_cast<uint32_t>(now / 1000); }
    uint64_t timeStampCounter() override { return static_cast<uint64_t>(now); }
    void advanceMs(int64_t ms) { now += ms * 1000; }

    int64_t now = 1000000;

private:
    platform::ClockSource* previous_;
};

// A resource of a test kind: loads one step per LoadToStep call up to the asked one, or stops at
// `failAt` (and then lowers its highest step, as a failed load does); every load takes
// `loadMs` of the installed StepClock.
class TestResource : public Resource
{
public:
    explicit TestResource(Journal* journal = nullptr, int type = resourceTexture, int maxStep = 3,
                          float priority = 1.0f)
        : journal_(journal), maxStep_(maxStep), priority_(priority)
    {
        type_ = type;
    }
    ~TestResource() override
    {
        if (journal_) ++journal_->destroyed;
    }

    bool Init(const std::string& name) override
    {
        if (name == "refuse") return false;
        SetName(name);
        return true;
    }
    const std::string& GetClassName() const override
    {
        static const std::string name = "TestResource";
        return name;
    }
    float GetLoadPriority() const override { return priority_; }
    int GetStep() const override { return step_; }
    int GetMaxStep() const override { return maxStep_; }
    void LoadToStep(int step) override
    {
        log("load " + std::to_string(step));
        if (clock) clock->advanceMs(loadMs);
        while (step_ < step)
        {
            if (step_ + 1 == failAt)
            {
                maxStep_ = step_;
                return;
            }
            ++step_;
        }
    }
    void Unload(int step) override
    {
        log("unload " + std::to_string(step));
        if (step < step_) step_ = step;
    }
    void Notify() override { log("notify"); }

    void setStep(int s) { step_ = s; }
    int failAt = -1;
    StepClock* clock = nullptr;
    int64_t loadMs = 0;

private:
    void log(const std::string& what)
    {
        if (journal_) journal_->add((GetName().empty() ? std::string("<unnamed>") : GetName()) + ": " + what);
    }

    Journal* journal_;
    int step_ = 0;
    int maxStep_;
    float priority_;
};

// A manager of its own as `resourcer` while it lives, initialised unless asked not to.
class ManagerScope
{
public:
    explicit ManagerScope(bool initialize = true) : previous_(resourcer)
    {
        resourcer = &manager;
        if (initialize) manager.initialize();
    }
    ~ManagerScope()
    {
        manager.finalize();
        resourcer = previous_;
    }
    ManagerScope(const ManagerScope&) = delete;
    ManagerScope& operator=(const ManagerScope&) = delete;

    ResourceManagerImpl manager;

private:
    ResourceManagerImpl* previous_;
};

// The manager's reports go to a buffer of this test's own while it lives.
class ResCapture
{
public:
    ResCapture()
        : name_("test-" + std::to_string(::getpid()) + "-res"),
          buffer_(CRingMessageBuffer::OpenNew(name_.c_str(), 0, nullptr)), previous_(setResMessageBuffer(buffer_))
    {
    }
    ~ResCapture()
    {
        setResMessageBuffer(previous_);
        if (buffer_) buffer_->Close(1);
    }
    ResCapture(const ResCapture&) = delete;
    ResCapture& operator=(const ResCapture&) = delete;

    bool opened() const { return buffer_ != nullptr; }
    // Every message added since the last call.
    std::vector<std::string> take()
    {
        std::vector<std::string> out;
        uint32_t a = 0, b = 0, c = 0;
        int32_t t = 0;
        char text[600];
        while (buffer_ && buffer_->GetMessageA(a, b, c, t, text, sizeof text)) out.push_back(text);
        return out;
    }

private:
    std::string name_;
    CRingMessageBuffer* buffer_;
    CRingMessageBuffer* previous_;
};

// Collects dprintf output while it lives.
class PrintCapture
{
public:
    PrintCapture() : previous_(pDPrintOutputProc)
    {
        text().clear();
        pDPrintOutputProc = &PrintCapture::hook;
    }
    ~PrintCapture() { pDPrintOutputProc = previous_; }
    PrintCapture(const PrintCapture&) = delete;
    PrintCapture& operator=(const PrintCapture&) = delete;
    static std::string& text()
    {
        static std::string t;
        return t;
    }

private:
    static void hook(const char* s) { text() += s; }
    DPrintOutputProc previous_;
};
} // namespace restest
