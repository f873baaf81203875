#pragma once
// The board kernel as the board process and the tests drive it: the bus that
// device models plug into, interrupt lines, the kernel log, open files of the
// character devices, the module table and the board-kernel symbols.
//
// How a model plugs in: implement BusDevice, attach it with bus_attach() at
// the physical address the driver maps (ioremap or a processor register
// through kvt_io_p2v), and raise or lower its interrupt with irq_set_line().
// Every driver access reaches bus_read()/bus_write() with the offset from the
// attached base; the accessing thread is the "bus master" (gettid()).
#include <sys/types.h>

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include "kvtptphw.h"

// Never include the board kernel's own headers (board/kernel/include) here:
// they stand in for <linux/...> and would shadow the system's. The C glue
// (glue.c) is the only place that knows the layouts of struct file and the
// file operations.
struct kvt_glue_file;
typedef int (*kvt_initcall_t)(void);
typedef void (*kvt_exitcall_t)(void);

// The board kernel's exported values that the TSU driver writes.
extern "C" {
extern FPGA_LEAP_INFO leap_info;
extern int utc_offs;
extern int pps_cap_src;
}

namespace kvt::board {

// ---- kernel log ------------------------------------------------------------
// Every printk line, "<N>text" without the newline; the sink (the board's
// journal) sees each line as it is logged.
void kernel_set_log_sink(std::function<void(const std::string &line)> sink);
std::vector<std::string> kernel_log();
void kernel_log_clear();

// ---- bus -------------------------------------------------------------------
class BusDevice {
public:
    virtual ~BusDevice() = default;
    virtual u32 bus_read(u32 offset, int width_bits) = 0;
    virtual void bus_write(u32 offset, u32 value, int width_bits) = 0;
};
void bus_attach(unsigned long phys, unsigned long size, BusDevice *dev);
void bus_detach(unsigned long phys);
// Windows mapped by ioremap and not yet unmapped.
int ioremap_live_count();

// ---- interrupts ------------------------------------------------------------
// A level-triggered line: while it is high and a handler is requested, the
// interrupt thread calls the handler with the CPU lock held.
void irq_set_line(unsigned int irq, bool level);
bool irq_requested(unsigned int irq);
// The next request_irq() fails with rc (a negative errno); 0 clears.
void fault_request_irq(int rc);

// ---- the calling process ---------------------------------------------------
// copy_to_user/copy_from_user reach the memory of this process
// (process_vm_writev/readv); 0 means the board process itself.
class CurrentTask {
public:
    explicit CurrentTask(pid_t pid);
    ~CurrentTask();
    CurrentTask(const CurrentTask &) = delete;
    CurrentTask &operator=(const CurrentTask &) = delete;

private:
    pid_t saved_;
};

// ---- character devices and open files --------------------------------------
class ChrdevListener {
public:
    virtual ~ChrdevListener() = default;
    virtual int on_register(unsigned int major, const std::string &name) = 0; // 0 or -errno
    virtual void on_unregister(unsigned int major, const std::string &name) = 0;
};
void chrdev_set_listener(ChrdevListener *listener);
bool chrdev_registered(const std::string &name, unsigned int *major = nullptr);

class OpenFile {
public:
    // Opens the device: fops->open; 0 or -errno.
    static int open(unsigned int major, unsigned int flags, pid_t pid, std::shared_ptr<OpenFile> *out);
    ~OpenFile();
    OpenFile(const OpenFile &) = delete;
    OpenFile &operator=(const OpenFile &) = delete;

    long read(pid_t pid, unsigned long user_addr, unsigned long count);
    long ioctl(pid_t pid, unsigned int cmd, unsigned long arg);
    // Evaluates the driver's poll and reports the readable state to the
    // readiness callback; returns the poll mask.
    unsigned int poll();
    // Called with true/false whenever the readable state is evaluated.
    void set_ready_callback(std::function<void(bool readable)> cb);
    void release();
    unsigned int major() const { return major_; }

    // Registers the file on a wait queue (the driver's poll_wait).
    void wait_on(const void *queue);
    // Re-evaluates every open file waiting on the queue (deferred to the
    // board's readiness thread: a wake may come from the interrupt handler).
    static void wake(const void *queue);
    void poll_if_waiting(const void *queue);

private:
    OpenFile() = default;
    void update_ready();

    unsigned int major_ = 0;
    kvt_glue_file *glue_ = nullptr;
    std::shared_mutex life_mu_; // shared by the file operations, unique for release
    std::mutex ready_mu_;       // one readiness evaluation at a time
    bool released_ = false;
    std::function<void(bool)> ready_cb_;
    std::mutex queues_mu_;
    std::set<const void *> queues_;
};

// ---- modules ---------------------------------------------------------------
struct ModuleEntry {
    const char *name;
    kvt_initcall_t *init; // null for modules that do nothing here
    kvt_exitcall_t *exit;
};

class ModuleTable {
public:
    explicit ModuleTable(std::vector<ModuleEntry> entries) : entries_(std::move(entries)) {}
    // 0, or -ENOENT (no such module), -EEXIST (loaded; init not run again),
    // or the init's result (a failed init leaves the module unloaded).
    int insmod(const std::string &name);
    // 0, -ENOENT (not loaded), -EBUSY (a device of the module is open).
    int rmmod(const std::string &name);
    // /proc/modules lines: "name size refcount - Live 0x...".
    std::string lsmod();
    bool loaded(const std::string &name);

private:
    struct State {
        bool loaded = false;
        std::vector<unsigned int> majors;
    };
    std::mutex mu_;
    std::vector<ModuleEntry> entries_;
    std::vector<State> state_ = std::vector<State>(entries_.size());
};
// Open files of a character device.
int chrdev_open_count(unsigned int major);

// ---- board-kernel symbols --------------------------------------------------
std::vector<RAW_UCAP_TIMESTAMP_INFO> ucap_fifo_snapshot();
void ucap_fifo_clear();

} // namespace kvt::board

// Module entry points, defined by module_init/module_exit of each driver.
#define KVT_MODULE_DECLARE(name)                       \
    extern "C" kvt_initcall_t __kvt_module_init_##name; \
    extern "C" kvt_exitcall_t __kvt_module_exit_##name
#define KVT_MODULE_ENTRY(name) \
    kvt::board::ModuleEntry { #name, &__kvt_module_init_##name, &__kvt_module_exit_##name }
