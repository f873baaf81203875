// The board's journal: see journal.h.
#include "journal.h"

#include <ctime>

namespace kvt::board {

namespace {
constexpr size_t kKeep = 50000;
}

Journal::~Journal()
{
    if (file_)
        std::fclose(file_);
}

// The old file is closed first, so after a failed open the journal goes on in memory only. Lines
// added earlier are not written to the new file.
bool Journal::open_file(const std::string &path)
{
    std::lock_guard lk(mu_);
    if (file_)
        std::fclose(file_);
    file_ = std::fopen(path.c_str(), "ae");
    return file_ != nullptr;
}

void Journal::add(const std::string &kind, const std::string &text)
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    char stamp[48];
    // Nanoseconds are cut to microseconds and zero-padded: 1234567 gives "001234".
    std::snprintf(stamp, sizeof stamp, "%lld.%06ld ", static_cast<long long>(ts.tv_sec), ts.tv_nsec / 1000);
    std::string line = stamp + kind + " " + text;
    std::lock_guard lk(mu_);
    // Only the copy in memory drops its oldest line; the file keeps them all.
    if (lines_.size() >= kKeep)
        lines_.pop_front();
    lines_.push_back(line);
    if (file_) {
        std::fputs(line.c_str(), file_);
        std::fputc('\n', file_);
        // Flushed per line so that the file is current even if the process is killed.
        std::fflush(file_);
    }
}

std::string Journal::text() const
{
    std::lock_guard lk(mu_);
    std::string out;
    for (auto &l : lines_) {
        out += l;
        out += '\n';
    }
    return out;
}

} // namespace kvt::board
