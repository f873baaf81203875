/*
 * Appends a shell command line to a trace file if the environment names one, then hands it to the
 * installed runner or, without one, to system().
 */
#include "kvt_system.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

std::atomic<kvt_system_runner> runner{nullptr};

// One writev per command so that lines of concurrent processes do not mix.
void trace_command(const char *cmd)
{
    const char *path = getenv("KVT_SYSTEM_TRACE");
    if (path == nullptr || *path == '\0')
        return;
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    // A trace file that cannot be opened does not keep the command from running.
    if (fd < 0)
        return;
    iovec parts[2] = {{const_cast<char *>(cmd), strlen(cmd)}, {const_cast<char *>("\n"), 1}};
    // Retried only when a signal interrupted the call before anything was written.
    while (writev(fd, parts, 2) < 0 && errno == EINTR) {
    }
    close(fd);
}

} // namespace

int kvt_system(const char *cmd)
{
    if (cmd == nullptr)
        return -1;
    trace_command(cmd);
    kvt_system_runner run = runner.load();
    return run != nullptr ? run(cmd) : system(cmd);
}

kvt_system_runner kvt_system_set_runner(kvt_system_runner next)
{
    return runner.exchange(next);
}
