// Links and their hosts.
#include "common/include/Link.h"

#include <functional>

// Keeps a two-way tie between links and their hosts: each link records itself in its host's set,
// so destroying either side first undoes the tie. Copying a host copies none of its links.
LinkBase::LinkBase() : host(nullptr) {}

LinkBase::LinkBase(const LinkBase& other) : host(nullptr)
{
    Set(other.host);
}

LinkBase::~LinkBase()
{
    Set(nullptr);
}

LinkBase& LinkBase::operator=(const LinkBase& other)
{
    Set(other.host);
    return *this;
}

bool LinkBase::operator<(const LinkBase& other) const
{
    return std::less<const LinkHost*>()(host, other.host);
}

void LinkBase::Set(LinkHost* newHost)
{
    if (host) host->links.erase(this);
    if (newHost) newHost->links.insert(this);
    host = newHost;
}

LinkHost::LinkHost() = default;

LinkHost::LinkHost(const LinkHost&) {}

LinkHost& LinkHost::operator=(const LinkHost&)
{
    return *this;
}

void LinkHost::ResetLinks()
{
    while (!links.empty()) (*links.begin())->Set(nullptr);
}

LinkHost::~LinkHost()
{
    ResetLinks();
}
