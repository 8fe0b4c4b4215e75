// Factories, the factory manager, the registry and customers.
#include "AssertCapture.h"

#include "common/include/Customer.h"
#include "common/include/FactoryManager.h"
#include "common/include/Registry.h"

#include <gtest/gtest.h>

using namespace Brastel::Common;

namespace
{
// state shows that clone does not copy an object's fields.
struct Widget : Unknown<Identifiable>
{
    int state = 0;
};
struct Gadget : Unknown<Identifiable>
{
};
// Counts live instances, so a test can tell whether destroy deleted one.
struct Tracked : FakeUnknown<Identifiable>
{
    static int alive;
    Tracked() { ++alive; }
    ~Tracked() override { --alive; }
};
int Tracked::alive = 0;

constexpr GUID kWidgetGuid = {0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};

// Counts its own deletion so tests can see when the last reference goes.
template <class T>
struct WatchedFactory : StandardFactory<T>
{
    using StandardFactory<T>::StandardFactory;
    int* deaths = nullptr;
    ~WatchedFactory() override
    {
        if (deaths) ++*deaths;
    }
};
} // namespace

// These macros set the class names that the factories and classIdentifier report, as the
// identifier checks below show.
BRASTEL_CLASS_NAME(Widget, "class Widget");
BRASTEL_CLASS_NAME(Gadget, "class Gadget");
BRASTEL_CLASS_NAME(Tracked, "class Tracked");

TEST(Factory, IdentifierList)
{
    AssertCapture asserts;
    StandardFactory<Widget> factory;
    ASSERT_EQ(factory.requestIdentifiers().size(), 1u);
    EXPECT_EQ(factory.requestIdentifiers().front(), Identifier("class Widget"));
    // Adding an identifier the factory already reports raises one assertion and leaves the list
    // unchanged.
    factory.add(Identifier("class Widget"));
    EXPECT_EQ(asserts.count(), 1u);
    EXPECT_EQ(factory.requestIdentifiers().size(), 1u);
    // The same name with a GUID is a distinct identifier, so removing the bare name still leaves
    // one entry.
    factory.add(Identifier(std::string("class Widget"), kWidgetGuid));
    EXPECT_TRUE(factory.isPresent(Identifier(std::string("class Widget"), kWidgetGuid)));
    factory.remove(Identifier("class Widget"));
    EXPECT_FALSE(factory.isPresent(Identifier("class Widget")));
    EXPECT_EQ(factory.requestIdentifiers().size(), 1u);
}

TEST(Factory, ClassIdentifierHasNoGuid)
{
    // classIdentifier carries only the name. An identifier with a null GUID equals it; one with
    // any other GUID does not.
    Identifier id = classIdentifier<Widget>();
    EXPECT_EQ(id.getClassName(), "class Widget");
    EXPECT_TRUE(id.getNoGuid());
    EXPECT_EQ(id, Identifier(std::string("class Widget"), GUID_NULL));
    EXPECT_NE(id, Identifier(std::string("class Widget"), kWidgetGuid));
}

TEST(Factory, StandardFactoryCreatesWithRequestedIdentifier)
{
    platform::ComPtr<StandardFactory<Widget>> factory(new StandardFactory<Widget>);
    Identifier wanted(std::string("class Widget"), kWidgetGuid);

    // raw starts non-null to show that CreateInstance overwrites it.
    void* raw = reinterpret_cast<void*>(1);
    ASSERT_EQ(factory->CreateInstance(nullptr, wanted, &raw), S_OK);
    auto* w = static_cast<Widget*>(raw);
    EXPECT_EQ(w->getIdentifier(), wanted);
    EXPECT_FALSE(w->getIdentifier().getNoGuid());
    EXPECT_EQ(w->Release(), 0u);   // created with exactly one reference

    Identifiable* plain = factory->create(wanted);
    EXPECT_EQ(plain->AddRef(), 1u);   // create adds none
    plain->Release();

    Identifiable* counted = nullptr;
    // The out-parameter form hands back one reference.
    factory->create(wanted, &counted);
    EXPECT_EQ(counted->Release(), 0u);

    // By interface id: the GUID alone, empty name.
    ASSERT_EQ(factory->CreateInstance(nullptr, kWidgetGuid, &raw), S_OK);
    w = static_cast<Widget*>(raw);
    EXPECT_EQ(w->getIdentifier(), Identifier(kWidgetGuid));
    w->Release();
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
}

TEST(Factory, CloneIsFreshAndDestroyIgnoresCount)
{
    StandardFactory<Widget> factory;
    auto* original = static_cast<Widget*>(factory.create(Identifier("class Widget")));
    original->state = 7;
    original->AddRef();
    original->AddRef();
    auto* copy = static_cast<Widget*>(factory.clone(original));
    // clone returns a default-constructed object with the original's identifier, not a copy of its
    // state.
    EXPECT_EQ(copy->state, 0);
    EXPECT_EQ(copy->getIdentifier(), original->getIdentifier());
    factory.destroy(copy);
    factory.destroy(original);   // deleted although two references are held
    factory.destroy(nullptr);
}

TEST(FactoryManager, RoutesToFirstRegisteredFactory)
{
    int deaths = 0;
    auto* first = new WatchedFactory<Widget>;
    // second makes Gadget objects but also reports class Widget, so two factories claim that name.
    auto* second = new WatchedFactory<Gadget>(Identifier("class Widget"));
    second->add(Identifier("class Gadget"));
    first->deaths = second->deaths = &deaths;
    {
        platform::ComPtr<FactoryManager> manager(new FactoryManager);
        manager->add(first);
        manager->addFactory(second);
        EXPECT_EQ(manager->getFactories().size(), 2u);
        EXPECT_EQ(manager->requestIdentifiers().size(), 2u);   // "class Widget" once

        // The manager routes a request to the first factory registered for the name.
        Identifiable* made = manager->create(Identifier("class Widget"));
        EXPECT_NE(dynamic_cast<Widget*>(made), nullptr);
        manager->destroy(made);

        manager->remove(first);
        EXPECT_EQ(deaths, 1);   // the manager held the last references
        // With first gone, class Widget is served by second.
        made = manager->create(Identifier("class Widget"));
        EXPECT_NE(dynamic_cast<Gadget*>(made), nullptr);
        manager->destroy(made);
        EXPECT_TRUE(manager->isPresent(Identifier("class Widget")));

        manager->removeFactory(second);
        EXPECT_TRUE(manager->requestIdentifiers().empty());
        // Once both factories are removed, creating by that name yields null.
        EXPECT_EQ(manager->create(Identifier("class Widget")), nullptr);
    }
    EXPECT_EQ(deaths, 2);
}

TEST(FactoryManager, RemoveKeepsIdentifiersOthersReport)
{
    platform::ComPtr<FactoryManager> manager(new FactoryManager);
    platform::ComPtr<Factory> a(new StandardFactory<Widget>);
    platform::ComPtr<Factory> b(new StandardFactory<Gadget>(Identifier("class Widget")));
    a->add(Identifier("only-a"));
    manager->add(a);
    manager->add(b);
    // Removing a drops only-a, which no other factory reports, but keeps class Widget, which b
    // still reports.
    manager->remove(a);
    EXPECT_FALSE(manager->isPresent(Identifier("only-a")));
    EXPECT_TRUE(manager->isPresent(Identifier("class Widget")));
    manager->clear();
    EXPECT_TRUE(manager->getFactories().empty());
    EXPECT_TRUE(manager->requestIdentifiers().empty());
}

TEST(FactoryManager, Failures)
{
    AssertCapture asserts;
    platform::ComPtr<FactoryManager> manager(new FactoryManager);
    platform::ComPtr<Factory> factory(new StandardFactory<Widget>);
    manager->add(factory);
    manager->add(factory);   // already registered
    EXPECT_EQ(asserts.count(), 1u);
    EXPECT_EQ(manager->getFactories().size(), 1u);
    // A null add is ignored without an assertion, while a null remove raises one.
    manager->add(static_cast<Factory*>(nullptr));   // nothing, silently
    EXPECT_EQ(asserts.count(), 1u);
    manager->remove(static_cast<Factory*>(nullptr));
    EXPECT_EQ(asserts.count(), 2u);

    void* out = reinterpret_cast<void*>(1);
    // An identifier that no factory reports gives E_NOINTERFACE and clears the out pointer.
    EXPECT_EQ(manager->CreateInstance(nullptr, Identifier("class Unknown"), &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(manager->create(Identifier("class Unknown")), nullptr);

    int before = Tracked::alive;
    auto* stranger = new Tracked;
    manager->destroy(stranger);   // no factory reports it: left alive
    EXPECT_EQ(asserts.count(), 3u);
    EXPECT_EQ(Tracked::alive, before + 1);
    delete stranger;

    // The base factory creates nothing by identifier.
    struct Bare : Factory
    {
        using Factory::create;
        // When create returns null, CreateInstance turns that into E_NOINTERFACE, and the
        // out-parameter create sets null.
        Identifiable* create(const Identifier&) override { return nullptr; }
    } bare;
    EXPECT_EQ(bare.CreateInstance(nullptr, Identifier("x"), &out), E_NOINTERFACE);
    Identifiable* none = reinterpret_cast<Identifiable*>(1);
    bare.create(Identifier("x"), &none);
    EXPECT_EQ(none, nullptr);
}

TEST(Registry, SingletonHandsOutReferences)
{
    FactoryManager* a = nullptr;
    FactoryManager* b = reinterpret_cast<FactoryManager*>(1);
    // Each getRegistry call hands out the single registry manager with one added reference.
    getRegistry(&a);
    getRegistry(&b);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, registry);
    ULONG count = a->AddRef();
    a->Release();
    // count is the total after the extra AddRef. Releasing it, then the references from both
    // getRegistry calls, takes the total down by three.
    EXPECT_EQ(a->Release(), count - 2);
    EXPECT_EQ(b->Release(), count - 3);
}

TEST(Registry, RegistratorAddsThroughGetter)
{
    platform::ComPtr<FactoryManager> before;
    // before holds a registry reference for the whole test.
    getRegistry(&before);
    auto* factory = new StandardFactory<Gadget>(Identifier("class RegistratorTestGadget"));
    // Registrator adds the factory to the manager returned by the getter.
    Registrator registrator(getRegistry, factory);
    Identifiable* made = registry->create(Identifier("class RegistratorTestGadget"));
    EXPECT_NE(dynamic_cast<Gadget*>(made), nullptr);
    registry->destroy(made);
    // Removing the factory keeps later tests from seeing class RegistratorTestGadget.
    registry->removeFactory(factory);
}

TEST(Customer, HoldsItsFactory)
{
    int deaths = 0;
    auto* factory = new WatchedFactory<Widget>;
    factory->deaths = &deaths;
    struct Client : Unknown<Customer>
    {
        using Unknown<Customer>::Unknown;
    };
    {
        // A Client holds a reference to its factory, and a copy shares that factory.
        Client client(factory);
        EXPECT_EQ(client.getFactory(), factory);
        {
            Client copy(client);
            EXPECT_EQ(copy.getFactory(), factory);
        }
        Factory* out = nullptr;
        // The out-parameter form adds a reference, which the caller releases.
        client.getFactory(&out);
        EXPECT_EQ(out, factory);
        out->Release();
        EXPECT_EQ(deaths, 0);
        // Clearing the factory drops its last reference, so the factory is deleted.
        client.setFactory(nullptr);
        EXPECT_EQ(deaths, 1);
        Factory* none = reinterpret_cast<Factory*>(1);
        // With no factory set, the out-parameter is set to null.
        client.getFactory(&none);
        EXPECT_EQ(none, nullptr);
    }
}
