#pragma once
// The model's socket server: one thread accepts, each connection (one
// request) is served on a thread of its own, so a read that waits for its
// time-out holds up no other request.
#include "mcu_model.h"

#include "kvt_fd.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

class mcu_server {
public:
    explicit mcu_server(mcu_model &model) : model_(model) {}
    mcu_server(const mcu_server &) = delete;
    mcu_server &operator=(const mcu_server &) = delete;
    ~mcu_server() { stop(); }

    // Listens on path (an old socket there is replaced) → 0, or -errno.
    int start(const std::string &path);
    // Stops accepting, removes the socket and waits for the requests in
    // progress (a read ends within its time-out).
    void stop();
    // Waits until no request is in progress.
    void wait_idle();

private:
    void accept_loop();
    void serve(kvt_unique_fd fd);

    mcu_model &model_;
    std::string path_;
    kvt_unique_fd listener_;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    std::mutex active_mutex_;
    std::condition_variable idle_;
    int active_ = 0;
};
