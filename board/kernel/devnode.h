#pragma once
// The board's device nodes: a Unix seqpacket socket at <devdir>/<name> for
// every registered character device, created by register_chrdev and removed
// by unregister_chrdev. Each connection is one open file, served on a thread
// of its own; its readiness eventfd is kept readable exactly while the
// driver's poll reports readable. Messages: lib/kvt_dev_wire.h.
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kvt_kernel.h"

namespace kvt::board {

class DevNodeServer : public ChrdevListener {
public:
    // journal receives one line per file operation.
    DevNodeServer(std::string devdir, std::function<void(const std::string &)> journal);
    ~DevNodeServer() override;
    DevNodeServer(const DevNodeServer &) = delete;
    DevNodeServer &operator=(const DevNodeServer &) = delete;

    int on_register(unsigned int major, const std::string &name) override;
    void on_unregister(unsigned int major, const std::string &name) override;
    std::string node_path(const std::string &name) const { return devdir_ + "/" + name; }

private:
    struct Node;
    void accept_loop(Node *node);
    void serve(int sock, unsigned int major, std::string name);
    void reap_locked(std::vector<std::thread> *finished);

    std::string devdir_;
    std::function<void(const std::string &)> journal_;
    std::mutex mu_;
    std::map<unsigned int, std::unique_ptr<Node>> nodes_;
    struct Conn {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::vector<Conn> conns_;
    std::vector<int> conn_socks_;
    bool stopping_ = false;
};

} // namespace kvt::board
