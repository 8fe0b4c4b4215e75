// The world model timer's clock as the world objects read it.
#pragma once

class wTime
{
public:
    // Current model time in seconds; 0 until the timer runs.
    static double getModelTime();
    // Base time plus model time.
    static double getAbsoluteTime();
};
