// kvt_board_ctl: sends one command to the board process and prints its
// reply; exit status 0 when the board answered "ok", 1 otherwise.
//
//   kvt_board_ctl COMMAND [ARG...]
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "control.h"
#include "kvt_log.h"

const char *const kvt_program_name = "kvt_board_ctl";

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: kvt_board_ctl COMMAND [ARG...]\n");
        return 2;
    }
    std::string line;
    for (int i = 1; i < argc; i++) {
        if (std::strchr(argv[i], '\n')) {
            std::fprintf(stderr, "kvt_board_ctl: newline in argument\n");
            return 2;
        }
        if (i > 1)
            line += ' ';
        line += argv[i];
    }
    line += '\n';
    std::string path = kvt::board::control_socket_path();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path)
        return 1;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0 || connect(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) < 0) {
        std::fprintf(stderr, "kvt_board_ctl: no board at %s: %s\n", path.c_str(), std::strerror(errno));
        return 1;
    }
    if (send(s, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
        std::fprintf(stderr, "kvt_board_ctl: send: %s\n", std::strerror(errno));
        return 1;
    }
    std::string reply;
    char buf[4096];
    ssize_t n;
    while ((n = read(s, buf, sizeof buf)) > 0)
        reply.append(buf, static_cast<size_t>(n));
    close(s);
    auto nl = reply.find('\n');
    std::string status = reply.substr(0, nl);
    std::string body = nl == std::string::npos ? "" : reply.substr(nl + 1);
    std::fputs(body.c_str(), stdout);
    if (status == "ok")
        return 0;
    std::fprintf(stderr, "%s\n", status.c_str());
    return 1;
}
