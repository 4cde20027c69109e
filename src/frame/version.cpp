// The version of the library, fixed by the header it is built from.
#include <mthb/mthb.h>

// MTHB_VERSION_NUMBER packs MINOR and PATCH in two decimal digits each.
static_assert(MTHB_VERSION_MINOR < 100 && MTHB_VERSION_PATCH < 100,
              "MTHB_VERSION_NUMBER needs MINOR and PATCH below 100");

extern "C" {

MTHB_API uint32_t mthb_version()
{
    return MTHB_VERSION_NUMBER;
}

} // extern "C"
