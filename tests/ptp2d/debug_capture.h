/*
 * Installs a sink that stores the debug lines it is handed in a list, which tests read with take()
 * or count(). The sink is a plain function without an object, so list and mutex are static, and
 * two captures alive at once would share them. The destructor puts back the earlier sink and the
 * mask found at construction.
 */
#pragma once
// Captures the daemon's debug lines in memory for the duration of a test.
#include "ptp2_debug.h"

#include <mutex>
#include <string>
#include <vector>

class DebugCapture {
public:
    DebugCapture()
    {
        lines().clear();
        previous_ = PTP2_Debug_setSink(&DebugCapture::sink);
        mask_ = PTP2_Debug_getMask();
    }
    ~DebugCapture()
    {
        PTP2_Debug_setSink(previous_);
        PTP2_Debug_setMask(mask_);
    }
    // Empties the list, so a second call returns only lines captured since the first.
    std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> lock(mutex());
        std::vector<std::string> out;
        out.swap(lines());
        return out;
    }
    // Number of captured lines that start with the text.
    int count(const std::string &prefix)
    {
        std::lock_guard<std::mutex> lock(mutex());
        int n = 0;
        for (const auto &l : lines())
            n += l.rfind(prefix, 0) == 0;
        return n;
    }

private:
    static std::vector<std::string> &lines()
    {
        static std::vector<std::string> captured;
        return captured;
    }
    static std::mutex &mutex()
    {
        static std::mutex m;
        return m;
    }
    static void sink(const char *line)
    {
        std::lock_guard<std::mutex> lock(mutex());
        lines().emplace_back(line);
    }
    PTP2_Debug_sink_fn previous_;
    u32 mask_;
};
