#include "Pendrel/Source/Modeler/TreeModel.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

TreeModel::TreeModel() : center_(0, 0, 0) {}

bool TreeModel::Init(const std::string& text)
{
    seed_ = 1;
    size_t begin = 0;
    while (begin < text.size() && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
    size_t end = begin;
    while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end]))) ++end;
    if (begin == end) return true;
    treeFile_ = text.substr(begin, end - begin);
    const std::string rest = text.substr(end);
    const char* start = rest.c_str();
    char* stop = nullptr;
    errno = 0;
    const long seed = std::strtol(start, &stop, 10);
    // Only a number that fits the seed counts; anything else leaves the seed at 1.
    if (stop != start && errno == 0 && seed >= INT32_MIN && seed <= INT32_MAX) seed_ = static_cast<int32_t>(seed);
    return true;
}

const std::string& TreeModel::GetClassName() const
{
    static const std::string name = "Tree";
    return name;
}

void TreeModel::LoadTo(int step)
{
    if (step == 0) return;
    LoadToStep(step);
    for (const std::vector<Part>& list : parts_)
        for (const Part& part : list)
        {
            if (part.first) part.first->LoadTo(step);
            if (part.second) part.second->LoadTo(step);
        }
}

void TreeModel::AdvanceWind(float time)
{
    wind_.Advance(time, windStrength_, 1.0f, 0.0f, 0.0f);
    wind_.Settle();
}
