// A plug-in library for the tests: loading it registers two plug-ins with the world's manager.
#include "world/Source/Plugins/WorldPlugins.h"

namespace
{
class Sample : public WorldPlugin
{
public:
    explicit Sample(const char* name) : WorldPlugin(name) {}
    int process(void*) override { return 42; }
};

Sample first("Loaded sample");
Sample second("Loaded sample");
} // namespace
