#include "Pendrel/Source/Modeler/TreeModel.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

TreeModel::TreeModel() : center_(0, 0, 0) {}

bool TreeModel::Init(const std::string& text)
{
    seed_ = 1;
    size_t begin = 0, end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    if (begin == end) return true;
    // The seed is the last word when that is a number; the file before it may hold blanks, as
    // the folders of the model paths may.
    size_t last = end;
    while (last > begin && !std::isspace(static_cast<unsigned char>(text[last - 1]))) --last;
    size_t fileEnd = end;
    if (last > begin)
    {
        const std::string word = text.substr(last, end - last);
        char* stop = nullptr;
        errno = 0;
        const long seed = std::strtol(word.c_str(), &stop, 10);
        if (stop != word.c_str() && *stop == '\0')
        {
            fileEnd = last;
            while (fileEnd > begin && std::isspace(static_cast<unsigned char>(text[fileEnd - 1]))) --fileEnd;
            // Only a number that fits the seed counts; anything else leaves the seed at 1.
            if (errno == 0 && seed >= INT32_MIN && seed <= INT32_MAX) seed_ = static_cast<int32_t>(seed);
        }
    }
    treeFile_ = text.substr(begin, fileEnd - begin);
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
