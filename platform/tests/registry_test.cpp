// File-backed registry.
#include "platform/win32/registry.h"
#include "tools/testing/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>

using testing_support::TempDir;

namespace
{
// dir is declared first, so the folder exists before KELVANE_REGISTRY_DIR is set to it, and it is
// removed only after the destructor unsets the variable.
struct RegistryDir
{
    TempDir dir;
    RegistryDir() { setenv("KELVANE_REGISTRY_DIR", dir.path().c_str(), 1); }
    ~RegistryDir() { unsetenv("KELVANE_REGISTRY_DIR"); }
};
} // namespace

TEST(Registry, ValueRoundTripAndTypes)
{
    RegistryDir reg;
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\TARVEX", &key), ERROR_SUCCESS);
    const char dir[] = "/opt/tool/";
    // sizeof dir counts the terminating zero: the ten characters of "/opt/tool/" plus one make 11
    // bytes, the size the queries below expect back.
    ASSERT_EQ(RegSetValueExA(key, "Dir", 0, REG_SZ, reinterpret_cast<const BYTE*>(dir), sizeof dir), ERROR_SUCCESS);
    RegCloseKey(key);

    // The key was made with backslashes and is found here with forward slashes, so both separators
    // name the same key.
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE/TARVEX", 0, KEY_READ, &key), ERROR_SUCCESS);
    DWORD type = 0, size = 0;
    // A null data buffer asks only for the type and the stored size.
    ASSERT_EQ(RegQueryValueExA(key, "Dir", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(size, sizeof dir);  // the terminating zero is stored
    char small[4];
    DWORD smallSize = sizeof small;
    // A 4-byte buffer cannot hold the 11 bytes, so the call answers ERROR_MORE_DATA and still
    // writes the needed size into smallSize.
    EXPECT_EQ(RegQueryValueExA(key, "Dir", nullptr, nullptr, reinterpret_cast<BYTE*>(small), &smallSize), ERROR_MORE_DATA);
    EXPECT_EQ(smallSize, sizeof dir);
    char buf[64];
    size = sizeof buf;
    ASSERT_EQ(RegQueryValueExA(key, "Dir", nullptr, &type, reinterpret_cast<BYTE*>(buf), &size), ERROR_SUCCESS);
    EXPECT_STREQ(buf, dir);
    EXPECT_EQ(RegQueryValueExA(key, "Missing", nullptr, &type, nullptr, &size), static_cast<LONG>(ERROR_FILE_NOT_FOUND));
    RegCloseKey(key);

    // Each key is a folder under the root, named after its hive, and each value is a file named
    // with the value's name plus ".value".
    EXPECT_TRUE(std::filesystem::exists(reg.dir / "HKEY_LOCAL_MACHINE/SOFTWARE/TARVEX/Dir.value"));
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Other", 0, KEY_READ, &key), static_cast<LONG>(ERROR_FILE_NOT_FOUND));
}

// A value is a file named after it: every name that fits the folder's limit is stored, a longer
// one is refused as too long.
TEST(Registry, ValueNamesUpToTheFileNameLimit)
{
    // A 249-character name plus the six characters of ".value" makes a 255-character file name and
    // is stored; 250 characters make 256 and are refused.
    struct Case
    {
        size_t length;   // of the value's name; its file adds ".value"
        LONG result;
    } cases[] = {{240, ERROR_SUCCESS}, {249, ERROR_SUCCESS}, {250, ERROR_FILENAME_EXCED_RANGE}};
    RegistryDir reg;
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\TARVEX", &key), ERROR_SUCCESS);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.length);
        const std::string name(c.length, 'v');
        const DWORD value = 7;
        EXPECT_EQ(RegSetValueExA(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4), c.result);
        DWORD read = 0, size = 4;
        // A refused name leaves no value behind, so reading it finds nothing and read stays zero.
        EXPECT_EQ(RegQueryValueExA(key, name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&read), &size),
                  c.result == ERROR_SUCCESS ? ERROR_SUCCESS : static_cast<LONG>(ERROR_FILE_NOT_FOUND));
        EXPECT_EQ(read, c.result == ERROR_SUCCESS ? value : 0u);
    }
    RegCloseKey(key);
    // Only the 240- and 249-character values have files in the key's folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(reg.dir / "HKEY_LOCAL_MACHINE/SOFTWARE/TARVEX"),
                            std::filesystem::directory_iterator()),
              2);
}

TEST(Registry, RefusesKeysThatLeaveTheRoot)
{
    RegistryDir reg;
    HKEY key = nullptr;
    // A path that climbs above the hive with ".." is refused, and the out handle stays null.
    EXPECT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\..\\..\\escape", &key), static_cast<LONG>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(key, nullptr);
    EXPECT_EQ(RegCreateKeyA(nullptr, "x", &key), static_cast<LONG>(ERROR_INVALID_HANDLE));
}

TEST(Registry, UnwritableRootFailsWithoutThrowing)
{
    if (geteuid() == 0) GTEST_SKIP() << "root writes anywhere";
    RegistryDir reg;
    ::chmod(reg.dir.path().c_str(), 0500);
    HKEY key = nullptr;
    // The root is read-only (0500), so making the key folder fails; the call must return an error
    // code rather than throw.
    EXPECT_NE(RegCreateKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\TARVEX", &key), ERROR_SUCCESS);
    ::chmod(reg.dir.path().c_str(), 0700);
}
