// An activity that tests a condition every period and acts once when it holds.
#pragma once

#include "world/Source/wTime/wTime.h"

class TriggerActivity : public wTime
{
public:
    // The period must be set with SetPeriod before the activity is planned.
    TriggerActivity();
    TriggerActivity(double wakeUpTime, double period);
    TriggerActivity(const TriggerActivity& other);

    void SetPeriod(double value) { period = value; }
    double GetPeriod() const { return period; }

    virtual bool Condition();
    virtual void Action();
    // Condition true: Action, then Kill; otherwise the next test one period later.
    void NextEvent() override;

private:
    double period = 0.0;
};

BRASTEL_CLASS_NAME(TriggerActivity, "class TriggerActivity");
