// The CRC-32 of the stored format bit by bit from its definition (reflected
// polynomial 0xEDB88320, initial value and final complement 0xFFFFFFFF),
// independent of the library's table; for the tests and the fuzzer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace testing_support {

inline uint32_t referenceCrc(const uint8_t *data, std::size_t size)
{
    uint32_t r = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) {
        r ^= data[i];
        for (int k = 0; k < 8; ++k)
            r = (r >> 1) ^ (0xEDB88320u & (0u - (r & 1u)));
    }
    return ~r;
}

} // namespace testing_support
