// Test support: waiting for what another thread or process makes true, as long as only a fault
// could take.
#pragma once

#include <chrono>
#include <cstdint>
#include <thread>

namespace testing_support
{
// The bound of such waits. A passing run ends its wait as soon as the condition holds; a busy
// machine or a sanitizer may hold a thread back for seconds.
constexpr std::chrono::seconds kPatience{60};
constexpr uint32_t kPatienceMs = 60000;

// Polls `done` until it holds or kPatience has passed; its last answer.
template <class F>
bool eventually(F done)
{
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (!done())
    {
        if (std::chrono::steady_clock::now() >= until) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}
} // namespace testing_support
