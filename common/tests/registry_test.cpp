// Registrations made by static initialisers are in the registry when main starts.
#include "common/include/Registry.h"

#include "StaticRegistration.h"

#include <gtest/gtest.h>


TEST(Registry, StaticRegistrationsExistAtMain)
{
    ASSERT_TRUE(staticRegistrationRan);
    ASSERT_NE(registry, nullptr);
    Brastel::Common::Identifier id = Brastel::Common::classIdentifier<StaticallyRegistered>();
    EXPECT_TRUE(registry->isPresent(id));
    void* object = nullptr;
    ASSERT_EQ(registry->CreateInstance(nullptr, id, &object), S_OK);
    auto* made = static_cast<StaticallyRegistered*>(object);
    EXPECT_EQ(made->getIdentifier(), id);
    EXPECT_EQ(made->Release(), 0u);
}
