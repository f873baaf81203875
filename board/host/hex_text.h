#pragma once
// Bytes as lower-case hex text and back: how blocks travel between the host
// model, kvthost and the tests.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kvt_tgt.h"

namespace kvt::board {

inline std::string hex_text(const void *data, size_t n)
{
    std::string out;
    char h[3];
    for (size_t i = 0; i < n; i++) {
        std::snprintf(h, sizeof h, "%02x", static_cast<const u8 *>(data)[i]);
        out += h;
    }
    return out;
}

// → false for an odd length or a character that is not a hex digit.
inline bool hex_bytes(const std::string &s, std::vector<u8> *out)
{
    if (s.size() % 2 != 0)
        return false;
    out->clear();
    for (size_t i = 0; i < s.size(); i += 2) {
        char b[3] = {s[i], s[i + 1], 0};
        char *end = nullptr;
        unsigned long v = std::strtoul(b, &end, 16);
        if (*end || b[0] == '-' || b[0] == '+' || b[0] == ' ')
            return false;
        out->push_back(static_cast<u8>(v));
    }
    return true;
}

} // namespace kvt::board
