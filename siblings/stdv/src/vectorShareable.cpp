// The shareable vector base: a generic vector plus the most-derived type's
// functions, answering type-name queries for itself and dispatching them.
#include "cstd.h"
#include "status.hpp"

#include <cstdint>

using cstd_internal::guarded;

namespace {

// "cstd_vectorShareable" as 16-bit units.
const uint16_t kBaseTypename[] = {'c', 's', 't', 'd', '_', 'v', 'e', 'c', 't', 'o', 'r',
                                  'S', 'h', 'a', 'r', 'e', 'a', 'b', 'l', 'e', 0};

bool sameName(const uint16_t *a, const uint16_t *b)
{
    for (;; ++a, ++b) {
        if (*a != *b)
            return false;
        if (*a == 0)
            return true;
    }
}

int32_t queryFinal(void *object, const uint16_t *name, void **result)
{
    if (result == nullptr)
        return CSTD_STATUS_BAD_ARGUMENT;
    *result = nullptr;
    if (object == nullptr || name == nullptr)
        return CSTD_STATUS_BAD_ARGUMENT;
    if (!sameName(name, kBaseTypename))
        return CSTD_STATUS_NO_INTERFACE;
    *result = object;
    return 0;
}

} // namespace

extern "C" {

CSTD_API int32_t cstd_vectorShareable_construct(cstd_vectorShareable *object,
                                                const cstd_vector *vector,
                                                const cstd_vectorShareableInterface *interface,
                                                void *reserved)
{
    return guarded(0, [&]() -> int32_t {
        if (object == nullptr || vector == nullptr || reserved != nullptr)
            return CSTD_STATUS_BAD_ARGUMENT;
        const int32_t st = cstd_vector__constructCopy(&object->vector, vector);
        if (st < 0)
            return st;
        object->interface = interface;
        return st;
    });
}

CSTD_API int32_t cstd_vectorShareable_constructCopy(cstd_vectorShareable *object,
                                                    const cstd_vectorShareable *source)
{
    return guarded(0, [&]() -> int32_t {
        if (object == nullptr || source == nullptr)
            return CSTD_STATUS_BAD_ARGUMENT;
        const int32_t st = cstd_vector__constructCopy(&object->vector, &source->vector);
        if (st < 0)
            return st;
        object->interface = source->interface;
        return st;
    });
}

CSTD_API int32_t cstd_vectorShareable_destruct(cstd_vectorShareable *object)
{
    return guarded(1, [&]() -> int32_t {
        if (object == nullptr)
            return CSTD_STATUS_BAD_ARGUMENT;
        const int32_t st = cstd_vector__destruct(&object->vector);
        if (st < 0)
            return st;
        object->interface = nullptr;
        return st;
    });
}

CSTD_API int32_t cstd_vectorShareable_assign(cstd_vectorShareable *object,
                                             const cstd_vectorShareable *source)
{
    return guarded(0, [&]() -> int32_t {
        if (object == nullptr || source == nullptr)
            return CSTD_STATUS_BAD_ARGUMENT;
        return cstd_vector__assign(&object->vector, &source->vector);
    });
}

CSTD_API int32_t cstd_vectorShareable_assignElements(cstd_vectorShareable *object,
                                                     const void *block, intptr_t count)
{
    return guarded(0, [&]() -> int32_t {
        if (object == nullptr)
            return CSTD_STATUS_BAD_ARGUMENT;
        return cstd_vector__assignElements(&object->vector, block, count);
    });
}

CSTD_API int32_t cstd_vectorShareable_assignVector(cstd_vectorShareable *object,
                                                   const cstd_vector *vector)
{
    return guarded(0, [&]() -> int32_t {
        if (object == nullptr)
            return CSTD_STATUS_BAD_ARGUMENT;
        return cstd_vector__assign(&object->vector, vector);
    });
}

CSTD_API int32_t cstd_vectorShareable_getBeginEnd(cstd_vectorShareable *object, void **begin,
                                                  void **end)
{
    return guarded(0, [&]() -> int32_t {
        if (object == nullptr)
            return CSTD_STATUS_BAD_ARGUMENT;
        return cstd_vector__getBeginEnd(&object->vector, begin, end);
    });
}

CSTD_API int32_t cstd_vectorShareable_getBeginEndConst(const cstd_vectorShareable *object,
                                                       const void **begin, const void **end)
{
    return guarded(0, [&]() -> int32_t {
        if (object == nullptr)
            return CSTD_STATUS_BAD_ARGUMENT;
        return cstd_vector__getBeginEndConst(&object->vector, begin, end);
    });
}

CSTD_API int32_t cstd_vectorShareable_getBeginSize32(cstd_vectorShareable *object, void **begin,
                                                     int32_t *size)
{
    return guarded(0, [&]() -> int32_t {
        if (object == nullptr)
            return CSTD_STATUS_BAD_ARGUMENT;
        return cstd_vector__getBeginSize32(&object->vector, begin, size);
    });
}

CSTD_API int32_t cstd_vectorShareable_getBeginSize32Const(const cstd_vectorShareable *object,
                                                          const void **begin, int32_t *size)
{
    return guarded(0, [&]() -> int32_t {
        if (object == nullptr)
            return CSTD_STATUS_BAD_ARGUMENT;
        return cstd_vector__getBeginSize32Const(&object->vector, begin, size);
    });
}

CSTD_API int32_t cstd_vectorShareable_getCapacity(const cstd_vectorShareable *object,
                                                  intptr_t *capacity)
{
    return guarded(0, [&]() -> int32_t {
        if (object == nullptr)
            return CSTD_STATUS_BAD_ARGUMENT;
        return cstd_vector__getCapacity(&object->vector, capacity);
    });
}

CSTD_API int32_t cstd_vectorShareable_getElementSize(const cstd_vectorShareable *object,
                                                     intptr_t *elementSize)
{
    return guarded(0, [&]() -> int32_t {
        if (object == nullptr)
            return CSTD_STATUS_BAD_ARGUMENT;
        return cstd_vector__getElementSize(&object->vector, elementSize);
    });
}

CSTD_API int32_t cstd_vectorShareable_getSize32(const cstd_vectorShareable *object, int32_t *size)
{
    return guarded(0, [&]() -> int32_t {
        if (object == nullptr)
            return CSTD_STATUS_BAD_ARGUMENT;
        return cstd_vector__getSize32(&object->vector, size);
    });
}

CSTD_API int32_t cstd_vectorShareable_pushBack(cstd_vectorShareable *object, const void *element)
{
    return guarded(0, [&]() -> int32_t {
        if (object == nullptr)
            return CSTD_STATUS_BAD_ARGUMENT;
        return cstd_vector__pushBack(&object->vector, element);
    });
}

CSTD_API int32_t cstd_vectorShareable_reserve(cstd_vectorShareable *object, intptr_t capacity)
{
    return guarded(0, [&]() -> int32_t {
        if (object == nullptr)
            return CSTD_STATUS_BAD_ARGUMENT;
        return cstd_vector__reserve(&object->vector, capacity);
    });
}

CSTD_API int32_t cstd_vectorShareable_reset(cstd_vectorShareable *object)
{
    return guarded(1, [&]() -> int32_t {
        if (object == nullptr)
            return CSTD_STATUS_BAD_ARGUMENT;
        return cstd_vector__clearAndFreeMemory(&object->vector);
    });
}

CSTD_API int32_t cstd_vectorShareable_resize(cstd_vectorShareable *object, intptr_t count)
{
    return guarded(0, [&]() -> int32_t {
        if (object == nullptr)
            return CSTD_STATUS_BAD_ARGUMENT;
        return cstd_vector__resize(&object->vector, count);
    });
}

CSTD_API int32_t cstd_vectorShareable_queryInterfaceByTypenameFinal(void *object,
                                                                    const uint16_t *name,
                                                                    void **result)
{
    return guarded(0, [&] { return queryFinal(object, name, result); });
}

CSTD_API int32_t cstd_vectorShareable_queryInterfaceByTypename(void *object, const uint16_t *name,
                                                               void **result)
{
    return guarded(0, [&]() -> int32_t {
        if (object == nullptr) {
            if (result != nullptr)
                *result = nullptr;
            return CSTD_STATUS_BAD_ARGUMENT;
        }
        const cstd_vectorShareableInterface *interface =
            static_cast<const cstd_vectorShareable *>(object)->interface;
        if (interface != nullptr && interface->queryInterfaceByTypename_ != nullptr)
            return interface->queryInterfaceByTypename_(object, name, result);
        return queryFinal(object, name, result);
    });
}

CSTD_API int32_t cstd_vectorShareable_getTypename(void *object, const uint16_t **name)
{
    return guarded(0, [&]() -> int32_t {
        if (object == nullptr || name == nullptr)
            return CSTD_STATUS_BAD_ARGUMENT;
        const cstd_vectorShareableInterface *interface =
            static_cast<const cstd_vectorShareable *>(object)->interface;
        if (interface != nullptr && interface->getTypename != nullptr)
            return interface->getTypename(object, name);
        *name = kBaseTypename;
        return 0;
    });
}

} // extern "C"
