// The board kernel: the kernel calls of the drivers, implemented in the
// board process. One simulated CPU (a recursive lock that every spinlock and
// the interrupt thread take), a bus that dispatches register accesses to the
// device models, and character devices whose files the board serves.
#include "kvt_kernel.h"

#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <thread>

namespace kvt::board {
namespace {

// ---- kernel log ------------------------------------------------------------
std::mutex log_mu;
std::vector<std::string> log_lines;
std::function<void(const std::string &)> log_sink;
// At this size printk drops the oldest half in one go, so the vector is shifted once per 5000
// lines and not for each new line.
constexpr size_t kLogKeep = 10000;

// ---- CPU -------------------------------------------------------------------
std::recursive_mutex cpu_lock;
// Per thread: in the interrupt handler; how deep interrupts are off; whether
// each held spinlock turned them off (released in reverse order).
thread_local bool in_interrupt = false;
// Counts kvt_cpu_irq_disable calls as well as spinlocks taken with interrupts off.
thread_local int irq_disable_depth = 0;
thread_local std::vector<bool> lock_irqs_off_stack;

// ---- bus -------------------------------------------------------------------
struct BusRegion {
    unsigned long size;
    BusDevice *dev;
};
// A virtual window onto a physical range. Its pages carry no access rights, so an address inside
// serves only as a key that phys_of turns back into a physical address.
struct Mapping {
    unsigned long phys;
    unsigned long size;
    bool dynamic; // ioremap, as opposed to the static processor registers
};
std::mutex bus_mu;
std::map<unsigned long, BusRegion> bus_regions;        // by physical base
std::map<uintptr_t, Mapping> mappings;                 // by virtual base
std::map<unsigned long, uintptr_t> static_pages;       // physical page -> virtual page
constexpr unsigned long kPage = 4096;

bool phys_of(const volatile void *addr, unsigned long *phys)
{
    auto a = reinterpret_cast<uintptr_t>(addr);
    std::lock_guard lk(bus_mu);
    // upper_bound finds the first window starting above the address, so the one before it is the
    // sole candidate. With a one-page window, base + 0xFFF resolves and base + 0x1000 is refused.
    auto it = mappings.upper_bound(a);
    if (it == mappings.begin())
        return false;
    --it;
    if (a >= it->first + it->second.size)
        return false;
    *phys = it->second.phys + (a - it->first);
    return true;
}

// Resolves virtual to physical, then physical to an offset in a device: with a region based at
// 0x40E00000, physical 0x40E0000C arrives as offset 0x0C. An address outside every window stops
// the board, while a mapped address without a device loses writes.
u32 bus_access(const volatile void *addr, bool write, u32 value, int width)
{
    unsigned long phys = 0;
    if (!phys_of(addr, &phys)) {
        std::fprintf(stderr, "board kernel: register access outside any mapping at %p\n",
                     const_cast<const void *>(addr));
        std::abort();
    }
    BusDevice *dev = nullptr;
    unsigned long base = 0;
    {
        std::lock_guard lk(bus_mu);
        auto it = bus_regions.upper_bound(phys);
        if (it != bus_regions.begin()) {
            --it;
            if (phys < it->first + it->second.size) {
                dev = it->second.dev;
                base = it->first;
            }
        }
    }
    u32 floating = width == 16 ? 0xFFFFu : 0xFFFFFFFFu; // nothing answers: the bus floats high
    if (!dev)
        return write ? 0 : floating;
    // bus_mu is no longer held here, so a device model that makes bus calls of its own does not
    // block on it.
    if (write) {
        dev->bus_write(static_cast<u32>(phys - base), value, width);
        return 0;
    }
    return dev->bus_read(static_cast<u32>(phys - base), width);
}

// ---- interrupts ------------------------------------------------------------
struct IrqLine {
    bool level = false;
    bool requested = false;
    bool stop = false;
    int (*handler)(int, void *, void *) = nullptr;
    void *dev_id = nullptr;
    std::thread thread;
};
std::mutex irq_mu;
std::condition_variable irq_cv;
std::map<unsigned int, IrqLine> irq_lines;
int irq_fault_rc = 0;

// Serves one requested line, level-triggered: the handler is called again for as long as the line
// stays high, so it has to make the device lower it.
void irq_thread_main(unsigned int irq)
{
    for (;;) {
        int (*handler)(int, void *, void *);
        void *dev_id;
        {
            std::unique_lock lk(irq_mu);
            IrqLine &line = irq_lines[irq];
            irq_cv.wait(lk, [&] { return line.stop || line.level; });
            // Tested before the level, so a line freed while still high ends the thread instead of
            // running the handler again.
            if (line.stop)
                return;
            handler = line.handler;
            dev_id = line.dev_id;
        }
        // irq_mu is released by now; otherwise a handler whose register access leads a device
        // model to irq_set_line would block on it.
        std::lock_guard cpu(cpu_lock);
        in_interrupt = true;
        handler(static_cast<int>(irq), dev_id, nullptr);
        in_interrupt = false;
    }
}

// ---- the calling process ---------------------------------------------------
thread_local pid_t current_pid = 0;

// Chooses the process whose memory the user copies reach: the one set by CurrentTask, or the board
// process itself when none is set.
pid_t current_target()
{
    return current_pid ? current_pid : getpid();
}

// ---- character devices -----------------------------------------------------
struct Chrdev {
    std::string name;
    const void *fops;
    std::string owner_module;
};
std::mutex chrdev_mu;
std::map<unsigned int, Chrdev> chrdevs;
// Open files per major. The count rises before the driver's open runs and falls after its release
// returns, so rmmod sees the file as open for that whole span.
std::map<unsigned int, int> chrdev_opens;
ChrdevListener *chrdev_listener = nullptr;
std::string loading_module; // set while a module's init runs, under ModuleTable's lock

// Open files, for the wake-ups of their wait queues.
std::mutex files_mu;
// Weak references, so this list does not keep a file open.
std::vector<std::weak_ptr<OpenFile>> open_files;

// Wake-ups are evaluated on a thread of their own: a wake may come from the
// interrupt handler, which holds the CPU lock, and evaluating poll needs it.
std::mutex wake_mu;
std::condition_variable wake_cv;
std::deque<const void *> wake_queue;
bool wake_stop = false;

void wake_thread_main()
{
    for (;;) {
        const void *q;
        {
            std::unique_lock lk(wake_mu);
            wake_cv.wait(lk, [] { return wake_stop || !wake_queue.empty(); });
            if (wake_stop)
                return;
            q = wake_queue.front();
            wake_queue.pop_front();
        }
        // Strong references keep each file alive through its poll, which runs without files_mu so
        // that a slow driver does not hold up OpenFile::open.
        std::vector<std::shared_ptr<OpenFile>> files;
        {
            std::lock_guard lk(files_mu);
            for (auto &w : open_files)
                if (auto f = w.lock())
                    files.push_back(std::move(f));
        }
        for (auto &f : files)
            f->poll_if_waiting(q);
    }
}

// The kernel's threads end before the objects they wait on are destroyed at
// exit (declared after them, so destroyed first).
struct KernelThreads {
    std::thread wake;
    ~KernelThreads()
    {
        {
            std::lock_guard lk(wake_mu);
            wake_stop = true;
        }
        wake_cv.notify_all();
        if (wake.joinable())
            wake.join();
        // The threads are moved out under irq_mu but joined after it is dropped, because each
        // needs that mutex to wake and see stop.
        std::vector<std::thread> irqs;
        {
            std::lock_guard lk(irq_mu);
            for (auto &l : irq_lines) {
                l.second.stop = true;
                if (l.second.thread.joinable())
                    irqs.push_back(std::move(l.second.thread));
            }
        }
        irq_cv.notify_all();
        for (auto &t : irqs)
            t.join();
    }
} kernel_threads;

// ---- board-kernel symbols --------------------------------------------------
std::mutex ucap_mu;
std::vector<RAW_UCAP_TIMESTAMP_INFO> ucap_fifo;
constexpr size_t kUcapKeep = 1024;

} // namespace

// ---- public C++ API --------------------------------------------------------

void kernel_set_log_sink(std::function<void(const std::string &)> sink)
{
    std::lock_guard lk(log_mu);
    log_sink = std::move(sink);
}

std::vector<std::string> kernel_log()
{
    std::lock_guard lk(log_mu);
    return log_lines;
}

void kernel_log_clear()
{
    std::lock_guard lk(log_mu);
    log_lines.clear();
}

// Replaces a region already attached at the same base. The device is not owned and must outlive
// its attachment.
void bus_attach(unsigned long phys, unsigned long size, BusDevice *dev)
{
    std::lock_guard lk(bus_mu);
    bus_regions[phys] = BusRegion{size, dev};
}

void bus_detach(unsigned long phys)
{
    std::lock_guard lk(bus_mu);
    bus_regions.erase(phys);
}

int ioremap_live_count()
{
    std::lock_guard lk(bus_mu);
    int n = 0;
    for (auto &m : mappings)
        n += m.second.dynamic ? 1 : 0;
    return n;
}

void irq_set_line(unsigned int irq, bool level)
{
    {
        std::lock_guard lk(irq_mu);
        irq_lines[irq].level = level;
    }
    // The threads of all lines share this condition variable, so a single notify could wake the
    // wrong one.
    irq_cv.notify_all();
}

bool irq_requested(unsigned int irq)
{
    std::lock_guard lk(irq_mu);
    auto it = irq_lines.find(irq);
    return it != irq_lines.end() && it->second.requested;
}

// A non-zero rc makes request_irq return it before touching any line.
void fault_request_irq(int rc)
{
    std::lock_guard lk(irq_mu);
    irq_fault_rc = rc;
}

// The former pid is put back on destruction, so these scopes can nest within a thread.
CurrentTask::CurrentTask(pid_t pid) : saved_(current_pid)
{
    current_pid = pid;
}

CurrentTask::~CurrentTask()
{
    current_pid = saved_;
}

void chrdev_set_listener(ChrdevListener *listener)
{
    std::lock_guard lk(chrdev_mu);
    chrdev_listener = listener;
}

bool chrdev_registered(const std::string &name, unsigned int *major)
{
    std::lock_guard lk(chrdev_mu);
    for (auto &c : chrdevs)
        if (c.second.name == name) {
            if (major)
                *major = c.first;
            return true;
        }
    return false;
}

int chrdev_open_count(unsigned int major)
{
    std::lock_guard lk(chrdev_mu);
    auto it = chrdev_opens.find(major);
    return it == chrdev_opens.end() ? 0 : it->second;
}

} // namespace kvt::board

// ---- the glue's side -------------------------------------------------------
extern "C" {
// C linkage matches these by name alone, so a signature changed in glue.c must be changed here by
// hand.
kvt_glue_file *kvt_glue_file_new(const void *fops, unsigned int major, unsigned int flags, void *owner);
void kvt_glue_file_free(kvt_glue_file *f);
int kvt_glue_open(kvt_glue_file *f);
int kvt_glue_release(kvt_glue_file *f);
long kvt_glue_read(kvt_glue_file *f, unsigned long user_addr, unsigned long count);
long kvt_glue_ioctl(kvt_glue_file *f, unsigned int cmd, unsigned long arg);
unsigned int kvt_glue_poll(kvt_glue_file *f);

// A null result is passed on by kvt_glue_file_new and becomes -ENOMEM in OpenFile::open.
void *kvt_glue_alloc(size_t n)
{
    return std::calloc(1, n);
}

void kvt_glue_free(void *p)
{
    std::free(p);
}

// Last step of the path from a driver's poll_wait through the glue's queue callback back to the
// file.
void kvt_file_wait_on(void *owner, const void *queue)
{
    static_cast<kvt::board::OpenFile *>(owner)->wait_on(queue);
}
}

namespace kvt::board {

// Returns 0 with the file in *out, or a negative error with *out untouched.
int OpenFile::open(unsigned int major, unsigned int flags, pid_t pid, std::shared_ptr<OpenFile> *out)
{
    const void *fops;
    {
        std::lock_guard lk(chrdev_mu);
        auto it = chrdevs.find(major);
        if (it == chrdevs.end())
            return -ENXIO;
        fops = it->second.fops;
        chrdev_opens[major]++;
    }
    std::shared_ptr<OpenFile> f(new OpenFile());
    f->major_ = major;
    // The glue holds a plain pointer to its owner, so it adds no reference that would keep the
    // file from closing.
    f->glue_ = kvt_glue_file_new(fops, major, flags, f.get());
    int rc = -ENOMEM;
    if (f->glue_) {
        CurrentTask task(pid);
        rc = kvt_glue_open(f->glue_);
    }
    if (rc < 0) {
        if (f->glue_)
            kvt_glue_file_free(f->glue_);
        f->glue_ = nullptr;
        // Keeps the destructor from calling the driver's release for an open that failed.
        f->released_ = true;
        std::lock_guard lk(chrdev_mu);
        chrdev_opens[major]--;
        return rc;
    }
    {
        std::lock_guard lk(files_mu);
        std::erase_if(open_files, [](const std::weak_ptr<OpenFile> &w) { return w.expired(); });
        open_files.push_back(f);
    }
    *out = std::move(f);
    return 0;
}

OpenFile::~OpenFile()
{
    release();
}

void OpenFile::release()
{
    // The exclusive lock waits for running read, ioctl and poll calls, which hold it shared, so
    // glue_ is not freed beneath them. released_ then lets the driver's release run once, although
    // both an explicit call and the destructor come here.
    std::unique_lock life(life_mu_);
    if (released_)
        return;
    released_ = true;
    kvt_glue_release(glue_);
    kvt_glue_file_free(glue_);
    glue_ = nullptr;
    std::lock_guard clk(chrdev_mu);
    chrdev_opens[major_]--;
}

long OpenFile::read(pid_t pid, unsigned long user_addr, unsigned long count)
{
    long rc;
    {
        std::shared_lock life(life_mu_);
        if (released_)
            return -EBADF;
        // Makes the driver's copy_to_user write into the memory of process pid.
        CurrentTask task(pid);
        rc = kvt_glue_read(glue_, user_addr, count);
    }
    // A read may have emptied the device, so readiness is evaluated again. This comes after
    // life_mu_ is dropped, because poll takes it itself.
    update_ready();
    return rc;
}

long OpenFile::ioctl(pid_t pid, unsigned int cmd, unsigned long arg)
{
    long rc;
    {
        std::shared_lock life(life_mu_);
        if (released_)
            return -EBADF;
        CurrentTask task(pid);
        rc = kvt_glue_ioctl(glue_, cmd, arg);
    }
    update_ready();
    return rc;
}

unsigned int OpenFile::poll()
{
    std::shared_lock life(life_mu_);
    if (released_)
        return 0;
    // Covers the driver's poll and the callback together, so two threads polling at once cannot
    // report an older state after a newer one.
    std::lock_guard lk(ready_mu_);
    unsigned int mask = kvt_glue_poll(glue_);
    // 0x0041 is POLLIN | POLLRDNORM. A driver without poll yields 0x0145 and counts as readable;
    // POLLOUT alone, 0x0004, does not.
    if (ready_cb_)
        ready_cb_((mask & 0x0041u) != 0);
    return mask;
}

void OpenFile::update_ready()
{
    (void)poll();
}

void OpenFile::set_ready_callback(std::function<void(bool)> cb)
{
    {
        std::lock_guard lk(ready_mu_);
        ready_cb_ = std::move(cb);
    }
    // Gives the new callback the present state at once, and lets the driver's poll register the
    // file on its queues, without which poll_if_waiting would skip it.
    update_ready();
}

void OpenFile::wait_on(const void *queue)
{
    std::lock_guard lk(queues_mu_);
    queues_.insert(queue);
}

void OpenFile::poll_if_waiting(const void *queue)
{
    {
        // Dropped before update_ready, since the driver's poll comes back into wait_on, which
        // takes the same mutex.
        std::lock_guard lk(queues_mu_);
        if (!queues_.count(queue))
            return;
    }
    update_ready();
}

void OpenFile::wake(const void *queue)
{
    {
        std::lock_guard lk(wake_mu);
        // The thread starts with the first wake-up; wake_stop keeps a late wake-up from starting
        // it again during exit.
        if (!kernel_threads.wake.joinable() && !wake_stop)
            kernel_threads.wake = std::thread(wake_thread_main);
        wake_queue.push_back(queue);
    }
    wake_cv.notify_one();
}

// Returns 0, -EEXIST when already loaded, -ENOENT for a name not in the table, or the error of the
// module's init.
int ModuleTable::insmod(const std::string &name)
{
    std::lock_guard lk(mu_);
    for (size_t i = 0; i < entries_.size(); i++) {
        if (name != entries_[i].name)
            continue;
        if (state_[i].loaded)
            return -EEXIST;
        int rc = 0;
        if (entries_[i].init && *entries_[i].init) {
            {
                // Held only to set and clear the name, not across init, because register_chrdev
                // takes this mutex to record the name as the device's owner.
                std::lock_guard clk(chrdev_mu);
                loading_module = name;
            }
            rc = (*entries_[i].init)();
            std::lock_guard clk(chrdev_mu);
            loading_module.clear();
        }
        if (rc == 0) {
            state_[i].loaded = true;
            std::lock_guard clk(chrdev_mu);
            state_[i].majors.clear();
            for (auto &c : chrdevs)
                if (c.second.owner_module == name)
                    state_[i].majors.push_back(c.first);
        } else if (rc > 0) {
            // Init must return 0 or a negative error; a positive value leaves the module unloaded.
            rc = -EINVAL;
        }
        return rc;
    }
    return -ENOENT;
}

int ModuleTable::rmmod(const std::string &name)
{
    std::lock_guard lk(mu_);
    for (size_t i = 0; i < entries_.size(); i++) {
        if (name != entries_[i].name)
            continue;
        if (!state_[i].loaded)
            return -ENOENT;
        // An open file still points at the module's file operations, so one open on any of its
        // majors refuses the unload.
        for (unsigned int major : state_[i].majors)
            if (chrdev_open_count(major) > 0)
                return -EBUSY;
        if (entries_[i].exit && *entries_[i].exit)
            (*entries_[i].exit)();
        state_[i].loaded = false;
        return 0;
    }
    return -ENOENT;
}

// Lists loaded modules in the form of /proc/modules, from the last table entry to the first. The
// addresses are made up: each module takes 0x4000, the 16384 printed as its size, so the first
// shows 0xbf000000 and the second 0xbf004000.
std::string ModuleTable::lsmod()
{
    std::lock_guard lk(mu_);
    std::string out;
    unsigned long addr = 0xbf000000UL;
    for (size_t i = entries_.size(); i-- > 0;) {
        if (!state_[i].loaded)
            continue;
        int refs = 0;
        for (unsigned int major : state_[i].majors)
            refs += chrdev_open_count(major);
        char line[160];
        std::snprintf(line, sizeof line, "%s %u %d - Live 0x%08lx\n", entries_[i].name, 16384u, refs, addr);
        out += line;
        addr += 0x4000;
    }
    return out;
}

bool ModuleTable::loaded(const std::string &name)
{
    std::lock_guard lk(mu_);
    for (size_t i = 0; i < entries_.size(); i++)
        if (name == entries_[i].name)
            return state_[i].loaded;
    return false;
}

std::vector<RAW_UCAP_TIMESTAMP_INFO> ucap_fifo_snapshot()
{
    std::lock_guard lk(ucap_mu);
    return ucap_fifo;
}

void ucap_fifo_clear()
{
    std::lock_guard lk(ucap_mu);
    ucap_fifo.clear();
}

} // namespace kvt::board

using namespace kvt::board;

// ---- the kernel calls, as the drivers see them ------------------------------
extern "C" {

int printk(const char *fmt, ...)
{
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    // n is the full formatted length, which can exceed the 1023 characters that fit in buf.
    int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    std::string line(buf);
    while (!line.empty() && line.back() == '\n')
        line.pop_back();
    // The message "abc" with a newline is stored as "<4>abc", while "<3>abc" keeps its own level.
    if (line.size() < 3 || line[0] != '<' || line[2] != '>')
        line = "<4>" + line;
    // Copied so that it can be called without log_mu; a sink that reads kernel_log would otherwise
    // block itself.
    std::function<void(const std::string &)> sink;
    {
        std::lock_guard lk(log_mu);
        if (log_lines.size() >= kLogKeep)
            log_lines.erase(log_lines.begin(), log_lines.begin() + kLogKeep / 2);
        log_lines.push_back(line);
        sink = log_sink;
    }
    if (sink)
        sink(line);
    return n;
}

// Interrupts off means owning the CPU lock: a handler on another thread cannot start until
// kvt_cpu_irq_enable gives it back. Calls may nest because the mutex is recursive.
void kvt_cpu_irq_disable(void)
{
    cpu_lock.lock();
    irq_disable_depth++;
}

void kvt_cpu_irq_enable(void)
{
    irq_disable_depth--;
    cpu_lock.unlock();
}

// Mirrors spinlock_t of linux/spinlock.h field by field; the drivers pass pointers to that type,
// so both must change together.
struct kvt_spinlock {
    int held;
    int irq_user;
    int plain_user;
};

void kvt_spin_lock(kvt_spinlock *lock, int irqs_off)
{
    cpu_lock.lock();
    // One CPU: a lock already held is held by this very path.
    if (lock->held) {
        std::fprintf(stderr, "board kernel: spinlock %p taken again by its holder: deadlock\n",
                     static_cast<void *>(lock));
        std::abort();
    }
    // These marks stay on the lock, so misuse is caught even when the two paths never collide: a
    // handler sets irq_user, and a later plain spin_lock at depth 0 sets plain_user and stops the
    // board. A plain lock nested in an interrupts-off section is not marked.
    if (in_interrupt)
        lock->irq_user = 1;
    else if (!irqs_off && irq_disable_depth == 0)
        lock->plain_user = 1;
    if (lock->irq_user && lock->plain_user) {
        std::fprintf(stderr,
                     "board kernel: spinlock %p is taken by the interrupt handler and elsewhere with "
                     "interrupts on: deadlock\n",
                     static_cast<void *>(lock));
        std::abort();
    }
    lock->held++;
    if (irqs_off)
        irq_disable_depth++;
    // kvt_spin_unlock is not told how the lock was taken, so that is remembered here.
    lock_irqs_off_stack.push_back(irqs_off != 0);
}

void kvt_spin_unlock(kvt_spinlock *lock)
{
    lock->held--;
    if (!lock_irqs_off_stack.empty()) {
        if (lock_irqs_off_stack.back())
            irq_disable_depth--;
        lock_irqs_off_stack.pop_back();
    }
    // Comes last, so that held changes while the CPU is still owned.
    cpu_lock.unlock();
}

void kvt_wake_up(const void *q)
{
    OpenFile::wake(q);
}

void udelay(unsigned long usecs)
{
    timespec ts{static_cast<time_t>(usecs / 1000000), static_cast<long>(usecs % 1000000) * 1000};
    // An interrupted nanosleep writes the time left back to ts, so the repeat sleeps only for the
    // rest.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

void mdelay(unsigned long msecs)
{
    udelay(msecs * 1000);
}

unsigned long kvt_jiffies(void)
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // One tick is 10 ms: 12.345 s gives 1200 + 34 = 1234.
    return static_cast<unsigned long>(ts.tv_sec) * 100UL + static_cast<unsigned long>(ts.tv_nsec) / 10000000UL;
}

void schedule(void)
{
    udelay(50);
}

void *ioremap(unsigned long phys_addr, size_t size)
{
    // Rounds up to whole pages: 1 byte takes 4096 and 4097 bytes take 8192.
    size_t len = (size + kPage - 1) & ~(kPage - 1);
    void *p = mmap(nullptr, len, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return nullptr;
    std::lock_guard lk(bus_mu);
    mappings[reinterpret_cast<uintptr_t>(p)] = Mapping{phys_addr, len, true};
    return p;
}

void iounmap(volatile void *addr)
{
    if (!addr)
        return;
    auto a = reinterpret_cast<uintptr_t>(addr);
    std::lock_guard lk(bus_mu);
    auto it = mappings.find(a);
    // Only the exact address that ioremap returned is accepted; the shared processor register
    // pages stay mapped.
    if (it == mappings.end() || !it->second.dynamic)
        return;
    // Unmapping and erasing happen under one lock hold, so an ioremap that is handed the same
    // address can record it only after the old entry is gone.
    munmap(reinterpret_cast<void *>(a), it->second.size);
    mappings.erase(it);
}

volatile void *kvt_io_p2v(unsigned long phys_addr)
{
    // Each processor page gets one window that later calls reuse: 0x48000008 splits into page
    // 0x48000000 and offset 8.
    unsigned long page = phys_addr & ~(kPage - 1);
    std::lock_guard lk(bus_mu);
    auto it = static_pages.find(page);
    if (it == static_pages.end()) {
        void *p = mmap(nullptr, kPage, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            std::abort();
        auto v = reinterpret_cast<uintptr_t>(p);
        mappings[v] = Mapping{page, kPage, false};
        it = static_pages.emplace(page, v).first;
    }
    return reinterpret_cast<volatile void *>(it->second + (phys_addr - page));
}

u16 __raw_readw(const volatile void *addr)
{
    return static_cast<u16>(bus_access(addr, false, 0, 16));
}

void __raw_writew(u16 value, volatile void *addr)
{
    bus_access(addr, true, value, 16);
}

u32 __raw_readl(const volatile void *addr)
{
    return bus_access(addr, false, 0, 32);
}

void __raw_writel(u32 value, volatile void *addr)
{
    bus_access(addr, true, value, 32);
}

int request_irq(unsigned int irq, int (*handler)(int, void *, void *), unsigned long irqflags,
                const char *devname, void *dev_id)
{
    (void)irqflags;
    (void)devname;
    std::lock_guard lk(irq_mu);
    if (irq_fault_rc) {
        int rc = irq_fault_rc;
        return rc;
    }
    IrqLine &line = irq_lines[irq];
    if (line.requested)
        return -EBUSY;
    line.requested = true;
    line.stop = false;
    line.handler = handler;
    line.dev_id = dev_id;
    // The new thread first waits for irq_mu, still held here, so it finds the handler and dev_id
    // already set.
    line.thread = std::thread(irq_thread_main, irq);
    return 0;
}

// Once this returns the handler is no longer running. The caller must not hold a spinlock or be
// the handler itself, since the join waits for a thread that may need the CPU lock.
void free_irq(unsigned int irq, void *dev_id)
{
    (void)dev_id;
    std::thread t;
    {
        std::lock_guard lk(irq_mu);
        auto it = irq_lines.find(irq);
        if (it == irq_lines.end() || !it->second.requested)
            return;
        it->second.stop = true;
        it->second.requested = false;
        // Moved out so that the join happens without irq_mu, which the thread needs to see stop.
        t = std::move(it->second.thread);
    }
    irq_cv.notify_all();
    if (t.joinable())
        t.join();
}

unsigned long copy_to_user(void *to, const void *from, unsigned long n)
{
    if (n == 0)
        return 0;
    iovec local{const_cast<void *>(from), n};
    iovec remote{to, n};
    ssize_t done = process_vm_writev(current_target(), &local, 1, &remote, 1, 0);
    // A failed call counts as nothing copied and returns n; 60 of 100 bytes written return 40.
    return done < 0 ? n : n - static_cast<unsigned long>(done);
}

unsigned long copy_from_user(void *to, const void *from, unsigned long n)
{
    if (n == 0)
        return 0;
    iovec local{to, n};
    iovec remote{const_cast<void *>(from), n};
    ssize_t done = process_vm_readv(current_target(), &local, 1, &remote, 1, 0);
    if (done < 0)
        done = 0;
    // As in the kernel, what could not be copied is zeroed.
    std::memset(static_cast<char *>(to) + done, 0, n - static_cast<unsigned long>(done));
    return n - static_cast<unsigned long>(done);
}

int register_chrdev(unsigned int major, const char *name, const void *fops)
{
    ChrdevListener *listener;
    {
        std::lock_guard lk(chrdev_mu);
        if (major == 0) {
            // Major 0 asks for a free number, searched from 254 downwards: with 254 and 253 taken
            // it becomes 252. Reaching 0 means that none is left.
            for (major = 254; major > 0 && chrdevs.count(major); major--) {
            }
            if (major == 0)
                return -EBUSY;
        } else if (chrdevs.count(major)) {
            return -EBUSY;
        }
        chrdevs[major] = Chrdev{name, fops, loading_module};
        listener = chrdev_listener;
    }
    // Called without chrdev_mu, so the listener can use calls such as chrdev_registered that take
    // it. If it fails, the entry is taken out again.
    if (listener) {
        int rc = listener->on_register(major, name);
        if (rc < 0) {
            std::lock_guard lk(chrdev_mu);
            chrdevs.erase(major);
            return rc;
        }
    }
    return 0;
}

int unregister_chrdev(unsigned int major, const char *name)
{
    ChrdevListener *listener;
    {
        std::lock_guard lk(chrdev_mu);
        auto it = chrdevs.find(major);
        if (it == chrdevs.end() || it->second.name != name)
            return -EINVAL;
        // The entry goes before the listener is told, so new opens already get -ENXIO while the
        // node is being removed.
        chrdevs.erase(it);
        listener = chrdev_listener;
    }
    if (listener)
        listener->on_unregister(major, name);
    return 0;
}

FPGA_LEAP_INFO leap_info;
int utc_offs;
int pps_cap_src;

int ucap_fifo_push(const RAW_UCAP_TIMESTAMP_INFO *info)
{
    std::lock_guard lk(ucap_mu);
    // When 1024 records are held the oldest gives way, so a push succeeds even if nobody drains
    // the queue.
    if (ucap_fifo.size() >= kUcapKeep)
        ucap_fifo.erase(ucap_fifo.begin());
    ucap_fifo.push_back(*info);
    return 0;
}

u32 kvt_div64_32(u64 *n, u32 base)
{
    // Taken before the quotient overwrites *n: 1007 by 100 leaves 10 in *n and returns 7. base
    // must not be 0.
    u32 rem = static_cast<u32>(*n % base);
    *n /= base;
    return rem;
}

void pxa_gpio_mode(int gpio_mode)
{
    int gpio = gpio_mode & 0x7f;
    // GPDR of the line's bank, through the bus like any register access.
    unsigned long bank = gpio < 96 ? static_cast<unsigned long>(gpio >> 5) * 4 : 0x100UL;
    volatile void *gpdr = kvt_io_p2v(0x40E0000CUL + bank);
    u32 v = __raw_readl(gpdr);
    u32 bit = 1u << (gpio & 0x1f);
    // Writes back the value just read with one bit changed, so the other 31 lines of the bank keep
    // their direction.
    __raw_writel((gpio_mode & 0x80) ? (v | bit) : (v & ~bit), gpdr);
}

} // extern "C"
