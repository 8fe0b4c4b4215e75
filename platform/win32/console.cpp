// Console key test over termios.
#include "platform/win32/console.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace
{
// Runs `f` with the terminal in non-canonical, no-echo mode.
template <class F>
auto withRawTerminal(F f)
{
    // The saved settings are filled in only when tcgetattr succeeds; otherwise `restore` stays
    // false and `f` runs with the terminal left as it is.
    termios old{};
    bool restore = ::tcgetattr(STDIN_FILENO, &old) == 0;
    if (restore)
    {
        termios raw = old;
        raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
        // With VMIN 1 and VTIME 0 a read waits for a single byte and does not wait for a newline,
        // since ICANON is off.
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    }
    auto r = f();
    // The saved settings are put back as soon as `f` returns, so the terminal leaves raw mode
    // before the caller sees the result.
    if (restore) ::tcsetattr(STDIN_FILENO, TCSANOW, &old);
    return r;
}
} // namespace

int _kbhit()
{
    if (!::isatty(STDIN_FILENO)) return 0;
    return withRawTerminal([] {
        pollfd p{STDIN_FILENO, POLLIN, 0};
        // A timeout of 0 makes poll return at once. The key is only detected and left unread, so a
        // later read still gets it.
        return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) ? 1 : 0;
    });
}

namespace platform
{
void waitForKey()
{
    if (!::isatty(STDIN_FILENO)) return;
    withRawTerminal([] {
        char c;
        ssize_t n;
        // The read is repeated only while it reports an error. One byte, or 0 at end of input,
        // ends the wait.
        do
            n = ::read(STDIN_FILENO, &c, 1);
        while (n < 0);
        return 0;
    });
}
} // namespace platform
