// Reading vectors on the library's inner paths through the container module's
// inline views (cstd.h): the same answers as its size and start queries, without
// a call per query. The library counts in 32 bits, so a vector of more entries
// than INT32_MAX is refused as the 32-bit size queries refuse it.
#pragma once

#include <mthb/mthb.h>

#include <cstdint>

namespace mthb {

inline int32_t narrow(intptr_t size, int32_t *count)
{
    if (size > INT32_MAX)
        return CSTD_STATUS_SIZE_OVERFLOW;
    *count = static_cast<int32_t>(size);
    return 0;
}

} // namespace mthb
