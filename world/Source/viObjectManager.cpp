// The global pointers of the world object manager and the search serial counter.
#include "world/Source/viObjectManager.h"
#include "world/Source/viSearch.h"

viObjectManager* globalObjectManager = nullptr;
int64_t searchSerial = 0;
