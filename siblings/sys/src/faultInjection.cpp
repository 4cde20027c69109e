// Fault injection: makes the N-th service call of the calling thread fail (or
// succeed with a chosen positive status), so tests can walk every failure point.
#include <mthb/csys.h>

namespace {

struct InjectionState {
    bool armed = false;
    int32_t status = 0;
    int32_t mode = 0;
    int64_t target = 0;
    int64_t points = 0;
    int64_t delivered = 0;
};

// Initial-exec: one thread-pointer-relative load per service call instead of
// a call into the dynamic loader; the state is a few bytes of static TLS.
__attribute__((tls_model("initial-exec"))) thread_local InjectionState state;

} // namespace

extern "C" {

CSYS_API int32_t csys_faultInjection_arm(int64_t target, int32_t status, int32_t mode)
{
    state.armed = target >= 1;
    state.status = status;
    state.mode = mode;
    state.target = target;
    state.points = 0;
    state.delivered = 0;
    return 0;
}

CSYS_API int32_t csys_faultInjection_disarm(void)
{
    state.armed = false;
    return 0;
}

CSYS_API int32_t csys_faultInjection_counters(int64_t *points, int64_t *delivered)
{
    if (points != nullptr)
        *points = state.points;
    if (delivered != nullptr)
        *delivered = state.delivered;
    return 0;
}

CSYS_API int32_t csys_faultInjection_check_(int32_t isRelease)
{
    if (!state.armed)
        return 0;
    if (isRelease != 0 && (state.mode & CSYS_FAULT_RELEASES) == 0)
        return 0;
    const int64_t n = ++state.points;
    const bool hit = n == state.target || ((state.mode & CSYS_FAULT_PERSISTENT) != 0 && n > state.target);
    if (!hit)
        return 0;
    ++state.delivered;
    return state.status;
}

} // extern "C"
