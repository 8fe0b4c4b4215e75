// A plug-in library that needs the helper library when it is loaded.
extern "C" int pluginHelperAnswer();

namespace
{
const int answer = pluginHelperAnswer();
} // namespace

extern "C" int helperPluginAnswer()
{
    return answer;
}
