// The link from a notifier to the activity it plans.
#pragma once

#include "common/include/Link.h"

class wTime;

// Reads null once the activity is destroyed.
class wTimeLink : public LinkBase
{
public:
    void Set(wTime* activity);
    wTime* get() const;
};
