// Test support: fork, exec and collect.
#include "tools/testing/RunProcess.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testing_support
{
// Runs the program with the arguments, in cwd when it is not empty, with input on stdin, and
// collects stdout, stderr and how the program ended.
ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                         const std::string& input)
{
    ProcessResult r;
    int outPipe[2], errPipe[2], inPipe[2];
    // If a pipe cannot be made, the result is returned as constructed and nothing is run.
    if (::pipe(outPipe) || ::pipe(errPipe) || ::pipe(inPipe)) return r;
    pid_t pid = ::fork();
    if (pid == 0)
    {
        ::dup2(inPipe[0], 0);
        ::dup2(outPipe[1], 1);
        ::dup2(errPipe[1], 2);
        // Only the descriptors 0, 1 and 2 stay open in the child; a write end left open there
        // would keep the parent's read from ever reaching the end.
        for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1], inPipe[0], inPipe[1]}) ::close(fd);
        // A chdir or exec failure exits with 127; _exit skips the forked copy's exit handlers and
        // stdio flushing.
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(127);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    ::close(inPipe[0]);
    // The input is sent in one write and the pipe is then closed, so the child reads end of file
    // after it.
    if (!input.empty())
    {
        ssize_t n = ::write(inPipe[1], input.data(), input.size());
        (void)n;
    }
    ::close(inPipe[1]);
    // Both pipes are drained together, so a child that fills one pipe while the parent waits on
    // the other cannot block.
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    int open = 2;
    char buf[65536];
    while (open > 0)
    {
        if (::poll(fds, 2, -1) < 0)
        {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i)
        {
            // POLLHUP and POLLERR are also read, and the read then returns 0 or fails, which
            // closes that pipe.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0)
                (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
            else
            {
                ::close(fds[i].fd);
                // A negative descriptor makes poll skip the entry from then on.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR)
    {
    }
    // exitCode is set only on a normal exit and signal only when a signal ended the process.
    if (WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
    return r;
}
} // namespace testing_support
