// kvt-board-init: PID 1 of a simulated board (and of its LAN peers).
//
//   kvt-board-init [--syslog SOCKET:FILE] [--no-pid1-check] -- COMMAND [ARGS...]
//
// Before anything of the board is executed it drops CAP_SYS_TIME,
// CAP_SYS_MODULE and CAP_SYS_BOOT from the bounding, inheritable, ambient,
// permitted and effective sets, and checks that they are gone: no namespace
// isolates the machine's clock, module table or reboot, so a board program
// whose clock set, module load or reboot slips past a stand-in must fail with
// EPERM. If the drop cannot be verified nothing is started (exit 125).
//
// It then starts COMMAND, reaps every orphan that the board leaves to it
// (daemon(), "prog &"), optionally serves a syslog socket whose datagrams are
// appended one per line to FILE, and exits with COMMAND's status (128+signal
// when it was killed) as soon as COMMAND ends; the kernel then ends every
// other process of the PID namespace.
#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kExitNotIsolated = 125;
constexpr std::array<int, 3> kDroppedCaps = {CAP_SYS_TIME, CAP_SYS_MODULE, CAP_SYS_BOOT};

void complain(const char *what) {
    std::fprintf(stderr, "kvt-board-init: %s: %s\n", what, std::strerror(errno));
}

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    Fd(Fd &&o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    Fd &operator=(Fd &&o) noexcept {
        if (this != &o) {
            reset();
            fd_ = o.fd_;
            o.fd_ = -1;
        }
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }
    void reset() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

bool capget_v3(__user_cap_data_struct (&data)[2]) {
    __user_cap_header_struct hdr{_LINUX_CAPABILITY_VERSION_3, 0};
    return syscall(SYS_capget, &hdr, data) == 0;
}

bool capset_v3(__user_cap_data_struct (&data)[2]) {
    __user_cap_header_struct hdr{_LINUX_CAPABILITY_VERSION_3, 0};
    return syscall(SYS_capset, &hdr, data) == 0;
}

bool cap_in(const __u32 (&words)[2], int cap) {
    return (words[cap / 32] >> (cap % 32)) & 1u;
}

// Drops the board's forbidden capabilities everywhere and proves they are gone.
bool drop_capabilities() {
    for (int cap : kDroppedCaps) {
        if (prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0 && errno != EINVAL) {
            complain("dropping a capability from the bounding set");
            return false;
        }
        // Lowering an ambient capability always succeeds on kernels that have them.
        if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_LOWER, cap, 0, 0) != 0 && errno != EINVAL) {
            complain("lowering an ambient capability");
            return false;
        }
    }
    __user_cap_data_struct data[2]{};
    if (!capget_v3(data)) {
        complain("capget");
        return false;
    }
    for (int cap : kDroppedCaps) {
        const __u32 bit = 1u << (cap % 32);
        data[cap / 32].effective &= ~bit;
        data[cap / 32].permitted &= ~bit;
        data[cap / 32].inheritable &= ~bit;
    }
    if (!capset_v3(data)) {
        complain("capset");
        return false;
    }

    // Verify: nothing below may ever regain these capabilities.
    __user_cap_data_struct now[2]{};
    if (!capget_v3(now)) {
        complain("capget");
        return false;
    }
    const __u32 eff[2] = {now[0].effective, now[1].effective};
    const __u32 prm[2] = {now[0].permitted, now[1].permitted};
    const __u32 inh[2] = {now[0].inheritable, now[1].inheritable};
    for (int cap : kDroppedCaps) {
        if (prctl(PR_CAPBSET_READ, cap, 0, 0, 0) != 0 || cap_in(eff, cap) || cap_in(prm, cap) ||
            cap_in(inh, cap) || prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_IS_SET, cap, 0, 0) == 1) {
            std::fprintf(stderr, "kvt-board-init: capability %d is still held; refusing to start\n", cap);
            return false;
        }
    }
    return true;
}

// The syslog capture: a datagram socket at `path`, every message appended to `file`.
class SyslogCapture {
public:
    bool open(const std::string &path, const std::string &file) {
        file_ = file;
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        if (path.size() >= sizeof(addr.sun_path)) {
            std::fprintf(stderr, "kvt-board-init: syslog socket path too long\n");
            return false;
        }
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        fd_ = Fd(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (!fd_.ok()) {
            complain("syslog socket");
            return false;
        }
        int size = 1 << 20;
        setsockopt(fd_.get(), SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size);
        ::unlink(path.c_str());
        if (bind(fd_.get(), reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
            complain("binding the syslog socket");
            return false;
        }
        if (chmod(path.c_str(), 0666) != 0) {
            complain("chmod of the syslog socket");
            return false;
        }
        return true;
    }

    int fd() const { return fd_.get(); }

    // Appends every waiting datagram; returns when none is left.
    void drain() {
        if (!fd_.ok())
            return;
        for (;;) {
            ssize_t n = recv(fd_.get(), buf_.data(), buf_.size() - 1, 0);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            size_t len = static_cast<size_t>(n);
            while (len > 0 && (buf_[len - 1] == '\0' || buf_[len - 1] == '\n'))
                --len;
            buf_[len++] = '\n';
            // Reopened per message, so a test that truncates or removes the file
            // sees the following messages in the new one.
            Fd out(::open(file_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
            if (out.ok()) {
                ssize_t w = write(out.get(), buf_.data(), len);
                (void)w;
            }
        }
    }

private:
    Fd fd_;
    std::string file_;
    std::vector<char> buf_ = std::vector<char>(65536 + 1);
};

void ignore_signal(int) {}

}  // namespace

int main(int argc, char **argv) {
    std::string syslog_arg;
    bool pid1_check = true;
    int i = 1;
    for (; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--") {
            ++i;
            break;
        } else if (a == "--syslog" && i + 1 < argc) {
            syslog_arg = argv[++i];
        } else if (a == "--no-pid1-check") {
            pid1_check = false;
        } else {
            std::fprintf(stderr, "usage: kvt-board-init [--syslog SOCKET:FILE] -- COMMAND [ARGS...]\n");
            return kExitNotIsolated;
        }
    }
    if (i >= argc) {
        std::fprintf(stderr, "kvt-board-init: no command\n");
        return kExitNotIsolated;
    }
    if (pid1_check && getpid() != 1) {
        std::fprintf(stderr, "kvt-board-init: not PID 1 of a new PID namespace; refusing to start\n");
        return kExitNotIsolated;
    }
    if (!drop_capabilities())
        return kExitNotIsolated;

    SyslogCapture capture;
    if (!syslog_arg.empty()) {
        size_t colon = syslog_arg.find(':');
        if (colon == std::string::npos || !capture.open(syslog_arg.substr(0, colon), syslog_arg.substr(colon + 1)))
            return kExitNotIsolated;
    }

    // As PID 1 of a namespace, a signal without a handler is discarded; give
    // these handlers so that they queue, then read them through a signalfd.
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGCHLD, SIGTERM, SIGINT, SIGHUP}) {
        sigaddset(&set, s);
        struct sigaction sa{};
        sa.sa_handler = ignore_signal;
        sigaction(s, &sa, nullptr);
    }
    sigset_t old;
    sigprocmask(SIG_BLOCK, &set, &old);
    Fd sfd(signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
    if (!sfd.ok()) {
        complain("signalfd");
        return kExitNotIsolated;
    }

    pid_t child = fork();
    if (child < 0) {
        complain("fork");
        return kExitNotIsolated;
    }
    if (child == 0) {
        for (int s : {SIGCHLD, SIGTERM, SIGINT, SIGHUP})
            signal(s, SIG_DFL);
        sigprocmask(SIG_SETMASK, &old, nullptr);
        execvp(argv[i], argv + i);
        std::fprintf(stderr, "kvt-board-init: cannot run %s: %s\n", argv[i], std::strerror(errno));
        _exit(127);
    }

    int status = 0;
    for (;;) {
        pollfd fds[2] = {{sfd.get(), POLLIN, 0}, {capture.fd(), POLLIN, 0}};
        int n = poll(fds, capture.fd() >= 0 ? 2 : 1, -1);
        if (n < 0 && errno != EINTR) {
            complain("poll");
            return kExitNotIsolated;
        }
        if (capture.fd() >= 0 && (fds[1].revents & POLLIN))
            capture.drain();
        if (!(fds[0].revents & POLLIN))
            continue;
        signalfd_siginfo si{};
        bool child_done = false;
        while (read(sfd.get(), &si, sizeof si) == static_cast<ssize_t>(sizeof si)) {
            if (si.ssi_signo == SIGCHLD)
                continue;
            // Passed on to the command; the board ends when it ends.
            kill(child, static_cast<int>(si.ssi_signo));
        }
        for (;;) {
            int st = 0;
            pid_t p = waitpid(-1, &st, WNOHANG);
            if (p <= 0)
                break;
            if (p == child) {
                status = st;
                child_done = true;
            }
        }
        if (child_done)
            break;
    }
    capture.drain();
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return 128 + WTERMSIG(status);
}
