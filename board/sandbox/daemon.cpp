// kvt-board-daemon: the body of the long-running stand-ins (sshd, syslogd,
// crond, httpd, udhcpc). A stand-in script runs it as
//
//   exec -a NAME kvt-board-daemon [ARGS...]
//
// It takes NAME as its process name too, so killall and pidof find it exactly
// as they find the real program (ARGS only show in its command line), then
// waits for a signal. Every signal but SIGCHLD keeps its default action, so
// TERM, HUP and KILL end it. With KVT_BOARD_DETACH=1 in its environment it
// detaches first as the real daemons do, so a system() that starts it
// returns at once (an environment variable, so that the command line stays
// the stand-in's own).
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// A stand-in script may have left a helper child before it became this
// program (udhcpc's lease); reap it, so no zombie carries the name.
void reap(int) {
    const int saved = errno;
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    errno = saved;
}

}  // namespace

int main(int argc, char **argv) {
    const char *name = argc > 0 && argv[0] ? argv[0] : "kvt-board-daemon";
    if (const char *slash = std::strrchr(name, '/'))
        name = slash + 1;
    prctl(PR_SET_NAME, name, 0, 0, 0);

    const char *detach = std::getenv("KVT_BOARD_DETACH");
    const bool background = detach && std::strcmp(detach, "1") == 0;
    unsetenv("KVT_BOARD_DETACH");
    if (background) {
        pid_t p = fork();
        if (p < 0)
            return 1;
        if (p > 0)
            return 0;
        setsid();
        int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            if (null > 2)
                close(null);
        }
    }
    for (int s = 1; s < NSIG; ++s)
        signal(s, SIG_DFL);
    struct sigaction sa{};
    sa.sa_handler = reap;
    sa.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    sigaction(SIGCHLD, &sa, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    reap(0);
    for (;;)
        pause();
}
