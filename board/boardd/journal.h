#pragma once
// The board's journal: one time-ordered record of what happened on the
// board (commands, file operations with caller and result, kernel log).
// Each line: "<seconds>.<microseconds> <kind> <text>", CLOCK_REALTIME.
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>

namespace kvt::board {

class Journal {
public:
    Journal() = default;
    ~Journal();
    Journal(const Journal &) = delete;
    Journal &operator=(const Journal &) = delete;
    // Also appends every line to this file; false when it cannot be opened.
    bool open_file(const std::string &path);
    void add(const std::string &kind, const std::string &text);
    std::string text() const;

private:
    mutable std::mutex mu_;
    std::deque<std::string> lines_;
    FILE *file_ = nullptr;
};

} // namespace kvt::board
