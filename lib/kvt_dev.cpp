// Device access: the system calls on the real board, requests to the board
// process where the node is a socket (see kvt_dev_wire.h).
#include "kvt_dev.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "kvt_dev_wire.h"

namespace {

using kvt::devwire::Reply;
using kvt::devwire::Request;

// One open of a board device: the socket to the board, and one request at a
// time on it.
struct BoardFile {
    int sock = -1;
    std::mutex mu;
    ~BoardFile()
    {
        if (sock >= 0)
            ::close(sock);
    }
};

std::mutex table_mu;
std::map<int, std::shared_ptr<BoardFile>> table; // by the readiness eventfd

std::shared_ptr<BoardFile> lookup(int fd)
{
    std::lock_guard lk(table_mu);
    auto it = table.find(fd);
    return it == table.end() ? nullptr : it->second;
}

ssize_t send_all_retry(int sock, const void *buf, size_t len)
{
    for (;;) {
        ssize_t n = ::send(sock, buf, len, MSG_NOSIGNAL);
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

// Receives the reply; with fd_out, also the descriptor it carries.
bool recv_reply(int sock, Reply *reply, int *fd_out)
{
    iovec iov{reply, sizeof *reply};
    // Room for the descriptor and for the credentials the kernel adds.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int)) + CMSG_SPACE(64)];
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n;
    do {
        n = ::recvmsg(sock, &msg, MSG_CMSG_CLOEXEC);
    } while (n < 0 && errno == EINTR);
    int passed = -1;
    for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS && c->cmsg_len >= CMSG_LEN(sizeof(int)))
            std::memcpy(&passed, CMSG_DATA(c), sizeof(int));
    if (n != static_cast<ssize_t>(sizeof *reply) || reply->magic != kvt::devwire::kMagic) {
        if (passed >= 0)
            ::close(passed);
        errno = n < 0 ? errno : EIO;
        return false;
    }
    if (fd_out)
        *fd_out = passed;
    else if (passed >= 0)
        ::close(passed);
    return true;
}

// One request and its reply; the result as the board's driver returned it.
bool transact(BoardFile &f, const Request &req, Reply *reply)
{
    std::lock_guard lk(f.mu);
    if (send_all_retry(f.sock, &req, sizeof req) != static_cast<ssize_t>(sizeof req)) {
        if (errno == EPIPE || errno == ECONNRESET)
            errno = EIO;
        return false;
    }
    if (!recv_reply(f.sock, reply, nullptr))
        return false;
    if (reply->op != req.op) {
        errno = EIO;
        return false;
    }
    return true;
}

Request make_request(uint32_t op)
{
    Request r{};
    r.magic = kvt::devwire::kMagic;
    r.op = op;
    r.pid = static_cast<int32_t>(getpid());
    return r;
}

int open_board_node(const std::string &node, int flags)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (node.size() >= sizeof addr.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(addr.sun_path, node.c_str(), node.size() + 1);
    auto f = std::make_shared<BoardFile>();
    f->sock = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (f->sock < 0)
        return -1;
    // The kernel then attaches our credentials to every request, whatever
    // the board's end has set up yet; the board checks the pid against them.
    int one = 1;
    ::setsockopt(f->sock, SOL_SOCKET, SO_PASSCRED, &one, sizeof one);
    if (::connect(f->sock, reinterpret_cast<sockaddr *>(&addr), sizeof addr) < 0) {
        if (errno == ECONNREFUSED)
            errno = ENXIO; // a node whose driver is gone
        return -1;
    }
    Request req = make_request(kvt::devwire::OP_OPEN);
    req.flags = static_cast<uint32_t>(flags);
    Reply reply{};
    int efd = -1;
    {
        std::lock_guard lk(f->mu);
        if (send_all_retry(f->sock, &req, sizeof req) != static_cast<ssize_t>(sizeof req))
            return -1;
        if (!recv_reply(f->sock, &reply, &efd))
            return -1;
    }
    if (reply.result < 0) {
        if (efd >= 0)
            ::close(efd);
        errno = static_cast<int>(-reply.result);
        return -1;
    }
    if (efd < 0) {
        errno = EIO;
        return -1;
    }
    std::lock_guard lk(table_mu);
    table[efd] = std::move(f);
    return efd;
}

int result_of(const Reply &reply)
{
    if (reply.result < 0) {
        errno = static_cast<int>(-reply.result);
        return -1;
    }
    return static_cast<int>(reply.result);
}

} // namespace

std::string kvt_dev_node_path(const char *path)
{
    const char *dir = std::getenv("KVT_DEVDIR");
    if (dir && *dir && std::strncmp(path, "/dev/", 5) == 0)
        return std::string(dir) + "/" + (path + 5);
    return path;
}

int kvt_dev_open(const char *path, int flags)
{
    std::string node = kvt_dev_node_path(path);
    struct stat st {};
    if (::stat(node.c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
        return open_board_node(node, flags);
    return ::open(node.c_str(), flags | O_CLOEXEC);
}

ssize_t kvt_dev_read(int fd, void *buf, size_t count)
{
    auto f = lookup(fd);
    if (!f)
        return ::read(fd, buf, count);
    Request req = make_request(kvt::devwire::OP_READ);
    req.arg = reinterpret_cast<uintptr_t>(buf);
    req.count = count;
    Reply reply{};
    if (!transact(*f, req, &reply))
        return -1;
    if (reply.result < 0) {
        errno = static_cast<int>(-reply.result);
        return -1;
    }
    return static_cast<ssize_t>(reply.result);
}

int kvt_dev_ioctl(int fd, unsigned long request, unsigned long arg)
{
    auto f = lookup(fd);
    if (!f)
        return ::ioctl(fd, request, arg);
    Request req = make_request(kvt::devwire::OP_IOCTL);
    req.cmd = static_cast<uint32_t>(request);
    req.arg = arg;
    Reply reply{};
    if (!transact(*f, req, &reply))
        return -1;
    return result_of(reply);
}

int kvt_dev_close(int fd)
{
    std::shared_ptr<BoardFile> f;
    {
        std::lock_guard lk(table_mu);
        auto it = table.find(fd);
        if (it != table.end()) {
            f = std::move(it->second);
            table.erase(it);
        }
    }
    // The socket closes when the last request in flight on it is done.
    return ::close(fd);
}
