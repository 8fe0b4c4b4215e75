// The service base class.
#include "common/include/System.h"

#include "platform/win32/debug.h"

namespace Brastel::Common
{
System::~System()
{
    // The object must be uninitialized before it is destroyed.
    DEBUG_CHECK(!isInitialized);
}

bool System::initialize()
{
    if (initialized()) return false;
    isInitialized = true;
    return true;
}

bool System::uninitialize()
{
    if (!isInitialized) return false;
    isInitialized = false;
    return true;
}

bool System::reinitialize()
{
    if (!isInitialized) return false;
    uninitialize();
    return initialize();
}

bool System::initialized()
{
    return isInitialized;
}

bool System::process(unsigned long time)
{
    if (!isInitialized) return false;
    // A capacity of zero keeps every time; otherwise the oldest is dropped first, so capacity 3
    // holding 10, 20, 30 holds 20, 30, 40 after 40 is added, each truncated to 32 bits.
    if (capacity != 0 && history.size() >= capacity) history.pop_front();
    history.push_back(static_cast<uint32_t>(time));
    return true;
}

bool System::process()
{
    return isInitialized;
}
} // namespace Brastel::Common
