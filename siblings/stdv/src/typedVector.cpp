// Exported typed vectors (thin wrappers over one template) and the vector of
// 32-bit vectors.
#include "cstd.h"
#include "status.hpp"
#include "typedVector.hpp"

#include <cstdint>
#include <cstring>

using cstd_internal::bytesFor;
using cstd_internal::guarded;
using cstd_internal::Info;
using cstd_internal::TypedVector;

// Every typed vector: record type, entry type.
#define CSTD_TYPED_VECTORS(X)                                                                      \
    X(cstd_vectord, double)                                                                        \
    X(cstd_vector32s, int32_t)                                                                     \
    X(cstd_vector32, uint32_t)

// The exported operations of one typed vector.
#define CSTD_TYPED_VECTOR_WRAPPERS(V, T)                                                           \
    CSTD_API int32_t V##_construct(V *v, intptr_t count)                                           \
    {                                                                                              \
        return guarded(0, [&] {                                                                    \
            Info info;                                                                             \
            const int32_t st = TypedVector<V, T>::construct(v, count, info);                       \
            return st < 0 ? st : info.value();                                                     \
        });                                                                                        \
    }                                                                                              \
    CSTD_API int32_t V##_constructCopy(V *v, const V *source)                                      \
    {                                                                                              \
        return guarded(0, [&] {                                                                    \
            Info info;                                                                             \
            const int32_t st = TypedVector<V, T>::constructCopy(v, source, info);                  \
            return st < 0 ? st : info.value();                                                     \
        });                                                                                        \
    }                                                                                              \
    CSTD_API int32_t V##_assign(V *v, const V *source)                                             \
    {                                                                                              \
        return guarded(0, [&]() -> int32_t {                                                       \
            if (v == nullptr || source == nullptr)                                                 \
                return CSTD_STATUS_BAD_ARGUMENT;                                                   \
            if (v == source)                                                                       \
                return 0;                                                                          \
            Info info;                                                                             \
            const int32_t st = TypedVector<V, T>::assignEntries(                                   \
                v, TypedVector<V, T>::entries(source), source->size, info);                        \
            return st < 0 ? st : info.value();                                                     \
        });                                                                                        \
    }                                                                                              \
    CSTD_API int32_t V##_assignElements(V *v, const T *entries, intptr_t count)                    \
    {                                                                                              \
        return guarded(0, [&] {                                                                    \
            Info info;                                                                             \
            const int32_t st = TypedVector<V, T>::assignEntries(v, entries, count, info);          \
            return st < 0 ? st : info.value();                                                     \
        });                                                                                        \
    }                                                                                              \
    CSTD_API int32_t V##_destruct(V *v)                                                            \
    {                                                                                              \
        return guarded(1, [&] {                                                                    \
            Info info;                                                                             \
            const int32_t st = TypedVector<V, T>::destruct(v, info);                               \
            return st < 0 ? st : info.value();                                                     \
        });                                                                                        \
    }                                                                                              \
    CSTD_API int32_t V##_resize(V *v, intptr_t count)                                              \
    {                                                                                              \
        return guarded(0, [&] {                                                                    \
            Info info;                                                                             \
            const int32_t st = TypedVector<V, T>::resize(v, count, info);                          \
            return st < 0 ? st : info.value();                                                     \
        });                                                                                        \
    }                                                                                              \
    CSTD_API int32_t V##_reserve(V *v, intptr_t capacity)                                          \
    {                                                                                              \
        return guarded(0, [&] {                                                                    \
            Info info;                                                                             \
            const int32_t st = TypedVector<V, T>::reserve(v, capacity, info);                      \
            return st < 0 ? st : info.value();                                                     \
        });                                                                                        \
    }                                                                                              \
    CSTD_API int32_t V##_getSize(const V *v, int32_t *size)                                        \
    {                                                                                              \
        return guarded(0, [&]() -> int32_t {                                                       \
            if (v == nullptr || size == nullptr)                                                   \
                return CSTD_STATUS_BAD_ARGUMENT;                                                   \
            if (v->size > INT32_MAX)                                                               \
                return CSTD_STATUS_SIZE_OVERFLOW;                                                  \
            *size = static_cast<int32_t>(v->size);                                                 \
            return 0;                                                                              \
        });                                                                                        \
    }                                                                                              \
    CSTD_API int32_t V##_getCapacity(const V *v, intptr_t *capacity)                               \
    {                                                                                              \
        return guarded(0, [&]() -> int32_t {                                                       \
            if (v == nullptr || capacity == nullptr)                                               \
                return CSTD_STATUS_BAD_ARGUMENT;                                                   \
            *capacity = v->capacity;                                                               \
            return 0;                                                                              \
        });                                                                                        \
    }                                                                                              \
    CSTD_API int32_t V##_getBegin(V *v, T **begin)                                                 \
    {                                                                                              \
        return guarded(0, [&]() -> int32_t {                                                       \
            if (v == nullptr || begin == nullptr)                                                  \
                return CSTD_STATUS_BAD_ARGUMENT;                                                   \
            *begin = v->size > 0 ? TypedVector<V, T>::entries(v) : nullptr;                        \
            return 0;                                                                              \
        });                                                                                        \
    }                                                                                              \
    CSTD_API int32_t V##_getBeginConst(const V *v, const T **begin)                                \
    {                                                                                              \
        return guarded(0, [&]() -> int32_t {                                                       \
            if (v == nullptr || begin == nullptr)                                                  \
                return CSTD_STATUS_BAD_ARGUMENT;                                                   \
            *begin = v->size > 0 ? TypedVector<V, T>::entries(v) : nullptr;                        \
            return 0;                                                                              \
        });                                                                                        \
    }                                                                                              \
    CSTD_API int32_t V##_getElement(const V *v, intptr_t index, T *value)                          \
    {                                                                                              \
        return guarded(0, [&]() -> int32_t {                                                       \
            if (v == nullptr || value == nullptr)                                                  \
                return CSTD_STATUS_BAD_ARGUMENT;                                                   \
            if (index < 0 || index >= v->size)                                                     \
                return CSTD_STATUS_INDEX_OUT_OF_RANGE;                                             \
            *value = TypedVector<V, T>::entries(v)[index];                                         \
            return 0;                                                                              \
        });                                                                                        \
    }                                                                                              \
    CSTD_API int32_t V##_setElement(V *v, intptr_t index, T value)                                 \
    {                                                                                              \
        return guarded(0, [&]() -> int32_t {                                                       \
            if (v == nullptr)                                                                      \
                return CSTD_STATUS_BAD_ARGUMENT;                                                   \
            if (index < 0 || index >= v->size)                                                     \
                return CSTD_STATUS_INDEX_OUT_OF_RANGE;                                             \
            TypedVector<V, T>::entries(v)[index] = value;                                          \
            return 0;                                                                              \
        });                                                                                        \
    }                                                                                              \
    CSTD_API int32_t V##_pushBack(V *v, const T *value)                                            \
    {                                                                                              \
        return guarded(0, [&] {                                                                    \
            Info info;                                                                             \
            const int32_t st = TypedVector<V, T>::pushBack(v, value, info);                        \
            return st < 0 ? st : info.value();                                                     \
        });                                                                                        \
    }                                                                                              \
    CSTD_API int32_t V##_popBack(V *v)                                                             \
    {                                                                                              \
        return guarded(1, [&]() -> int32_t {                                                       \
            if (v == nullptr)                                                                      \
                return CSTD_STATUS_BAD_ARGUMENT;                                                   \
            if (v->size == 0)                                                                      \
                return CSTD_STATUS_INDEX_OUT_OF_RANGE;                                             \
            --v->size;                                                                             \
            return 0;                                                                              \
        });                                                                                        \
    }                                                                                              \
    CSTD_API int32_t V##_clear(V *v)                                                               \
    {                                                                                              \
        return guarded(1, [&]() -> int32_t {                                                       \
            if (v == nullptr)                                                                      \
                return CSTD_STATUS_BAD_ARGUMENT;                                                   \
            v->size = 0;                                                                           \
            return 0;                                                                              \
        });                                                                                        \
    }

extern "C" {
CSTD_TYPED_VECTORS(CSTD_TYPED_VECTOR_WRAPPERS)
} // extern "C"

// ---- Vector of 32-bit vectors -------------------------------------------------

namespace {

using Set = TypedVector<cstd_vector32, uint32_t>;
using Sets = cstd_vector_vector32;

constexpr intptr_t kSetSize = static_cast<intptr_t>(sizeof(cstd_vector32));

// Releases sets[newSize, size) from the last, the size following each one.
int32_t destructTail(Sets *v, intptr_t newSize, Info &info)
{
    while (v->size > newSize) {
        const int32_t st = Set::destruct(&v->data[v->size - 1], info);
        if (st < 0)
            return st;
        --v->size;
    }
    return 0;
}

// Releases count sets at sets, ignoring failures: undoing a failing operation.
void discard(cstd_vector32 *sets, intptr_t count)
{
    Info ignored;
    while (count > 0)
        Set::destruct(&sets[--count], ignored);
}

// Moves the sets (by memcpy: they hold no pointer into themselves) into a new
// block of capacity sets.
int32_t relocate(Sets *v, intptr_t capacity, Info &info)
{
    intptr_t bytes = 0;
    int32_t st = bytesFor(capacity, kSetSize, &bytes);
    if (st < 0)
        return st;
    void *block = nullptr;
    st = info(csys_memory_alloc_internal(bytes, &block));
    if (st < 0)
        return st;
    if (v->size > 0)
        std::memcpy(block, v->data, static_cast<size_t>(v->size * kSetSize));
    void *old = v->data;
    v->data = static_cast<cstd_vector32 *>(block);
    v->capacity = capacity;
    return info(csys_memory_free_internal(&old));
}

intptr_t grown(const Sets *v, intptr_t needed)
{
    const intptr_t limit = INTPTR_MAX / kSetSize;
    const intptr_t doubled = v->capacity > limit / 2 ? limit : v->capacity * 2;
    return doubled > needed ? doubled : needed;
}

// Deep copies of count sets at from into a new block of capacity sets.
int32_t copySets(const cstd_vector32 *from, intptr_t count, intptr_t capacity,
                 cstd_vector32 **block, Info &info)
{
    *block = nullptr;
    if (capacity == 0)
        return 0;
    intptr_t bytes = 0;
    int32_t st = bytesFor(capacity, kSetSize, &bytes);
    if (st < 0)
        return st;
    void *raw = nullptr;
    st = info(csys_memory_alloc_internal(bytes, &raw));
    if (st < 0)
        return st;
    cstd_vector32 *sets = static_cast<cstd_vector32 *>(raw);
    for (intptr_t k = 0; k < count; ++k) {
        st = Set::constructCopy(&sets[k], &from[k], info);
        if (st < 0) {
            discard(sets, k);
            csys_memory_free_internal(&raw);
            return st;
        }
    }
    *block = sets;
    return 0;
}

int32_t constructSets(Sets *v, intptr_t count, Info &info)
{
    if (v == nullptr || count < 0)
        return CSTD_STATUS_BAD_ARGUMENT;
    Sets made{nullptr, 0, 0};
    if (count > 0) {
        const int32_t st = relocate(&made, count, info);
        if (st < 0)
            return st;
        for (intptr_t k = 0; k < count; ++k)
            Set::construct(&made.data[k], 0, info); // no allocation: cannot fail
        made.size = count;
    }
    *v = made;
    return 0;
}

} // namespace

extern "C" {

CSTD_API int32_t cstd_vector_vector32_construct(cstd_vector_vector32 *v, intptr_t count)
{
    return guarded(0, [&] {
        Info info;
        const int32_t st = constructSets(v, count, info);
        return st < 0 ? st : info.value();
    });
}

CSTD_API int32_t cstd_vector_vector32_constructCopy(cstd_vector_vector32 *v,
                                                    const cstd_vector_vector32 *source)
{
    return guarded(0, [&]() -> int32_t {
        if (v == nullptr || source == nullptr)
            return CSTD_STATUS_BAD_ARGUMENT;
        Info info;
        cstd_vector32 *block = nullptr;
        const int32_t st = copySets(source->data, source->size, source->size, &block, info);
        if (st < 0)
            return st;
        *v = Sets{block, source->size, source->size};
        return info.value();
    });
}

CSTD_API int32_t cstd_vector_vector32_assign(cstd_vector_vector32 *v,
                                             const cstd_vector_vector32 *source)
{
    return guarded(0, [&]() -> int32_t {
        if (v == nullptr || source == nullptr)
            return CSTD_STATUS_BAD_ARGUMENT;
        if (v == source)
            return 0;
        Info info;
        const intptr_t capacity = source->size > v->capacity ? source->size : v->capacity;
        cstd_vector32 *block = nullptr;
        int32_t st = copySets(source->data, source->size, capacity, &block, info);
        if (st < 0)
            return st;
        // Swap the copy in, then release the old sets and block.
        Sets old = *v;
        *v = Sets{block, source->size, capacity};
        int32_t failure = destructTail(&old, 0, info);
        if (failure >= 0) {
            void *oldBlock = old.data;
            st = info(csys_memory_free_internal(&oldBlock));
            failure = st < 0 ? st : 0;
        }
        return failure < 0 ? failure : info.value();
    });
}

CSTD_API int32_t cstd_vector_vector32_destruct(cstd_vector_vector32 *v)
{
    return guarded(1, [&]() -> int32_t {
        if (v == nullptr)
            return CSTD_STATUS_BAD_ARGUMENT;
        Info info;
        int32_t st = destructTail(v, 0, info);
        if (st < 0)
            return st;
        void *block = v->data;
        st = info(csys_memory_free_internal(&block));
        if (st < 0)
            return st;
        *v = Sets{nullptr, 0, 0};
        return info.value();
    });
}

CSTD_API int32_t cstd_vector_vector32_resize(cstd_vector_vector32 *v, intptr_t count)
{
    return guarded(0, [&]() -> int32_t {
        if (v == nullptr || count < 0)
            return CSTD_STATUS_BAD_ARGUMENT;
        Info info;
        if (count <= v->size) {
            const int32_t st = destructTail(v, count, info);
            return st < 0 ? st : info.value();
        }
        if (count > v->capacity) {
            const int32_t st = relocate(v, grown(v, count), info);
            if (st < 0)
                return st;
        }
        for (; v->size < count; ++v->size)
            Set::construct(&v->data[v->size], 0, info); // no allocation: cannot fail
        return info.value();
    });
}

CSTD_API int32_t cstd_vector_vector32_reserve(cstd_vector_vector32 *v, intptr_t capacity)
{
    return guarded(0, [&]() -> int32_t {
        if (v == nullptr || capacity < 0)
            return CSTD_STATUS_BAD_ARGUMENT;
        if (capacity <= v->capacity)
            return 0;
        Info info;
        const int32_t st = relocate(v, capacity, info);
        return st < 0 ? st : info.value();
    });
}

CSTD_API int32_t cstd_vector_vector32_getSize(const cstd_vector_vector32 *v, int32_t *size)
{
    return guarded(0, [&]() -> int32_t {
        if (v == nullptr || size == nullptr)
            return CSTD_STATUS_BAD_ARGUMENT;
        if (v->size > INT32_MAX)
            return CSTD_STATUS_SIZE_OVERFLOW;
        *size = static_cast<int32_t>(v->size);
        return 0;
    });
}

CSTD_API int32_t cstd_vector_vector32_getBegin(cstd_vector_vector32 *v, cstd_vector32 **begin)
{
    return guarded(0, [&]() -> int32_t {
        if (v == nullptr || begin == nullptr)
            return CSTD_STATUS_BAD_ARGUMENT;
        *begin = v->size > 0 ? v->data : nullptr;
        return 0;
    });
}

CSTD_API int32_t cstd_vector_vector32_getBeginConst(const cstd_vector_vector32 *v,
                                                    const cstd_vector32 **begin)
{
    return guarded(0, [&]() -> int32_t {
        if (v == nullptr || begin == nullptr)
            return CSTD_STATUS_BAD_ARGUMENT;
        *begin = v->size > 0 ? v->data : nullptr;
        return 0;
    });
}

CSTD_API int32_t cstd_vector_vector32_getElement(cstd_vector_vector32 *v, intptr_t index,
                                                 cstd_vector32 **element)
{
    return guarded(0, [&]() -> int32_t {
        if (v == nullptr || element == nullptr)
            return CSTD_STATUS_BAD_ARGUMENT;
        if (index < 0 || index >= v->size)
            return CSTD_STATUS_INDEX_OUT_OF_RANGE;
        *element = &v->data[index];
        return 0;
    });
}

CSTD_API int32_t cstd_vector_vector32_getElementConst(const cstd_vector_vector32 *v,
                                                      intptr_t index,
                                                      const cstd_vector32 **element)
{
    return guarded(0, [&]() -> int32_t {
        if (v == nullptr || element == nullptr)
            return CSTD_STATUS_BAD_ARGUMENT;
        if (index < 0 || index >= v->size)
            return CSTD_STATUS_INDEX_OUT_OF_RANGE;
        *element = &v->data[index];
        return 0;
    });
}

CSTD_API int32_t cstd_vector_vector32_pushBack(cstd_vector_vector32 *v, const cstd_vector32 *set)
{
    return guarded(0, [&]() -> int32_t {
        if (v == nullptr)
            return CSTD_STATUS_BAD_ARGUMENT;
        Info info;
        // The copy is made first: set may be one of v's sets, which growth moves.
        cstd_vector32 copy;
        int32_t st = set != nullptr ? Set::constructCopy(&copy, set, info)
                                    : Set::construct(&copy, 0, info);
        if (st < 0)
            return st;
        if (v->size == v->capacity) {
            st = relocate(v, grown(v, v->size + 1), info);
            if (st < 0) {
                Set::destruct(&copy, info);
                return st;
            }
        }
        std::memcpy(&v->data[v->size], &copy, sizeof copy);
        ++v->size;
        return info.value();
    });
}

CSTD_API int32_t cstd_vector_vector32_popBack(cstd_vector_vector32 *v)
{
    return guarded(1, [&]() -> int32_t {
        if (v == nullptr)
            return CSTD_STATUS_BAD_ARGUMENT;
        if (v->size == 0)
            return CSTD_STATUS_INDEX_OUT_OF_RANGE;
        Info info;
        const int32_t st = destructTail(v, v->size - 1, info);
        return st < 0 ? st : info.value();
    });
}

CSTD_API int32_t cstd_vector_vector32_clear(cstd_vector_vector32 *v)
{
    return guarded(1, [&]() -> int32_t {
        if (v == nullptr)
            return CSTD_STATUS_BAD_ARGUMENT;
        Info info;
        const int32_t st = destructTail(v, 0, info);
        return st < 0 ? st : info.value();
    });
}

} // extern "C"
