// File readers and their manager.
#include "common/include/FileReader.h"

#include "tools/testing/TempDir.h"

#include <gtest/gtest.h>

using namespace Brastel::Common;

TEST(FileReader, ReadsSeeksAndTells)
{
    testing_support::TempDir dir;
    dir.write("Data/x.bin", "0123456789");
    Manager manager;
    // The name differs from the written Data/x.bin in case and uses backslashes, so opening
    // succeeds only if the manager resolves the path, while getName still returns the name exactly
    // as it was passed.
    IReader* reader = manager.createReader(dir / "DATA\\X.BIN");   // through the path resolver
    ASSERT_NE(reader, nullptr);
    ASSERT_TRUE(reader->isOpened());
    EXPECT_EQ(reader->getName(), dir / "DATA\\X.BIN");
    char buffer[16] = {};
    EXPECT_TRUE(reader->read(buffer, 4));
    EXPECT_EQ(std::string(buffer, 4), "0123");
    int32_t position = -1;
    EXPECT_TRUE(reader->tell(position));
    EXPECT_EQ(position, 4);
    EXPECT_TRUE(reader->seek(7));
    // After seek(7) only three bytes remain, so asking for 10 fills just buffer[0..2] with "789".
    EXPECT_TRUE(reader->read(buffer, 10));   // a short read still succeeds
    EXPECT_EQ(std::string(buffer, 3), "789");
    char c = 'x';
    EXPECT_TRUE(reader->readChar(c));   // at the end: success and 0
    EXPECT_EQ(c, 0);
    EXPECT_TRUE(reader->seek(1));
    EXPECT_TRUE(reader->readChar(c));
    EXPECT_EQ(c, '1');
    // A negative offset is refused with false.
    EXPECT_FALSE(reader->seek(-1));
    reader->release();
    manager.destroyReader(nullptr);
}

TEST(FileReader, MissingAndEmptyFilesAreNotOpened)
{
    testing_support::TempDir dir;
    dir.write("empty.bin", "");
    Manager manager;
    // A missing file and a zero-length file both yield a reader object that is not opened, and
    // every call on it fails.
    for (const std::string& name : {dir / "missing.bin", dir / "empty.bin"})
    {
        SCOPED_TRACE(name);
        IReader* reader = manager.createReader(name);
        ASSERT_NE(reader, nullptr);
        EXPECT_FALSE(reader->isOpened());
        char buffer[4];
        int32_t position = 0;
        char c = 'x';
        EXPECT_FALSE(reader->read(buffer, 4));
        EXPECT_FALSE(reader->seek(0));
        EXPECT_FALSE(reader->tell(position));
        EXPECT_FALSE(reader->readChar(c));
        // Even when it fails, readChar sets c to 0, overwriting the 'x' set above.
        EXPECT_EQ(c, 0);
        reader->release();
    }
}
