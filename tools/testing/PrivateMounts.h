// Test support: a small file system of the test's own, mounted where only one child process sees it.
#pragma once

#include <cstddef>
#include <string>

namespace testing_support
{
// To be called in a child process (single-threaded, as fork() leaves it): gives it mount points of
// its own, directly as root or through a user namespace of its own, so that nothing it mounts
// reaches another process. False when the system allows neither (a container may not).
bool enterPrivateMounts();

// Mounts an empty tmpfs of `bytes` bytes over the folder `where`; after enterPrivateMounts only.
bool mountSmallTmpfs(const std::string& where, size_t bytes);
} // namespace testing_support
