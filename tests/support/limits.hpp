// Limits of the platform a test may meet.
//
// Whether a test may limit its own address space (RLIMIT_AS) to show that
// something costs little memory: not under a sanitizer, whose shadow memory
// needs terabytes of address space, nor under valgrind, which lays out the
// process itself.
#pragma once

#include <cstdlib>
#include <cstring>
#include <limits>

namespace testing_support {

inline bool addressSpaceCanBeLimited()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return false;
#else
    const char *preload = std::getenv("LD_PRELOAD");
    return !(preload && std::strstr(preload, "vgpreload"));
#endif
}

// Whether long double carries more digits than double at run time. Under
// valgrind it does not (its x87 emulation rounds to double, in double's
// range): a long double reference is then no finer than the code it checks,
// and a test that needs one is skipped.
inline bool longDoubleIsExtended()
{
    volatile long double one = 1.0L;
    volatile long double quarterUlp = std::numeric_limits<double>::epsilon() / 4;
    return one + quarterUlp != one;
}

} // namespace testing_support

// Skips the calling test where longDoubleIsExtended() is false.
#define SKIP_WITHOUT_EXTENDED_LONG_DOUBLE()                                                                     \
    do {                                                                                                       \
        if (!testing_support::longDoubleIsExtended())                                                          \
            GTEST_SKIP() << "long double is no wider than double here: the reference would be no finer";      \
    } while (0)
