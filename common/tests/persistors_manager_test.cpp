// The persistors manager's lists and lookups, and the library start-up.
#include "PersistTestSupport.h"

#include "AssertCapture.h"
#include "common/include/FileReader.h"
#include "common/include/Serializer/StorageSerializer.h"
#include "common/include/System.h"
#include "common/include/dprintf.h"
#include "tools/testing/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace persist_test;
using testing_support::ScopedCwd;
using testing_support::TempDir;

namespace
{
// Every \n becomes \r\n, and every list file written in these tests goes through this.
std::string crlf(const std::string& text)
{
    std::string out;
    for (char c : text)
    {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// A four-integer uuid line gives its class to the names that follow it in the same list; the cases
// below show that class equals defaultPersistorIdentifier().
const char* const kDefaultUuid = "uuid = {0x41D1CFF0, 0x4FD01696, 0x0CDA4B9A, 0x71878E5C};\n";
} // namespace

TEST(PersistorsManager, ListsMapNamesToClassesAndPaths)
{
    TempDir dir;
    ScopedCwd cwd(dir.path());
    // early comes before any uuid, capitalised UUID is an ordinary name, the block and the number
    // are not string paths, and the two-integer uuid comes just before after.
    dir.write("Config/Persistors.cfg", crlf(std::string("early = \"early.stg\";\n") + kDefaultUuid +
                                            "Shapes = \"Vudur\\\\Shapes.bin\";\n"
                                            "both = \"first.stg\";\n"
                                            "UUID = \"upper.stg\";\n"
                                            "block { x = 1; }\n"
                                            "number = 5;\n"
                                            "uuid = {1, 2};\n"
                                            "after = \"after.stg\";\n"));
    // Localizer.cfg is read after Persistors.cfg, so its entry for both replaces first.stg with
    // second.stg.
    dir.write("Config/Localizer.cfg", crlf(std::string(kDefaultUuid) + "both = \"second.stg\";\n"));
    DPrintCapture out;
    AssertCapture asserts;
    platform::ComPtr<PersistorsManager> manager(new PersistorsManager);
    // Only the two-integer uuid raises an assertion; the block and the number are printed as
    // having no path instead.
    EXPECT_EQ(asserts.count(), 1u);  // the short uuid

    struct Case
    {
        const char* name;
        bool listed;
        std::string path;
        Identifier id;
    };
    // A name listed after the short uuid has no class, just like one listed before any uuid, and
    // every name that is not listed is its own path.
    const std::vector<Case> cases = {
        {"early", true, "early.stg", Identifier()},
        {"Shapes", true, "Vudur\\Shapes.bin", defaultPersistorIdentifier()},
        {"both", true, "second.stg", defaultPersistorIdentifier()},
        {"UUID", true, "upper.stg", defaultPersistorIdentifier()},
        {"block", false, "block", Identifier()},
        {"number", false, "number", Identifier()},
        {"after", true, "after.stg", Identifier()},
        {"unlisted.stg", false, "unlisted.stg", Identifier()},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(manager->isListed(c.name), c.listed);
        // getPath falls back to the name itself for anything that is not listed.
        EXPECT_EQ(manager->getPath(c.name), c.path);
        if (c.listed)
        {
            EXPECT_EQ(manager->getTable().at(c.name).identifier, c.id);
        }
    }
    // There are five entries: early, Shapes, both, UUID and after.
    EXPECT_EQ(manager->getTable().size(), 5u);
    EXPECT_NE(out.text().find("no path for block"), std::string::npos);
    EXPECT_NE(out.text().find("no path for number"), std::string::npos);

    // a name without a class finds no factory
    platform::ComPtr<Persistor> none;
    // With an empty class no factory is found, so none stays empty and no file is created.
    manager->query(&none, "early", Persistor::Create);
    EXPECT_FALSE(none);
    EXPECT_FALSE(std::filesystem::exists(dir / "early.stg"));

    // add replaces class and path; remove forgets
    manager->add("early", defaultPersistorIdentifier(), "replaced.stg", true);
    EXPECT_EQ(manager->getPath("early"), "replaced.stg");
    manager->remove(std::string("early"));
    EXPECT_FALSE(manager->isListed("early"));
    // Removing a name that is not listed is accepted and changes nothing.
    manager->remove(std::string("never there"));
}

// A class GUID is the first four integers laid one after the other, each lowest byte first; any
// further integers are reported and left out.
TEST(PersistorsManager, UuidTakesItsFirstFourIntegers)
{
    // The integers 0x04030201 to 0x100F0E0D, each laid lowest byte first, give bytes 01 to 10,
    // which read back as these GUID fields.
    const GUID expected = {0x04030201, 0x0605, 0x0807, {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10}};
    struct Case
    {
        const char* uuid;
        size_t asserts;
    };
    // All rows share the same first four integers; any extra integers cost exactly one assertion,
    // whether there is one extra or three.
    const std::vector<Case> cases = {
        {"{0x04030201, 0x08070605, 0x0C0B0A09, 0x100F0E0D}", 0},
        {"{0x04030201, 0x08070605, 0x0C0B0A09, 0x100F0E0D, 0x7F}", 1},
        {"{0x04030201, 0x08070605, 0x0C0B0A09, 0x100F0E0D, 1, 2, 3}", 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.uuid);
        TempDir dir;
        ScopedCwd cwd(dir.path());
        dir.write("Config/Persistors.cfg", crlf(std::string("uuid = ") + c.uuid + ";\nnamed = \"named.stg\";\n"));
        DPrintCapture out;
        AssertCapture asserts;
        platform::ComPtr<PersistorsManager> manager(new PersistorsManager);
        EXPECT_EQ(asserts.count(), c.asserts);
        ASSERT_TRUE(manager->isListed("named"));
        EXPECT_EQ(manager->getTable().at("named").identifier, Identifier(std::string(), expected));
        EXPECT_EQ(manager->getPath("named"), "named.stg");
    }
}

TEST(PersistorsManager, QueryOpensAStorageSerializerUnderTheName)
{
    TempDir dir;
    ScopedCwd cwd(dir.path());
    dir.write("Config/Persistors.cfg", crlf(std::string(kDefaultUuid) + "table = \"data\\\\table.stg\";\n"));
    dir.mkdir("data");
    ScopedPersistors persistors;
    platform::ComPtr<Persistor> writer;
    // Create on a listed name opens a StorageSerializer at its listed path data\table.stg; the
    // serializer is named by the key and uses the global factory manager.
    persistors->query(&writer, "table", Persistor::Create);
    ASSERT_TRUE(writer);
    EXPECT_TRUE(dynamic_cast<StorageSerializer*>(writer.get()));
    EXPECT_EQ(writer->getName(), "table");
    EXPECT_TRUE(writer->isOpened());
    EXPECT_EQ(writer->getFactory(), globalFactoryManager);
    int v = 9;
    *dynamic_cast<Serializer*>(writer.get()) << v;
    // Dropping the last reference ends the writer; the check that follows shows the file now
    // exists.
    writer.reset();
    EXPECT_TRUE(std::filesystem::exists(dir / "data/table.stg"));

    // an unlisted name is its own path
    platform::ComPtr<Persistor> plain;
    persistors->query(&plain, "plain.stg", Persistor::Create);
    ASSERT_TRUE(plain);
    plain.reset();
    EXPECT_TRUE(std::filesystem::exists(dir / "plain.stg"));

    platform::ComPtr<Persistor> reader;
    // Read opens the same path without a factory, and the same << operator reads the stored 9 back
    // into back.
    persistors->query(&reader, "table", Persistor::Read);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->getFactory(), nullptr);
    int back = 0;
    *dynamic_cast<Serializer*>(reader.get()) << back;
    EXPECT_EQ(back, 9);
    reader.reset();

    // an opening that fails reaches the caller and the persistor is released
    dir.write("bad.stg", "text");
    platform::ComPtr<Persistor> bad;
    // A file whose content is plain text makes the open throw; the throw passes through query to
    // the caller, and bad stays empty.
    EXPECT_EQ(thrownText([&] { persistors->query(&bad, "bad.stg", Persistor::Read); }), "string:Failed to open docfile: bad.stg");
    EXPECT_FALSE(bad);

    // clear deletes the file, the entry stays
    persistors->clear("table");
    // clear deletes the file at the listed path but keeps the entry, and clearing an unknown name
    // is accepted.
    EXPECT_FALSE(std::filesystem::exists(dir / "data/table.stg"));
    EXPECT_TRUE(persistors->isListed("table"));
    persistors->clear("nothing here");
}

TEST(PersistorsManager, MissingListsPrintFailedToParseTwice)
{
    TempDir dir;
    ScopedCwd cwd(dir.path());
    DPrintCapture out;
    platform::ComPtr<PersistorsManager> manager(new PersistorsManager);
    // Each of the two missing list files prints the message once, yet the default class is still
    // present.
    EXPECT_EQ(out.text(), "Failed to parse Failed to parse ");
    EXPECT_TRUE(manager->getTable().empty());
    EXPECT_TRUE(manager->isPresent(defaultPersistorIdentifier()));
}

TEST(LibraryStartUp, MakesAndReleasesTheServices)
{
    TempDir dir;
    ScopedCwd cwd(dir.path());
    dir.write("Config/Persistors.cfg", "");
    dir.write("Config/Localizer.cfg", "");
    ASSERT_EQ(globalPersistorsManager, nullptr);
    // Codes 2 and 3 return 1 without creating any service.
    EXPECT_EQ(commonModuleEntry(nullptr, 2, nullptr), 1);
    EXPECT_EQ(commonModuleEntry(nullptr, 3, nullptr), 1);
    EXPECT_EQ(globalFactoryManager, nullptr);

    // Code 1 creates the file, factory and persistors managers; a second code 1 keeps the same
    // objects.
    EXPECT_EQ(commonModuleEntry(nullptr, 1, nullptr), 1);
    Brastel::Common::IManager* files = globalFileManager;
    FactoryManager* factories = globalFactoryManager;
    PersistorsManager* persistors = globalPersistorsManager;
    ASSERT_TRUE(files && factories && persistors);
    EXPECT_EQ(commonModuleEntry(nullptr, 1, nullptr), 1);  // once only
    EXPECT_EQ(globalFactoryManager, factories);
    EXPECT_EQ(globalPersistorsManager, persistors);
    EXPECT_EQ(globalLog, nullptr);
    // each holds the one reference of the start-up
    factories->AddRef();
    EXPECT_EQ(factories->Release(), 1u);

    // Code 0 releases all three managers and nulls the globals; a repeat still returns 1, and code
    // 1 can start them again.
    EXPECT_EQ(commonModuleEntry(nullptr, 0, nullptr), 1);
    EXPECT_EQ(globalFileManager, nullptr);
    EXPECT_EQ(globalFactoryManager, nullptr);
    EXPECT_EQ(globalPersistorsManager, nullptr);
    EXPECT_EQ(commonModuleEntry(nullptr, 0, nullptr), 1);  // nothing to release

    EXPECT_EQ(commonModuleEntry(nullptr, 1, nullptr), 1);
    EXPECT_NE(globalFileManager, nullptr);
    EXPECT_NE(globalFactoryManager, nullptr);
    EXPECT_NE(globalPersistorsManager, nullptr);
    EXPECT_EQ(commonModuleEntry(nullptr, 0, nullptr), 1);
}

TEST(System, InitialiseProcessAndHistory)
{
    Brastel::Common::System system;
    // Before initialize, process fails and records nothing, and reinitialize fails too.
    EXPECT_FALSE(system.process(5ul));
    EXPECT_TRUE(system.getHistory().empty());
    EXPECT_FALSE(system.reinitialize());
    EXPECT_FALSE(system.initialized());
    EXPECT_FALSE(system.process());
    EXPECT_TRUE(system.initialize());
    // A second initialize fails.
    EXPECT_FALSE(system.initialize());
    for (unsigned long t : {10ul, 20ul, 30ul}) EXPECT_TRUE(system.process(t));
    // After 10, 20 and 30 the history holds only 20 and 30.
    EXPECT_EQ(system.getHistory(), (std::deque<uint32_t>{20, 30}));
    EXPECT_TRUE(system.reinitialize());
    EXPECT_TRUE(system.initialized());
    // uninitialize succeeds once; a second call fails.
    EXPECT_TRUE(system.uninitialize());
    EXPECT_FALSE(system.uninitialize());

    AssertCapture asserts;
    {
        Brastel::Common::System live;
        live.initialize();
    }
    // A System destroyed while it is still initialized raises one assertion.
    EXPECT_EQ(asserts.count(), 1u);
}
