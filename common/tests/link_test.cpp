// Links follow their hosts and clear themselves when a host goes away.
#include "common/include/Link.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
struct Host : LinkHost
{
    ~Host() = default;
};

struct HostLink : LinkBase
{
    HostLink() = default;
    explicit HostLink(Host* h) { Set(h); }
    void bind(Host* h) { Set(h); }
    Host* get() const { return static_cast<Host*>(host); }
};
} // namespace

TEST(Link, HostDestructionClearsEveryLink)
{
    HostLink a, b, c;
    {
        Host h;
        a.bind(&h);
        b.bind(&h);
        c = a;
        EXPECT_EQ(c.get(), &h);
    }
    EXPECT_EQ(a.get(), nullptr);
    EXPECT_EQ(b.get(), nullptr);
    EXPECT_EQ(c.get(), nullptr);
    // Unbound links can be rebound and destroyed freely afterwards.
    Host other;
    a.bind(&other);
    EXPECT_EQ(a.get(), &other);
}

TEST(Link, RebindAndResetLinks)
{
    Host hostA, hostB;
    HostLink link(&hostA);
    link.bind(&hostB);
    link.bind(&hostB);   // bound once, not twice
    hostA.ResetLinks();
    EXPECT_EQ(link.get(), &hostB);
    hostB.ResetLinks();
    EXPECT_EQ(link.get(), nullptr);

    link.bind(&hostA);
    HostLink unbound;
    link = unbound;   // assigning an unbound link unbinds
    EXPECT_EQ(link.get(), nullptr);
}

TEST(Link, DestroyedLinkLeavesItsHost)
{
    Host host;
    {
        auto link = std::make_unique<HostLink>(&host);
        HostLink copy(*link);
        EXPECT_EQ(copy.get(), &host);
    }
    // Would touch destroyed links if they had stayed in the host's set.
    host.ResetLinks();
    HostLink after(&host);
    EXPECT_EQ(after.get(), &host);
}

TEST(Link, ComparesByHost)
{
    Host hosts[2];
    HostLink a(&hosts[0]), b(&hosts[0]), c(&hosts[1]), none;
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a != b);
    EXPECT_TRUE(a < c);
    EXPECT_TRUE(c > a);
    EXPECT_TRUE(none < a);
    EXPECT_FALSE(a < none);
}

TEST(Link, CopiedHostStartsWithoutLinks)
{
    auto original = std::make_unique<Host>();
    HostLink link(original.get());
    Host copy(*original);
    copy.ResetLinks();
    EXPECT_EQ(link.get(), original.get());
    Host assigned;
    HostLink second(&assigned);
    assigned = *original;
    EXPECT_EQ(second.get(), &assigned);
    original.reset();
    EXPECT_EQ(link.get(), nullptr);
    EXPECT_EQ(second.get(), &assigned);
}
