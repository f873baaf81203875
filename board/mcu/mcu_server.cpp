/*
 * Puts the model behind a Unix socket. accept_loop() gives each connection a detached thread,
 * which reads one request, passes it to the model and sends back the result word and data.
 * Detached threads cannot be joined, so active_ counts them and wait_idle() waits for zero. stop()
 * joins the acceptor first, so the count can no longer grow while it waits.
 */
#include "mcu_server.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

// One connection carries one request; the reply ends it.
void serve_connection(mcu_model &model, kvt_unique_fd fd)
{
    std::vector<u8> message(sizeof(mcu_request) + MCU_MAX_DATA);
    ssize_t n = recv(fd.get(), message.data(), message.size(), 0);
    // Too short to hold a header: the connection closes without a reply.
    if (n < static_cast<ssize_t>(sizeof(mcu_request)))
        return;
    mcu_request request;
    memcpy(&request, message.data(), sizeof request);
    const u8 *data = message.data() + sizeof request;
    size_t data_len = static_cast<size_t>(n) - sizeof request;

    // The kernel supplies the caller's pid, which the model uses to tell whether the holder of a
    // claim still lives.
    ucred peer{};
    socklen_t peer_len = sizeof peer;
    if (getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &peer_len) < 0)
        peer.pid = 0;

    std::vector<u8> out;
    int result = model.handle(request, data, data_len, peer.pid, out);

    std::vector<u8> reply(sizeof(mcu_reply) + out.size());
    mcu_reply head{result};
    memcpy(reply.data(), &head, sizeof head);
    if (!out.empty())
        memcpy(reply.data() + sizeof head, out.data(), out.size());
    send(fd.get(), reply.data(), reply.size(), MSG_NOSIGNAL);
}

} // namespace

int mcu_server::start(const std::string &path)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path)
        return -ENAMETOOLONG;
    strcpy(addr.sun_path, path.c_str());
    kvt_unique_fd fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (!fd)
        return -errno;
    // bind() fails on a path that exists, even when no process listens there any more.
    unlink(path.c_str());
    if (bind(fd.get(), reinterpret_cast<sockaddr *>(&addr), sizeof addr) < 0 || listen(fd.get(), 16) < 0)
        return -errno;
    path_ = path;
    listener_ = std::move(fd);
    stopping_ = false;
    acceptor_ = std::thread(&mcu_server::accept_loop, this);
    return 0;
}

void mcu_server::accept_loop()
{
    while (!stopping_) {
        pollfd p{listener_.get(), POLLIN, 0};
        // The 100 ms limit bounds how long the loop takes to notice stopping_ when nobody
        // connects.
        if (poll(&p, 1, 100) <= 0)
            continue;
        kvt_unique_fd conn(accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!conn)
            continue;
        {
            std::lock_guard lock(active_mutex_);
            // Counted before the thread starts, so wait_idle() cannot miss a connection already
            // accepted.
            ++active_;
        }
        std::thread(&mcu_server::serve, this, std::move(conn)).detach();
    }
}

void mcu_server::serve(kvt_unique_fd fd)
{
    serve_connection(model_, std::move(fd));
    // Held across the notify, so a waiting stop() cannot go on to the server's destruction before
    // this thread has finished with idle_.
    std::lock_guard lock(active_mutex_);
    if (--active_ == 0)
        idle_.notify_all();
}

void mcu_server::stop()
{
    // Makes a second stop(), or one without a successful start(), do nothing; the destructor
    // relies on this.
    if (!acceptor_.joinable())
        return;
    stopping_ = true;
    acceptor_.join();
    listener_.reset();
    unlink(path_.c_str());
    wait_idle();
}

void mcu_server::wait_idle()
{
    std::unique_lock lock(active_mutex_);
    idle_.wait(lock, [this] { return active_ == 0; });
}
