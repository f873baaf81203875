// Device nodes of the simulated board: see devnode.h.
#include "devnode.h"

#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "kvt_dev_wire.h"

namespace kvt::board {

using devwire::Reply;
using devwire::Request;

// Serves device nodes as Unix sockets. Registering a device creates a socket at the node's path
// with an accept thread, and an accepted connection gets its own thread that plays one open file.
// Its first record opens the driver's file and brings back an eventfd for polling; later records
// are reads and ioctls, answered in order. mu_ guards the nodes, the connections and their
// sockets. Threads are joined without holding it, because accept and connection threads take it
// themselves and would deadlock.
struct DevNodeServer::Node {
    std::string name;
    std::string path;
    int listen_fd = -1;
    std::thread thread;
};

namespace {

// A process that is gone, or a pid of -1, gives "?". The newline after the name is removed so that
// a journal entry stays on one line.
std::string comm_of(pid_t pid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/comm", static_cast<int>(pid));
    FILE *f = std::fopen(path, "r");
    if (!f)
        return "?";
    char buf[64] = {0};
    if (!std::fgets(buf, sizeof buf, f))
        buf[0] = 0;
    std::fclose(f);
    std::string s(buf);
    while (!s.empty() && (s.back() == '\n'))
        s.pop_back();
    return s.empty() ? "?" : s;
}

// One request with the sender's credentials, which the kernel attaches
// (SO_PASSCRED) and the sender cannot forge. 0 at end of connection.
ssize_t recv_request(int sock, Request *req, pid_t *sender)
{
    iovec iov{req, sizeof *req};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred)) + CMSG_SPACE(16 * sizeof(int))];
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n;
    do {
        n = ::recvmsg(sock, &msg, MSG_CMSG_CLOEXEC);
    } while (n < 0 && errno == EINTR);
    *sender = -1;
    // Without credentials *sender stays -1, which serve() refuses.
    for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS &&
            c->cmsg_len >= CMSG_LEN(sizeof(ucred))) {
            ucred cred;
            std::memcpy(&cred, CMSG_DATA(c), sizeof cred);
            *sender = cred.pid;
        } else if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
            // Descriptors are not part of the protocol: close what came.
            size_t nfds = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            // Left open, the descriptors a client sends would pile up in the board process.
            for (size_t i = 0; i < nfds; i++) {
                int fd;
                std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
                ::close(fd);
            }
        }
    }
    return n;
}

// The bytes of an ioctl record in the caller's memory, as hex; empty when
// they cannot be read.
std::string peek_hex(pid_t pid, uint64_t addr, size_t n)
{
    unsigned char buf[64];
    // At most 64 bytes, 128 hex digits, of a longer record are shown. A partial read of the
    // caller's memory counts as a failure.
    n = std::min(n, sizeof buf);
    iovec local{buf, n};
    iovec remote{reinterpret_cast<void *>(static_cast<uintptr_t>(addr)), n};
    if (n == 0 || ::process_vm_readv(pid, &local, 1, &remote, 1, 0) != static_cast<ssize_t>(n))
        return "";
    std::string out;
    char h[3];
    for (size_t i = 0; i < n; i++) {
        std::snprintf(h, sizeof h, "%02x", buf[i]);
        out += h;
    }
    return out;
}

// A pass_fd of 0 or more travels along as SCM_RIGHTS. The receiver gets a descriptor of its own,
// and the caller still has to close the one it passed.
bool send_reply(int sock, uint32_t op, int64_t result, int pass_fd = -1)
{
    Reply r{devwire::kMagic, op, result};
    iovec iov{&r, sizeof r};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    if (pass_fd >= 0) {
        std::memset(control, 0, sizeof control);
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        cmsghdr *c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &pass_fd, sizeof(int));
    }
    // MSG_NOSIGNAL turns a vanished client into a false return; without it SIGPIPE could end the
    // whole board process.
    return ::sendmsg(sock, &msg, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof r);
}

} // namespace

DevNodeServer::DevNodeServer(std::string devdir, std::function<void(const std::string &)> journal)
    : devdir_(std::move(devdir)), journal_(std::move(journal))
{
}

DevNodeServer::~DevNodeServer()
{
    std::vector<std::unique_ptr<Node>> nodes;
    std::vector<std::thread> threads;
    {
        std::lock_guard lk(mu_);
        // Makes accept_loop close a connection accepted from here on. Its thread would otherwise
        // start after the lists were emptied, and nobody would join it.
        stopping_ = true;
        for (auto &n : nodes_)
            nodes.push_back(std::move(n.second));
        nodes_.clear();
        // Wakes the connection threads out of their receive, which then reports the end of the
        // connection. They close the sockets themselves.
        for (int s : conn_socks_)
            ::shutdown(s, SHUT_RDWR);
        for (auto &c : conns_)
            threads.push_back(std::move(c.thread));
        conns_.clear();
    }
    for (auto &n : nodes) {
        ::shutdown(n->listen_fd, SHUT_RDWR);
        if (n->thread.joinable())
            n->thread.join();
        ::close(n->listen_fd);
        ::unlink(n->path.c_str());
    }
    for (auto &t : threads)
        if (t.joinable())
            t.join();
}

int DevNodeServer::on_register(unsigned int major, const std::string &name)
{
    auto node = std::make_unique<Node>();
    node->name = name;
    node->path = node_path(name);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path must leave room for its NUL: with the 108 bytes Linux gives sun_path, 107
    // characters fit.
    if (node->path.size() >= sizeof addr.sun_path)
        return -ENAMETOOLONG;
    std::memcpy(addr.sun_path, node->path.c_str(), node->path.size() + 1);
    node->listen_fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (node->listen_fd < 0)
        return -errno;
    ::unlink(node->path.c_str());
    int one = 1;
    if (::setsockopt(node->listen_fd, SOL_SOCKET, SO_PASSCRED, &one, sizeof one) < 0 ||
        ::bind(node->listen_fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) < 0 ||
        ::listen(node->listen_fd, 16) < 0) {
        // Saved before close(), which may change errno.
        int rc = -errno;
        ::close(node->listen_fd);
        return rc;
    }
    ::chmod(node->path.c_str(), 0666); // a device node for every user of the board
    // The map takes over the node, but its address stays the same, so the thread may keep the raw
    // pointer. The thread is stored under mu_, so whoever takes the node out of the map finds it
    // set and can join it.
    Node *raw = node.get();
    std::lock_guard lk(mu_);
    nodes_[major] = std::move(node);
    raw->thread = std::thread([this, raw] { accept_loop(raw); });
    return 0;
}

void DevNodeServer::on_unregister(unsigned int major, const std::string &name)
{
    (void)name;
    // Taken out of the map under the lock, then stopped without it. Connections already open run
    // on until the client ends them or the server is destroyed.
    std::unique_ptr<Node> node;
    {
        std::lock_guard lk(mu_);
        auto it = nodes_.find(major);
        if (it == nodes_.end())
            return;
        node = std::move(it->second);
        nodes_.erase(it);
    }
    // The node goes away first, so that no new open reaches the driver.
    ::unlink(node->path.c_str());
    ::shutdown(node->listen_fd, SHUT_RDWR);
    if (node->thread.joinable())
        node->thread.join();
    ::close(node->listen_fd);
}

void DevNodeServer::accept_loop(Node *node)
{
    unsigned int major = 0;
    chrdev_registered(node->name, &major);
    for (;;) {
        int s = ::accept4(node->listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (s < 0) {
            // An interrupted call, or a client that gave up before being accepted, is no reason to
            // stop. Shutting down the listening socket makes accept4 fail with another error,
            // which ends the thread.
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return;
        }
        int one = 1;
        ::setsockopt(s, SOL_SOCKET, SO_PASSCRED, &one, sizeof one);
        std::vector<std::thread> finished;
        {
            std::lock_guard lk(mu_);
            if (stopping_) {
                ::close(s);
                return;
            }
            reap_locked(&finished);
            conn_socks_.push_back(s);
            // The flag is shared by the thread and its list entry and is set after serve() has
            // returned, so joining a finished thread does not wait for mu_. The name is copied
            // because the node can be unregistered while the connection lives on.
            auto done = std::make_shared<std::atomic<bool>>(false);
            conns_.push_back(Conn{std::thread([this, s, major, name = node->name, done] {
                                      serve(s, major, name);
                                      *done = true;
                                  }),
                                  done});
        }
        for (auto &t : finished)
            t.join();
    }
}

// Connections that ended: their threads are joined outside the lock.
void DevNodeServer::reap_locked(std::vector<std::thread> *finished)
{
    for (auto it = conns_.begin(); it != conns_.end();) {
        if (*it->done) {
            finished->push_back(std::move(it->thread));
            it = conns_.erase(it);
        } else {
            ++it;
        }
    }
}

void DevNodeServer::serve(int sock, unsigned int major, std::string name)
{
    auto journal = [this](const std::string &line) {
        if (journal_)
            journal_(line);
    };
    Request req{};
    pid_t sender = -1;
    std::shared_ptr<OpenFile> file;
    int efd = -1;
    char line[256];
    std::string comm;

    ssize_t n = recv_request(sock, &req, &sender);
    if (n == static_cast<ssize_t>(sizeof req) && req.magic == devwire::kMagic && req.op == devwire::OP_OPEN) {
        comm = comm_of(sender);
        int rc;
        // The pid the client claims must be the one the kernel attached, as later requests carry
        // addresses in that process's memory.
        if (sender <= 0 || req.pid != sender) {
            rc = -EPERM;
        } else {
            efd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
            rc = efd < 0 ? -errno : OpenFile::open(major, req.flags, sender, &file);
        }
        std::snprintf(line, sizeof line, "open %s pid=%d comm=%s result=%d", name.c_str(), sender, comm.c_str(), rc);
        journal(line);
        if (rc == 0) {
            // The eventfd follows the driver's poll: one count while readable.
            auto readable = std::make_shared<bool>(false);
            // The callback may report the same state twice, and a second write would raise the
            // count to 2. Acting on changes alone keeps it at 0 or 1: for true, true, false it
            // writes once and reads once.
            file->set_ready_callback([efd, readable](bool r) {
                if (r == *readable)
                    return;
                *readable = r;
                uint64_t v = 1;
                if (r)
                    (void)!::write(efd, &v, sizeof v);
                else
                    (void)!::read(efd, &v, sizeof v);
            });
            if (!send_reply(sock, devwire::OP_OPEN, 0, efd))
                rc = -EIO;
        } else {
            send_reply(sock, devwire::OP_OPEN, rc);
        }
        if (rc != 0)
            file.reset();
    }

    // Skipped when the open failed. A bad record is answered with an error and the connection
    // stays open; an ended or failed receive leaves the loop.
    while (file) {
        n = recv_request(sock, &req, &sender);
        if (n <= 0)
            break;
        int64_t result;
        if (n != static_cast<ssize_t>(sizeof req) || req.magic != devwire::kMagic)
            result = -EINVAL;
        else if (sender <= 0 || req.pid != sender)
            result = -EPERM; // a request that names another process's memory
        else if (req.op == devwire::OP_READ)
            result = file->read(sender, static_cast<unsigned long>(req.arg), static_cast<unsigned long>(req.count));
        else if (req.op == devwire::OP_IOCTL)
            result = file->ioctl(sender, req.cmd, static_cast<unsigned long>(req.arg));
        else
            result = -EINVAL;
        if (req.op == devwire::OP_READ)
            std::snprintf(line, sizeof line, "read %s pid=%d comm=%s count=%" PRIu64 " result=%" PRId64,
                          name.c_str(), sender, comm.c_str(), req.count, result);
        else
            std::snprintf(line, sizeof line, "ioctl %s pid=%d comm=%s cmd=0x%08X arg=0x%" PRIx64 " result=%" PRId64,
                          name.c_str(), sender, comm.c_str(), req.cmd, req.arg, result);
        std::string entry = line;
        if (req.op == devwire::OP_IOCTL) {
            // The record of a command that carries one, in or out (Linux _IOC bits).
            unsigned int dir = req.cmd >> 30, size = (req.cmd >> 16) & 0x3FFF;
            // The top two bits give the direction, the 14 bits from bit 16 the size: 0x40080000
            // means direction 1 with 8 bytes. Output is shown only for a result of 0 or more,
            // since a failed command may not have filled it. Direction 3 shows no data.
            if (size && (dir == 1 || (dir == 2 && result >= 0)))
                if (auto hex = peek_hex(sender, req.arg, size); !hex.empty())
                    entry += (dir == 1 ? " in=" : " out=") + hex;
        }
        journal(entry);
        if (!send_reply(sock, req.op, result))
            break;
    }
    if (file) {
        file->release();
        std::snprintf(line, sizeof line, "release %s comm=%s", name.c_str(), comm.c_str());
        journal(line);
    }
    // The file is let go before efd is closed, because its ready callback holds the number, which
    // could soon belong to another descriptor.
    file.reset();
    if (efd >= 0)
        ::close(efd);
    // Removing the socket from the list and closing it under one lock keeps the destructor from
    // shutting down a number that has been closed and reused.
    std::lock_guard lk(mu_);
    std::erase(conn_socks_, sock);
    ::close(sock);
}

} // namespace kvt::board
