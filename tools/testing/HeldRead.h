// Test support: a read of an input held halfway (the platform's KELVANE_READ_HOLD hook) while the
// test changes the file, as another process may.
#pragma once

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>

namespace testing_support
{
// Runs `read`, whose read of the file at the absolute path `path` is held halfway while `change`
// runs on the file. True when the read was held; a read that never holds is not waited for past
// its end. The platform holds each file name once in a process.
inline bool readWhileChanged(const std::string& path, const std::function<void(const std::string&)>& change,
                             const std::function<void()>& read)
{
    ::setenv("KELVANE_READ_HOLD", std::filesystem::path(path).filename().c_str(), 1);
    std::atomic<bool> done{false};
    bool held = false;
    std::thread changer([&] {
        const std::string marker = path + ".held";
        while (!done.load() && !std::filesystem::exists(marker)) ::usleep(1000);
        if (!std::filesystem::exists(marker)) return;
        held = true;
        change(path);
        std::filesystem::remove(marker);
    });
    read();
    done.store(true);
    changer.join();
    ::unsetenv("KELVANE_READ_HOLD");
    return held;
}
} // namespace testing_support
