// The resource base: registration with the manager, use-driven loading and the dump line.
#include "Pendrel/Include/Resourcer/Resource.h"

#include "Pendrel/Include/Resourcer/ResourceManagerImpl.h"

namespace
{
// Frame 0 when there is no manager.
int currentFrame()
{
    return resourcer ? resourcer->getFrame() : 0;
}

const char* describedType(int type)
{
    switch (type)
    {
    case resourceNone: return "none";
    case resourceTexture: return "texture";
    case resourceMaterial: return "material";
    case resourceGeometry: return "geometry";
    case resourceModel: return "model";
    default: return nullptr;
    }
}
} // namespace

// Set one frame before the current one, so a Touch in this frame counts as the first and queues a
// load.
Resource::Resource() : lastUsedFrame_(currentFrame() - 1) {}

// The copy starts unregistered and must call Register for itself.
Resource::Resource(const Resource& other)
    : registered_(false), type_(other.type_), name_(other.name_), lastUsedFrame_(other.lastUsedFrame_)
{
}

Resource::~Resource()
{
    Resource::Unregister();
    // An unregistered resource may still be queued by a touch.
    if (resourcer) resourcer->cancelLoad(this);
}

// The base version fails, so DefResourceManager deletes such a resource instead of registering it.
bool Resource::Init(const std::string&)
{
    return false;
}

int Resource::GetType() const
{
    return type_;
}

bool Resource::IsRegistered() const
{
    return registered_;
}

const std::string& Resource::GetName() const
{
    return name_;
}

void Resource::SetName(const std::string& name)
{
    name_ = name;
}

// Gives lines such as "Resource(texture) wall, unused 3"; a type without a word appears as its
// number.
std::string Resource::Describe() const
{
    const char* type = describedType(GetType());
    std::string line = "Resource(";
    line += type ? type : std::to_string(GetType());
    line += ") ";
    line += GetName();
    line += ", unused ";
    line += std::to_string(currentFrame() - GetLastUsedFrame());
    line += "\n";
    return line;
}

void Resource::Register()
{
    // registered_ takes addResource's answer.
    if (!registered_ && resourcer) registered_ = resourcer->addResource(this);
}

void Resource::Unregister()
{
    if (registered_ && resourcer) resourcer->removeResource(this);
    registered_ = false;
}

int Resource::GetCurrentStep() const
{
    return GetStep();
}

void Resource::LoadTo(int step)
{
    const int highest = GetMaxStep();
    // Requests above GetMaxStep are held to it.
    LoadToStep(step > highest ? highest : step);
}

void Resource::Touch()
{
    if (!resourcer) return;
    const int frame = resourcer->getFrame();
    // Only the first touch in a frame queues a load; later touches just record the frame.
    const bool firstInFrame = frame != lastUsedFrame_;
    lastUsedFrame_ = frame;
    if (firstInFrame) resourcer->requestLoad(this);
}

int Resource::GetLastUsedFrame() const
{
    return lastUsedFrame_;
}

void Resource::serialize(Brastel::Common::Serializer&) {}

void Resource::Notify() {}
