// A library that a test plug-in depends on; the tests leave it out to make the plug-in fail.
extern "C" int pluginHelperAnswer()
{
    return 7;
}
