// Test support of the world timer: a probe activity that journals its events, a fixture that
// starts every test from a cleared timer with default settings, and captures of diagnostics.
#pragma once

#include "common/include/dprintf.h"
#include "platform/win32/debug.h"
#include "world/Source/wTime/wTime.h"
#include "world/Source/wTime/wTimeState.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace timertest
{
// "name@time" with the time to the millisecond.
inline std::string at(const std::string& name, double t)
{
    char text[64];
    std::snprintf(text, sizeof text, "@%.3f", t);
    return name + text;
}

// Journals each NextEvent as "name@model time", then runs `onEvent` or takes the next wake-up
// time from `next` (none left: the wake-up time stays and the activity terminates).
class Probe : public wTime
{
public:
    Probe(const std::string& name, double wakeUp, std::vector<std::string>* journal)
        : wTime(wakeUp), journal(journal), alive(std::make_shared<bool>(true))
    {
        SetActivityName(name);
    }
    ~Probe() override
    {
        *alive = false;
        if (journal) journal->push_back("~" + GetActivityName());
    }

    void NextEvent() override
    {
        if (journal) journal->push_back(at(GetActivityName(), getModelTime()));
        if (onEvent)
            onEvent(*this);
        else if (!next.empty())
        {
            wakeUpTime = next.front();
            next.erase(next.begin());
        }
    }
    void OnMissedWakeUp() override
    {
        ++missed;
        if (journal) journal->push_back("missed " + GetActivityName());
    }
    void OnTraceDuration(const DurationRecord* record) override { durations.push_back(*record); }
    void setWakeUp(double t) { wakeUpTime = t; }

    std::vector<std::string>* journal;
    std::vector<double> next;
    std::function<void(Probe&)> onEvent;
    int missed = 0;
    std::vector<DurationRecord> durations;
    std::shared_ptr<bool> alive;
};

// Every test starts and ends with a cleared timer and the settings a fresh process has.
class TimerTest : public ::testing::Test
{
protected:
    void SetUp() override { reset(); }
    void TearDown() override
    {
        reset();
        for (auto& [probe, alive] : owned)
            if (*alive) delete probe;
    }
    static void reset()
    {
        wTime::Shutdown();
        wTimeDetail::settings() = wTimeDetail::Settings();
    }

    // A probe that the test deletes at its end unless the timer did.
    Probe* probe(const std::string& name, double wakeUp)
    {
        Probe* p = new Probe(name, wakeUp, &journal);
        owned.emplace_back(p, p->alive);
        return p;
    }

    std::vector<std::string> journal;
    std::vector<std::pair<Probe*, std::shared_ptr<bool>>> owned;
};

// Collects dprintf output for its lifetime.
class PrintCapture
{
public:
    PrintCapture() : old_(pDPrintOutputProc)
    {
        text().clear();
        pDPrintOutputProc = &PrintCapture::print;
    }
    ~PrintCapture() { pDPrintOutputProc = old_; }
    static std::string& text()
    {
        static std::string t;
        return t;
    }

private:
    static void print(const char* line) { text() += line; }
    DPrintOutputProc old_;
};

// Collects failed debug checks as "file|text" for its lifetime.
class CheckCapture
{
public:
    CheckCapture() : old_(platform::setAssertReportHook(&CheckCapture::report)) { reports().clear(); }
    ~CheckCapture() { platform::setAssertReportHook(old_); }
    static std::vector<std::string>& reports()
    {
        static std::vector<std::string> r;
        return r;
    }

private:
    static void report(const char* file, int, const char* text) { reports().push_back(std::string(file) + "|" + text); }
    platform::AssertReportHook old_;
};
} // namespace timertest
