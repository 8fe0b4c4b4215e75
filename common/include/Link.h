// Links: pointers that clear themselves when the object they point to goes away.
#pragma once

#include <set>

class LinkHost;

// Bound to at most one host; a typed link derives from it, binds with Set and turns `host` back
// into its host class. One thread at a time.
class LinkBase
{
public:
    LinkBase();
    // A copy is a second link to the same host.
    LinkBase(const LinkBase& other);
    ~LinkBase();
    LinkBase& operator=(const LinkBase& other);

    // By the hosts' addresses; an unbound link orders before every bound one.
    bool operator==(const LinkBase& other) const { return host == other.host; }
    bool operator!=(const LinkBase& other) const { return host != other.host; }
    bool operator<(const LinkBase& other) const;
    bool operator>(const LinkBase& other) const { return other < *this; }

protected:
    // Rebinds to `newHost`; null unbinds.
    void Set(LinkHost* newHost);

    LinkHost* host;

private:
    friend class LinkHost;
};

// An object that links may point to; destroying it unbinds them all.
class LinkHost
{
public:
    LinkHost();
    // A copy starts without links: the links stay bound to the source.
    LinkHost(const LinkHost& other);
    // Leaves the links of both hosts where they are.
    LinkHost& operator=(const LinkHost& other);

    void ResetLinks();

protected:
    ~LinkHost();

private:
    friend class LinkBase;
    std::set<LinkBase*> links;
};
