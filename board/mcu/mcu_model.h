#pragma once
// State and behaviour of the TSU microcontroller model, free of sockets: the
// server feeds it requests, the unit tests feed it the same.
#include "mcu_proto.h"
#include "tsu_usb_packet.h"

#include "kvt_fd.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <vector>

struct mcu_model_options {
    u16 vendor = TSU_USB_VENDOR_ID;
    u16 product = TSU_USB_PRODUCT_ID;
    int dac_bits = 12;   // width of the oscillator DAC
    u16 dac = 2048;      // value the DAC holds at power-up
    std::string journal_path; // empty: no journal file
    // Told every DAC value the DAC takes and every journal line (without its
    // time), under the model's lock: they must not block.
    std::function<void(u16)> on_dac;
    std::function<void(const std::string &)> on_journal;
};

// What the firmware keeps, as tests read it.
struct mcu_state {
    bool attached = true;
    bool started = false;
    u16 icode = 0;
    u16 dac = 0;
    u16 dac_offset = 0;
    i16 utc_offset = 0;
    u8 sync_record[TSU_IRIG_RECORD_SIZE] = {}; // payload of the last sync-time packet
    unsigned long sync_count = 0;
    unsigned long packets = 0;      // OUT transfers of any kind
    unsigned long bad_checksum = 0; // 12-byte packets with a wrong checksum
    unsigned long bad_size = 0;     // OUT transfers that are not 12 bytes
    unsigned long unknown = 0;      // well-formed packets with an unknown command
    unsigned long interleaved = 0;  // packets that came before the previous reply was read
    unsigned long dac_writes = 0;
    unsigned long resets = 0;
};

inline constexpr size_t MCU_HISTORY = 4096;

class mcu_model {
public:
    explicit mcu_model(const mcu_model_options &options);
    mcu_model(const mcu_model &) = delete;
    mcu_model &operator=(const mcu_model &) = delete;

    bool journal_ok() const { return options_.journal_path.empty() || journal_ != nullptr; }

    // One request from the bus (pid: the caller, 0 when unknown) → the result
    // word; reply data, if any, in out. A bulk read may wait up to its time-out.
    int handle(const mcu_request &request, const u8 *data, size_t data_len, pid_t pid, std::vector<u8> &out);

    mcu_state state() const;
    std::string state_text() const;
    // The latest OUT transfers as received (at most MCU_HISTORY of them).
    std::vector<std::vector<u8>> history() const;
    void clear_history();
    void flush();

    // Test and tool commands (the text of MCU_OP_COMMAND) → 0 or -EINVAL.
    int command(const std::string &text, std::string &reply);

private:
    struct handle_info {
        pid_t pid = 0;
        bool reset = false; // a reset device is gone for this handle
    };

    int bulk_write(int handle, int endpoint, const u8 *data, size_t len);
    int bulk_read(int handle, int endpoint, size_t size, int timeout_ms, std::vector<u8> &out);
    int claim(int handle, int interface, pid_t pid);
    void take_packet(const tsu_usb_packet &packet);
    void queue_reply(std::vector<u8> bytes);
    void set_dac(long value);
    int check_handle(int handle) const;
    void journal(const char *format, ...) __attribute__((format(printf, 2, 3)));

    mcu_model_options options_;
    mutable std::mutex mutex_;
    std::condition_variable reply_ready_;
    mcu_state state_;
    struct pending_reply {
        std::chrono::steady_clock::time_point ready; // when the firmware has it on the IN endpoint
        std::vector<u8> bytes;
    };
    std::deque<pending_reply> replies_;
    int late_ms_ = 0;      // a fault switch: replies come this much later
    std::map<int, handle_info> handles_;
    std::deque<std::vector<u8>> history_;
    bool silent_ = false;  // a fault switch: read commands get no reply
    int next_handle_ = 1;
    int claimed_by_ = 0; // handle that holds interface 0, 0 none
    kvt_unique_file journal_;
};
