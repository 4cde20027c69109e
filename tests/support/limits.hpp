// Whether a test may limit its own address space (RLIMIT_AS) to show that
// something costs little memory: not under a sanitizer, whose shadow memory
// needs terabytes of address space, nor under valgrind, which lays out the
// process itself.
#pragma once

#include <cstdlib>
#include <cstring>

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

} // namespace testing_support
