// The clean-up executor: runs an operation's clean-up list at its single exit.
#include <mthb/csys.h>

extern "C" CSYS_API int32_t csys_cleanupExecute_(csys_cleanupEntry *entries, int32_t *count,
                                                 int32_t *status, int32_t reserved)
{
    (void)reserved;
    if (count == nullptr || status == nullptr || (entries == nullptr && *count > 0))
        return CSYS_STATUS_BAD_ARGUMENT;
    const bool failed = *status < 0;
    // Last registered first: an object is released before what it was built from.
    for (int32_t i = *count - 1; i >= 0; --i) {
        const csys_cleanupEntry &e = entries[i];
        const bool run = e.kind == CSYS_CLEANUP_ALWAYS || (e.kind == CSYS_CLEANUP_ON_FAILURE && failed);
        if (!run || e.destroy == nullptr)
            continue;
        const int32_t s = e.destroy(e.object);
        if (s < 0 && *status >= 0)
            *status = s;
    }
    *count = 0;
    return 0;
}
