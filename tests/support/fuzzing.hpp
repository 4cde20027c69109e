// What the fuzzers of the stored format share: stopping on a broken promise,
// counting the blocks held, and sealing an input (its length field and
// checksum made to match) so that mutations also reach the checks behind the
// checksum.
#pragma once

#include <mthb/csys.h>

#include "referenceCrc.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace testing_support {

inline void require(bool condition, const char *what)
{
    if (!condition) {
        std::fprintf(stderr, "broken promise: %s\n", what);
        std::abort();
    }
}

inline int64_t liveBlocks()
{
    int64_t live = 0;
    csys_memory_statistics(nullptr, &live);
    return live;
}

// The input with bytes 16..23 (the payload length) and the last four (the
// checksum) made to agree with its size and contents.
inline std::vector<uint8_t> sealed(const uint8_t *data, size_t size)
{
    std::vector<uint8_t> b(data, data + size);
    if (size < 28)
        return b;
    const uint64_t length = size - 28;
    for (int k = 0; k < 8; ++k)
        b[16 + static_cast<size_t>(k)] = static_cast<uint8_t>(length >> (8 * k));
    const uint32_t crc = referenceCrc(b.data(), size - 4);
    for (int k = 0; k < 4; ++k)
        b[size - 4 + static_cast<size_t>(k)] = static_cast<uint8_t>(crc >> (8 * k));
    return b;
}

} // namespace testing_support
