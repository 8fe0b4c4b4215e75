// The base of objects that the world timer may delete after the event in progress.
#pragma once

class Suicide
{
public:
    Suicide() = default;
    Suicide(const Suicide&) : adjudged(false) {}
    Suicide& operator=(const Suicide&) { return *this; }
    // An object destroyed while it waits for the timer's deletion leaves the timer's list first.
    virtual ~Suicide();

    void SetAdjudged(bool value) { adjudged = value; }
    bool IsAdjudged() const { return adjudged; }

private:
    bool adjudged = false;
};
