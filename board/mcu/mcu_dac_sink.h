#pragma once
// Feeds the microcontroller's DAC to the board's oscillator model: each new
// value goes to the board process's control socket as "tsu-set dac=N", from
// a thread of its own, so a slow or absent board never holds up the USB
// link. Values that come faster than they can be sent collapse into the
// latest one.
#include "kvt_tgt.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

// The board process's control socket: $KVT_BOARD_CTL, else
// <$KVT_DEVDIR or /dev>/kvt_board.
std::string mcu_board_control_path();

class mcu_dac_sink {
public:
    explicit mcu_dac_sink(std::string control_path);
    mcu_dac_sink(const mcu_dac_sink &) = delete;
    mcu_dac_sink &operator=(const mcu_dac_sink &) = delete;
    ~mcu_dac_sink();

    // Queues value for the board; returns at once.
    void post(u16 value);
    // Waits up to timeout_ms until every posted value was handed over → true
    // when it was (or the board is absent and it was dropped).
    bool flush(int timeout_ms);
    unsigned long sent() const;

private:
    void run();
    bool send_value(u16 value);

    std::string path_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool pending_ = false;
    bool busy_ = false;
    bool stopping_ = false;
    u16 value_ = 0;
    unsigned long sent_ = 0;
    std::thread thread_;
};
