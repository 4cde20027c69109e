// Element tables through which the generic vector builds, copies and releases
// records of each type. Internal to the library.
#pragma once

#include <mthb/mthb.h>

namespace mthb {

// The flags word of every element table of the library.
inline constexpr uint64_t kElementTableFlags = 0x00000000FFFFFFFFull;

extern const cstd_elementVtable featurePatternVtable;
extern const cstd_elementVtable densityVtable;
extern const cstd_elementVtable categoryModelVtable;

// Adapts a record's lifecycle operations to the table's void* slots.
template <class T, int32_t (*Construct)(T *), int32_t (*ConstructCopy)(T *, const T *),
          int32_t (*Assign)(T *, const T *), int32_t (*Destruct)(T *)>
constexpr cstd_elementVtable makeElementVtable()
{
    return cstd_elementVtable{
        [](void *e) { return Construct(static_cast<T *>(e)); },
        [](void *e, const void *s) { return ConstructCopy(static_cast<T *>(e), static_cast<const T *>(s)); },
        [](void *e, const void *s) { return Assign(static_cast<T *>(e), static_cast<const T *>(s)); },
        [](void *e) { return Destruct(static_cast<T *>(e)); },
        kElementTableFlags,
    };
}

} // namespace mthb
