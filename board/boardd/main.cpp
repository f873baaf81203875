// kvt_board: the board process of a simulated board. Hosts the board kernel
// with the linked-in modules, the device models and the device nodes, and
// serves the control socket until SIGTERM or SIGINT.
//
//   kvt_board [--devdir DIR] [--ctl PATH] [--journal FILE] [--klog SOCKET] [--program]
//
// --klog sends the kernel log to a syslog socket as well (/dev/log in a
// board). --program starts with the FPGA programmed (default identity).
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "board.h"
#include "control.h"
#include "kvt_log.h"

const char *const kvt_program_name = "kvt_board";

namespace {

// The handler only sets this flag, which is all it may do without risk of interrupting a library
// call halfway; the main loop does the shutdown.
volatile sig_atomic_t stop_requested = 0;

void on_signal(int)
{
    stop_requested = 1;
}

int usage()
{
    std::fprintf(stderr, "usage: kvt_board [--devdir DIR] [--ctl PATH] [--journal FILE] [--klog SOCKET] [--program]\n");
    return 2;
}

void serve_client(kvt::board::Board &board, int c)
{
    // Clients are served one at a time, so a silent one may block a read for at most 5 seconds.
    timeval tv{5, 0};
    setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string line;
    char buf[512];
    while (line.find('\n') == std::string::npos && line.size() < 4096) {
        ssize_t n = read(c, buf, sizeof buf);
        if (n <= 0)
            break;
        line.append(buf, static_cast<size_t>(n));
    }
    // Anything behind the first newline is dropped. If the client stops sending before a newline,
    // the text received so far is the command.
    auto nl = line.find('\n');
    if (nl != std::string::npos)
        line.resize(nl);
    std::string reply = line.size() >= 4096 ? "error line too long\n" : board.command(line);
    size_t off = 0;
    // send() may take only part of a long reply such as the journal, so the rest is sent from off
    // onwards.
    while (off < reply.size()) {
        ssize_t n = send(c, reply.data() + off, reply.size() - off, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        off += static_cast<size_t>(n);
    }
}

} // namespace

int main(int argc, char **argv)
{
    const char *env_dir = std::getenv("KVT_DEVDIR");
    std::string devdir = env_dir && *env_dir ? env_dir : "/dev";
    std::string ctl, journal, klog;
    bool program = false;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--devdir" && i + 1 < argc)
            devdir = argv[++i];
        else if (a == "--ctl" && i + 1 < argc)
            ctl = argv[++i];
        else if (a == "--journal" && i + 1 < argc)
            journal = argv[++i];
        else if (a == "--klog" && i + 1 < argc)
            klog = argv[++i];
        else if (a == "--program")
            program = true;
        else
            return usage();
    }
    if (ctl.empty()) {
        // control_socket_path() reads the environment, so the --devdir value is put there first.
        // KVT_BOARD_CTL still takes precedence.
        setenv("KVT_DEVDIR", devdir.c_str(), 1);
        ctl = kvt::board::control_socket_path();
    }

    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);

    kvt::board::Board board(devdir);
    // A journal that was asked for must open, while a missing syslog below is only reported.
    if (!journal.empty() && !board.journal().open_file(journal)) {
        std::fprintf(stderr, "kvt_board: cannot open journal %s: %s\n", journal.c_str(), std::strerror(errno));
        return 1;
    }
    if (!klog.empty() && !board.forward_kernel_log(klog))
        std::fprintf(stderr, "kvt_board: no syslog at %s: %s\n", klog.c_str(), std::strerror(errno));
    if (program)
        board.fpga().program({});

    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (ctl.size() >= sizeof addr.sun_path) {
        std::fprintf(stderr, "kvt_board: control socket path too long\n");
        return 1;
    }
    std::memcpy(addr.sun_path, ctl.c_str(), ctl.size() + 1);
    int ls = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A socket file left by an earlier run would make bind() fail with "address in use".
    unlink(ctl.c_str());
    // Only the board's own user may command it.
    mode_t old = umask(077);
    // bind() creates the socket file under the current umask, so the mask must be set before it
    // and restored after.
    int rc = ls < 0 ? -1 : bind(ls, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    umask(old);
    if (rc < 0 || listen(ls, 16) < 0) {
        std::fprintf(stderr, "kvt_board: control socket %s: %s\n", ctl.c_str(), std::strerror(errno));
        return 1;
    }
    // Written once the socket is listening, so this entry means that commands can connect.
    board.journal().add("board", "up devdir=" + devdir + " ctl=" + ctl);

    while (!stop_requested) {
        pollfd p{ls, POLLIN, 0};
        // The 200 ms limit bounds the delay when a signal arrives between the flag test and
        // poll().
        int n = poll(&p, 1, 200);
        if (n <= 0)
            continue;
        int c = accept4(ls, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0)
            continue;
        serve_client(board, c);
        close(c);
    }
    close(ls);
    unlink(ctl.c_str());
    // The Board is still alive here. Its destructor runs on return, so kernel lines from unloading
    // modules can follow this entry.
    board.journal().add("board", "down");
    return 0;
}
