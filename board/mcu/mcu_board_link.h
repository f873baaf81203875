#pragma once
// The microcontroller's line to the board process: each value the DAC takes
// goes to the oscillator model as "tsu-set dac=N", and each journal line of
// the model goes to the board's journal as "note usb TEXT", on the board
// process's control socket. A thread of its own sends them, so a slow or
// absent board never holds up the USB link: DAC values that come faster than
// they can be sent collapse into the latest one, and while the board is
// absent values and lines are dropped.
#include "kvt_tgt.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

// The board process's control socket: $KVT_BOARD_CTL, else
// <$KVT_DEVDIR or /dev>/kvt_board.
std::string mcu_board_control_path();

class mcu_board_link {
public:
    explicit mcu_board_link(std::string control_path);
    mcu_board_link(const mcu_board_link &) = delete;
    mcu_board_link &operator=(const mcu_board_link &) = delete;
    ~mcu_board_link();

    // Queue for the board; both return at once.
    void post_dac(u16 value);
    void post_note(const std::string &line);
    // Waits up to timeout_ms until everything posted was handed over or
    // dropped → true when it was.
    bool flush(int timeout_ms);
    unsigned long sent() const; // commands the board answered with "ok"

private:
    void run();
    bool send_command(const std::string &line);

    static constexpr size_t MAX_NOTES = 4096;

    std::string path_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool dac_pending_ = false;
    u16 dac_ = 0;
    std::deque<std::string> notes_;
    bool busy_ = false;
    bool stopping_ = false;
    unsigned long sent_ = 0;
    std::thread thread_;
};
