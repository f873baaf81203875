/*
 * Carries one command to the board process and brings back its reply. Each request works out the
 * path from the environment, opens a fresh connection, sends the line with a newline as end mark
 * and reads until the board closes. No state is kept between calls.
 */
#include "control.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kvt::board {

std::string control_socket_path()
{
    const char *p = std::getenv("KVT_BOARD_CTL");
    // An empty variable counts as unset, here and for the directory.
    if (p && *p)
        return p;
    const char *dir = std::getenv("KVT_DEVDIR");
    return std::string(dir && *dir ? dir : "/dev") + "/kvt_board";
}

bool board_request(const std::string &line, std::string *status, std::string *body)
{
    std::string path = control_socket_path();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) {
        *status = "control socket path too long";
        return false;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0 || connect(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) < 0) {
        *status = "no board at " + path + ": " + std::strerror(errno);
        if (s >= 0)
            close(s);
        return false;
    }
    std::string msg = line + "\n";
    if (send(s, msg.data(), msg.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(msg.size())) {
        *status = std::string("send: ") + std::strerror(errno);
        close(s);
        return false;
    }
    std::string reply;
    char buf[4096];
    ssize_t n;
    while ((n = read(s, buf, sizeof buf)) > 0)
        reply.append(buf, static_cast<size_t>(n));
    close(s);
    // "ok\nrx 3\n" splits into "ok" and "rx 3\n". Without a newline the whole reply becomes the
    // status.
    auto nl = reply.find('\n');
    *status = reply.substr(0, nl);
    *body = nl == std::string::npos ? "" : reply.substr(nl + 1);
    return true;
}

} // namespace kvt::board
