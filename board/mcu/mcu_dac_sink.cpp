/*
 * Hands DAC values to the board process from a worker thread, with one connection for each value
 * sent. post() leaves the value in a single slot under mutex_ and wakes run(), which takes it,
 * sends it with the lock released and counts it if the board said ok. One condition variable
 * serves both directions: it wakes the worker for new work and flush() when the work is done.
 */
#include "mcu_dac_sink.h"

#include "kvt_fd.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

std::string mcu_board_control_path()
{
    if (const char *p = getenv("KVT_BOARD_CTL"); p && *p)
        return p;
    const char *dev = getenv("KVT_DEVDIR");
    return std::string(dev && *dev ? dev : "/dev") + "/kvt_board";
}

mcu_dac_sink::mcu_dac_sink(std::string control_path) : path_(std::move(control_path))
{
    thread_ = std::thread(&mcu_dac_sink::run, this);
}

mcu_dac_sink::~mcu_dac_sink()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void mcu_dac_sink::post(u16 value)
{
    {
        std::lock_guard lock(mutex_);
        value_ = value;
        pending_ = true;
    }
    changed_.notify_all();
}

bool mcu_dac_sink::flush(int timeout_ms)
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return !pending_ && !busy_; });
}

unsigned long mcu_dac_sink::sent() const
{
    std::lock_guard lock(mutex_);
    return sent_;
}

// One command on the board's control socket; its reply starts with "ok".
bool mcu_dac_sink::send_value(u16 value)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path_.size() >= sizeof addr.sun_path)
        return false;
    strcpy(addr.sun_path, path_.c_str());
    kvt_unique_fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd || connect(fd.get(), reinterpret_cast<sockaddr *>(&addr), sizeof addr) < 0)
        return false;
    timeval tv{2, 0};
    setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    char line[32];
    int n = snprintf(line, sizeof line, "tsu-set dac=%u\n", value);
    if (send(fd.get(), line, static_cast<size_t>(n), MSG_NOSIGNAL) != n)
        return false;
    shutdown(fd.get(), SHUT_WR);
    char reply[64] = {};
    ssize_t got = recv(fd.get(), reply, sizeof reply - 1, 0);
    return got >= 2 && strncmp(reply, "ok", 2) == 0;
}

void mcu_dac_sink::run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return pending_ || stopping_; });
        // Stopping is looked at first, so a value still pending at destruction is dropped.
        if (stopping_)
            return;
        u16 value = value_;
        // Cleared before the send, so a value posted meanwhile sets it again: 5, 6 and 7 posted
        // during one send leave only 7 for the next round.
        pending_ = false;
        // Set under the same lock that clears pending_, so flush() cannot find both false while
        // the value is still on its way.
        busy_ = true;
        lock.unlock();
        bool ok = send_value(value);
        lock.lock();
        busy_ = false;
        if (ok)
            ++sent_;
        changed_.notify_all();
    }
}
