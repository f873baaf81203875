// kvt-board-daemon: the body of the long-running stand-ins (sshd, syslogd,
// crond, httpd, udhcpc). A stand-in script runs it as
//
//   exec -a NAME kvt-board-daemon
//
// It takes NAME as its process name too, so killall and pidof find it exactly
// as they find the real program, then waits for a signal; every signal keeps
// its default action, so TERM, HUP and KILL end it. With KVT_BOARD_DETACH=1
// in its environment it detaches first as the real daemons do, so a system()
// that starts it returns at once (an environment variable, not an argument,
// so its command line is the stand-in's name alone).
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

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
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (;;)
        pause();
}
