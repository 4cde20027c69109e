// Status plumbing shared by the container sources.
#pragma once

#include "cstd.h"

#include <cstdint>

namespace cstd_internal {

// Collects the first positive status ("success with information") that a
// service called inside an operation returns, so the operation can pass it on.
class Info {
public:
    // Records st when it is the first positive one and returns st unchanged.
    int32_t operator()(int32_t st)
    {
        if (st > 0 && info_ == 0)
            info_ = st;
        return st;
    }
    int32_t value() const { return info_; }

private:
    int32_t info_ = 0;
};

// Runs an exported operation as a fault-injection point: an injected failure
// returns at once having done nothing; an injected positive status replaces
// the operation's success.
template <class Body>
int32_t guarded(int32_t isRelease, Body &&body)
{
    const int32_t injected = csys_faultInjection_check_(isRelease);
    if (injected < 0)
        return injected;
    return csys_faultInjection_result_(injected, body());
}

// count * size in bytes, or CSTD_STATUS_SIZE_OVERFLOW; size > 0.
inline int32_t bytesFor(intptr_t count, intptr_t size, intptr_t *bytes)
{
    if (count > INTPTR_MAX / size)
        return CSTD_STATUS_SIZE_OVERFLOW;
    *bytes = count * size;
    return 0;
}

} // namespace cstd_internal
