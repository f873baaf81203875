/*
 * Plays the microcontroller as the USB bus sees it. Requests enter through handle(); OUT packets
 * change the state or queue a reply, and IN reads take the replies in the order they were queued.
 * One non-recursive mutex guards state, handles, replies and history. handle() holds it for most
 * operations, while bulk_read() and command() lock for themselves. Journal lines and DAC values
 * reach the option callbacks from inside these steps, so a callback must not call back into the
 * model's locking methods.
 */
#include "mcu_model.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <sstream>
#include <thread>

namespace {

// The model's answer to the text-read command, NUL padded.
constexpr char MCU_TEXT[] = "KVT-TSU-MCU model";
constexpr size_t MCU_TEXT_REPLY_SIZE = 32;

std::string hex(const u8 *data, size_t len)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    s.reserve(len * 2);
    for (size_t i = 0; i < len; ++i) {
        s += digits[data[i] >> 4];
        s += digits[data[i] & 15];
    }
    return s;
}

// Signal 0 only probes: success or a permission error means the process exists, and ESRCH means it
// is gone. A pid of 0, used when the caller is unknown, counts as dead, so a claim it holds can be
// taken over.
bool pid_alive(pid_t pid) { return pid > 0 && (kill(pid, 0) == 0 || errno != ESRCH); }

} // namespace

mcu_model::mcu_model(const mcu_model_options &options) : options_(options)
{
    // Must come before set_dac(), which shifts by this width.
    if (options_.dac_bits < 1 || options_.dac_bits > 16)
        options_.dac_bits = 16;
    state_.dac = 0;
    // Goes through set_dac() so that the power-up value is cut to the DAC's width and on_dac hears
    // of it. No lock is needed yet, as no other thread can know the object.
    set_dac(options_.dac);
    if (!options_.journal_path.empty())
        journal_.reset(fopen(options_.journal_path.c_str(), "a"));
}

// Holds mutex_. Text beyond 511 characters is cut off; the file gets the time in front, the
// callback the bare text.
void mcu_model::journal(const char *format, ...)
{
    if (!journal_ && !options_.on_journal)
        return;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    char text[512];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (journal_) {
        fprintf(journal_.get(), "%lld.%06ld %s\n", static_cast<long long>(now.tv_sec), now.tv_nsec / 1000, text);
        fflush(journal_.get());
    }
    if (options_.on_journal)
        options_.on_journal(text);
}

void mcu_model::flush()
{
    std::lock_guard lock(mutex_);
    if (journal_)
        fflush(journal_.get());
}

mcu_state mcu_model::state() const
{
    std::lock_guard lock(mutex_);
    return state_;
}

std::string mcu_model::state_text() const
{
    // state() takes mutex_ for the copy, so a caller must not hold it; the text is then built from
    // the copy without the lock.
    mcu_state s = state();
    std::ostringstream out;
    out << "attached " << s.attached << "\nstarted " << s.started << "\nicode " << s.icode << "\ndac " << s.dac
        << "\ndac_bits " << options_.dac_bits << "\ndac_offset " << s.dac_offset << "\nutc_offset " << s.utc_offset
        << "\nsync_count " << s.sync_count << "\nsync_record " << hex(s.sync_record, sizeof s.sync_record)
        << "\npackets " << s.packets << "\nbad_checksum " << s.bad_checksum << "\nbad_size " << s.bad_size
        << "\nunknown " << s.unknown << "\ninterleaved " << s.interleaved << "\ndac_writes " << s.dac_writes
        << "\nresets " << s.resets << "\n";
    return out.str();
}

// Holds mutex_.
void mcu_model::set_dac(long value)
{
    // With 12 bits max is (1 << 12) - 1 = 4095, so 5000 is kept as 4095, and a negative value as
    // 0.
    long max = (1L << options_.dac_bits) - 1;
    state_.dac = static_cast<u16>(value < 0 ? 0 : value > max ? max : value);
    if (options_.on_dac)
        options_.on_dac(state_.dac);
}

// Holds mutex_.
int mcu_model::check_handle(int handle) const
{
    if (!state_.attached)
        return -ENODEV;
    auto it = handles_.find(handle);
    if (it == handles_.end())
        return -EBADF;
    // A reset leaves the handle in the map, so it answers -ENODEV until it is closed. A detach
    // empties the map instead, so an old handle gives -EBADF once the device is attached again.
    if (it->second.reset)
        return -ENODEV;
    return 0;
}

std::vector<std::vector<u8>> mcu_model::history() const
{
    std::lock_guard lock(mutex_);
    return {history_.begin(), history_.end()};
}

void mcu_model::clear_history()
{
    std::lock_guard lock(mutex_);
    history_.clear();
}

// Holds mutex_.
void mcu_model::queue_reply(std::vector<u8> bytes)
{
    if (silent_)
        return;
    // The ready time is fixed here, so a later change of late_ms_ does not move replies already
    // queued.
    replies_.push_back({std::chrono::steady_clock::now() + std::chrono::milliseconds(late_ms_), std::move(bytes)});
    // A reader may be asleep until its deadline; waking it makes it work out its wait again with
    // this reply's ready time.
    reply_ready_.notify_all();
}

// Holds mutex_. A packet whose checksum holds.
void mcu_model::take_packet(const tsu_usb_packet &packet)
{
    const u8 *p = packet.payload;
    switch (packet.cmd) {
    case TSU_CMD_START:
        state_.started = true;
        journal("cmd start");
        break;
    case TSU_CMD_DAC_OFFSET_WRITE:
        // Low byte first, as in the IRIG settings, while DAC values and the UTC offset travel high
        // byte first: bytes 34 12 mean 0x1234 here and 0x3412 there.
        state_.dac_offset = static_cast<u16>(p[0] | p[1] << 8);
        journal("cmd dac_offset value=%u", state_.dac_offset);
        break;
    case TSU_CMD_IRIG_SYNC_TIME:
        memcpy(state_.sync_record, p, sizeof state_.sync_record);
        ++state_.sync_count;
        // minute, hour, day, second, year, month, offset/1800, weekday, 0x55, 20
        journal("cmd sync time=20%02u-%02u-%02u %02u:%02u:%02u off=%d wday=%u", p[4], p[5], p[2], p[1], p[0], p[3],
                static_cast<i8>(p[6]), p[7]);
        break;
    case TSU_CMD_IRIG_SETTINGS:
        state_.icode = static_cast<u16>(p[0] | p[1] << 8);
        journal("cmd irig icode=%u", state_.icode);
        break;
    case TSU_CMD_DAC_WRITE:
        set_dac(p[0] << 8 | p[1]);
        ++state_.dac_writes;
        // Logs both the value asked for and the one kept, hence after set_dac(): at 12 bits, bytes
        // 13 88 give value=5000 dac=4095.
        journal("cmd dac_write value=%u dac=%u", static_cast<unsigned>(p[0] << 8 | p[1]), state_.dac);
        break;
    case TSU_CMD_DAC_READ:
        queue_reply({static_cast<u8>(state_.dac >> 8), static_cast<u8>(state_.dac)});
        journal("cmd dac_read dac=%u", state_.dac);
        break;
    case TSU_CMD_UTC_OFFSET_WRITE:
        // The cast brings back the sign: bytes ff fe make 65534 as an int and -2 as the offset.
        state_.utc_offset = static_cast<i16>(p[0] << 8 | p[1]);
        journal("cmd utc_offset value=%d", state_.utc_offset);
        break;
    case TSU_CMD_UTC_OFFSET_READ: {
        u16 v = static_cast<u16>(state_.utc_offset);
        queue_reply({static_cast<u8>(v >> 8), static_cast<u8>(v)});
        journal("cmd utc_offset_read value=%d", state_.utc_offset);
        break;
    }
    case TSU_CMD_TEXT_READ: {
        std::vector<u8> text(MCU_TEXT_REPLY_SIZE, 0);
        // Copies the 17 characters without their NUL; the zero fill supplies the other 15 bytes of
        // the fixed 32.
        memcpy(text.data(), MCU_TEXT, sizeof MCU_TEXT - 1);
        queue_reply(std::move(text));
        journal("cmd text_read");
        break;
    }
    default:
        ++state_.unknown;
        journal("cmd unknown=%02x", packet.cmd);
        break;
    }
}

// Holds mutex_.
int mcu_model::bulk_write(int handle, int endpoint, const u8 *data, size_t len)
{
    if (int r = check_handle(handle); r < 0)
        return r;
    if (endpoint != TSU_USB_EP_OUT)
        return -EINVAL;
    // Counted and kept in the history before the content is checked, so malformed transfers show
    // there too; one with a bad handle or endpoint does not.
    ++state_.packets;
    history_.emplace_back(data, data + len);
    if (history_.size() > MCU_HISTORY)
        history_.pop_front();
    if (len != sizeof(tsu_usb_packet)) {
        ++state_.bad_size;
        journal("out ep=%02x n=%zu data=%s size=bad", endpoint, len, hex(data, len).c_str());
        // A transfer of the wrong size, like one with a bad checksum below, still succeeds on the
        // bus: the caller gets the full length, and only counters and journal tell that it was
        // ignored.
        return static_cast<int>(len);
    }
    tsu_usb_packet packet;
    memcpy(&packet, data, sizeof packet);
    bool sum_ok = tsu_usb_checksum(packet) == packet.checksum;
    journal("out ep=%02x n=%zu data=%s sum=%s cmd=%02x", endpoint, len, hex(data, len).c_str(), sum_ok ? "ok" : "bad",
            packet.cmd);
    // Any reply still queued counts, even one that is not ready yet. The new packet is handled all
    // the same, and the old reply stays first in line.
    if (!replies_.empty()) {
        ++state_.interleaved;
        journal("interleaved cmd=%02x unread=%zu", packet.cmd, replies_.size());
    }
    if (!sum_ok) {
        ++state_.bad_checksum;
        return static_cast<int>(len);
    }
    take_packet(packet);
    return static_cast<int>(len);
}

int mcu_model::bulk_read(int handle, int endpoint, size_t size, int timeout_ms, std::vector<u8> &out)
{
    // Takes the lock itself, because the waits below must release it so that other requests can
    // run and queue replies meanwhile.
    std::unique_lock lock(mutex_);
    if (int r = check_handle(handle); r < 0)
        return r;
    if (endpoint != TSU_USB_EP_IN && endpoint != TSU_USB_EP_IN_AUX)
        return -EINVAL;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms > 0 ? timeout_ms : 0);
    if (endpoint == TSU_USB_EP_IN) {
        for (;;) {
            // Looked at again after each wake, as a detach may have come during the wait.
            if (!state_.attached)
                return -ENODEV;
            auto now = std::chrono::steady_clock::now();
            // Only the front reply is considered, so a later one that is ready sooner still waits
            // its turn.
            if (!replies_.empty() && replies_.front().ready <= now) {
                out = std::move(replies_.front().bytes);
                replies_.pop_front();
                // The reply has already left the queue, so bytes beyond size are lost to the next
                // read: a 32-byte text read with size 8 yields 8 bytes and drops 24.
                if (out.size() > size)
                    out.resize(size);
                journal("in ep=%02x n=%zu data=%s", endpoint, out.size(), hex(out.data(), out.size()).c_str());
                return static_cast<int>(out.size());
            }
            // Tested after the queue, so a time-out of 0 still fetches a reply that is ready.
            if (now >= deadline)
                break;
            // Sleeps until the deadline or the front reply's ready time, whichever is sooner: with
            // a 1000 ms time-out and a reply due in 200 ms, it wakes after about 200 ms.
            auto until = deadline;
            if (!replies_.empty() && replies_.front().ready < until)
                until = replies_.front().ready;
            reply_ready_.wait_until(lock, until);
        }
    } else {
        // Nothing is ever sent on the second IN endpoint.
        reply_ready_.wait_until(lock, deadline, [] { return false; });
    }
    journal("timeout ep=%02x", endpoint);
    return -ETIMEDOUT;
}

// Holds mutex_.
int mcu_model::claim(int handle, int interface, pid_t pid)
{
    if (int r = check_handle(handle); r < 0)
        return r;
    if (interface != 0)
        return -EINVAL;
    // A handle that already holds the interface may claim it again without error.
    if (claimed_by_ && claimed_by_ != handle) {
        auto owner = handles_.find(claimed_by_);
        // A claim of a process that died without closing is stale.
        if (owner != handles_.end() && pid_alive(owner->second.pid))
            return -EBUSY;
        // Drops the dead owner's handle as well as its claim, so that number is -EBADF from here
        // on.
        handles_.erase(claimed_by_);
    }
    claimed_by_ = handle;
    journal("claim handle=%d pid=%d", handle, static_cast<int>(pid));
    return 0;
}

int mcu_model::handle(const mcu_request &request, const u8 *data, size_t data_len, pid_t pid, std::vector<u8> &out)
{
    out.clear();
    // Bulk reads and text commands branch off before the lock below, since both lock mutex_
    // themselves and a second lock on the same thread would hang.
    if (request.op == MCU_OP_BULK_READ) {
        size_t size = request.size > 0 ? static_cast<size_t>(request.size) : 0;
        if (size > MCU_MAX_DATA)
            size = MCU_MAX_DATA;
        return bulk_read(request.handle, request.value, size, request.timeout_ms, out);
    }
    if (request.op == MCU_OP_COMMAND) {
        std::string reply;
        int r = command(std::string(reinterpret_cast<const char *>(data), data_len), reply);
        out.assign(reply.begin(), reply.end());
        return r;
    }

    std::lock_guard lock(mutex_);
    switch (request.op) {
    case MCU_OP_DESCRIBE: {
        if (!state_.attached)
            return -ENODEV;
        mcu_descriptor d{options_.vendor, options_.product};
        out.resize(sizeof d);
        memcpy(out.data(), &d, sizeof d);
        return 0;
    }
    case MCU_OP_OPEN: {
        if (!state_.attached)
            return -ENODEV;
        int h = next_handle_++;
        handles_[h].pid = pid;
        journal("open handle=%d pid=%d", h, static_cast<int>(pid));
        return h;
    }
    case MCU_OP_CLOSE:
        // Does without check_handle(), so that a handle spoilt by a reset can still be closed.
        if (!handles_.erase(request.handle))
            return -EBADF;
        if (claimed_by_ == request.handle)
            claimed_by_ = 0;
        journal("close handle=%d", request.handle);
        return 0;
    case MCU_OP_CLAIM:
        return claim(request.handle, request.value, pid);
    case MCU_OP_RELEASE: {
        if (int r = check_handle(request.handle); r < 0)
            return r;
        if (claimed_by_ == request.handle)
            claimed_by_ = 0;
        journal("release handle=%d", request.handle);
        return 0;
    }
    case MCU_OP_RESET: {
        if (int r = check_handle(request.handle); r < 0)
            return r;
        // The device re-enumerates: every handle to it is gone, and so is
        // whatever it had still to say.
        for (auto &[h, info] : handles_)
            info.reset = true;
        claimed_by_ = 0;
        replies_.clear();
        ++state_.resets;
        journal("reset handle=%d", request.handle);
        return 0;
    }
    case MCU_OP_BULK_WRITE:
        return bulk_write(request.handle, request.value, data, data_len);
    default:
        return -EINVAL;
    }
}

int mcu_model::command(const std::string &text, std::string &reply)
{
    std::istringstream in(text);
    std::string word;
    in >> word;
    // Answered before the lock is taken, because state_text() locks through state().
    if (word == "state") {
        reply = state_text();
        return 0;
    }
    std::lock_guard lock(mutex_);
    if (word == "dac") {
        reply = std::to_string(state_.dac) + "\n";
        return 0;
    }
    if (word == "attach" || word == "detach") {
        // Only the connection changes: settings, counters and the DAC value outlast a detach.
        state_.attached = word == "attach";
        if (!state_.attached) {
            // Unplugged: open handles die with the device.
            handles_.clear();
            claimed_by_ = 0;
            replies_.clear();
        }
        // Wakes reads waiting for a reply, so that after a detach they return -ENODEV at once and
        // not at their deadline.
        reply_ready_.notify_all();
        journal("%s", word.c_str());
        reply = "ok\n";
        return 0;
    }
    if (word == "dac-bits") {
        int bits = 0;
        if (!(in >> bits) || bits < 1 || bits > 16) {
            reply = "dac-bits: 1..16\n";
            return -EINVAL;
        }
        options_.dac_bits = bits;
        // Applies the held value again at the new width and tells on_dac: 4095 at 8 bits becomes
        // 255. Widening later does not bring the old value back.
        set_dac(state_.dac);
        reply = "ok\n";
        return 0;
    }
    if (word == "silent") {
        int on = 0;
        if (!(in >> on)) {
            reply = "silent: 0 or 1\n";
            return -EINVAL;
        }
        // Affects replies from now on; those already queued can still be read.
        silent_ = on != 0;
        journal("silent %d", silent_ ? 1 : 0);
        reply = "ok\n";
        return 0;
    }
    if (word == "late") {
        int ms = -1;
        if (!(in >> ms) || ms < 0 || ms > 60000) {
            reply = "late: 0..60000 ms\n";
            return -EINVAL;
        }
        late_ms_ = ms;
        journal("late %d", ms);
        reply = "ok\n";
        return 0;
    }
    if (word == "journal-mark") {
        std::string rest;
        std::getline(in, rest);
        // getline leaves the blank after the command word in rest, so leading spaces are skipped;
        // a mark without text is allowed.
        size_t start = rest.find_first_not_of(' ');
        journal("mark %s", start == std::string::npos ? "" : rest.c_str() + start);
        reply = "ok\n";
        return 0;
    }
    reply = "unknown command\n";
    return -EINVAL;
}
