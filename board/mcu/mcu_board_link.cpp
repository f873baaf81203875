/*
 * Passes DAC values and journal lines to the board's control socket from a worker thread, so
 * posting does not wait for socket traffic. Posts leave their data under one mutex and signal a
 * condition variable; the worker takes one command at a time and opens a new connection for it. A
 * failed command is not retried.
 */
#include "mcu_board_link.h"

#include "kvt_fd.h"

#include <chrono>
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

mcu_board_link::mcu_board_link(std::string control_path) : path_(std::move(control_path))
{
    thread_ = std::thread(&mcu_board_link::run, this);
}

mcu_board_link::~mcu_board_link()
{
    {
        std::lock_guard lock(mutex_);
        // Ends the worker before its next command, dropping whatever is still queued; call flush()
        // first if that matters.
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void mcu_board_link::post_dac(u16 value)
{
    {
        std::lock_guard lock(mutex_);
        // Only the newest value is kept: posting 100 then 200 before the worker wakes sends just
        // dac=200.
        dac_ = value;
        dac_pending_ = true;
    }
    changed_.notify_all();
}

void mcu_board_link::post_note(const std::string &line)
{
    {
        std::lock_guard lock(mutex_);
        // When full, the oldest line gives way to the new one.
        if (notes_.size() >= MAX_NOTES)
            notes_.pop_front();
        notes_.push_back(line);
    }
    changed_.notify_all();
}

bool mcu_board_link::flush(int timeout_ms)
{
    std::unique_lock lock(mutex_);
    // busy_ covers the command already taken off the queue but still being sent.
    return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                             [this] { return !dac_pending_ && notes_.empty() && !busy_; });
}

unsigned long mcu_board_link::sent() const
{
    std::lock_guard lock(mutex_);
    return sent_;
}

// One command on the board's control socket; its reply starts with "ok".
bool mcu_board_link::send_command(const std::string &line)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Equal length is refused too, leaving room for the terminating NUL.
    if (path_.size() >= sizeof addr.sun_path)
        return false;
    strcpy(addr.sun_path, path_.c_str());
    kvt_unique_fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd || connect(fd.get(), reinterpret_cast<sockaddr *>(&addr), sizeof addr) < 0)
        return false;
    timeval tv{2, 0};
    setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    std::string text = line + "\n";
    if (send(fd.get(), text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size()))
        return false;
    // Signals the end of the command while the reply can still be read.
    shutdown(fd.get(), SHUT_WR);
    char reply[64] = {};
    ssize_t got = recv(fd.get(), reply, sizeof reply - 1, 0);
    return got >= 2 && strncmp(reply, "ok", 2) == 0;
}

void mcu_board_link::run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return dac_pending_ || !notes_.empty() || stopping_; });
        if (stopping_)
            return;
        // Journal lines first: they tell what led to the DAC value.
        std::string command;
        if (!notes_.empty()) {
            command = "note usb " + notes_.front();
            notes_.pop_front();
        } else {
            command = "tsu-set dac=" + std::to_string(dac_);
            dac_pending_ = false;
        }
        busy_ = true;
        // Unlocked during socket I/O, which may block for seconds, so posts can proceed.
        lock.unlock();
        bool ok = send_command(command);
        lock.lock();
        busy_ = false;
        if (ok)
            ++sent_;
        else if (access(path_.c_str(), F_OK) != 0)
            notes_.clear(); // no board: nobody is there to read them
        // Wakes flush(), which shares this condition variable.
        changed_.notify_all();
    }
}
