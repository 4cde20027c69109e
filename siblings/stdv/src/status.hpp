// Status plumbing shared by the container sources.
#pragma once

#include <mthb/cstd.h>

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

// Runs int32_t body(Info &info) with a fresh Info: a failure of the body
// stands; otherwise the first positive status a service reported into info,
// else the body's own status.
template <class Body>
int32_t withInfo(Body &&body)
{
    Info info;
    const int32_t st = body(info);
    if (st < 0)
        return st;
    return info.value() != 0 ? info.value() : st;
}

// An exported operation: withInfo(body) as a fault-injection point.
template <class Body>
int32_t operation(int32_t isRelease, Body &&body)
{
    return guarded(isRelease, [&] { return withInfo(body); });
}

// An exported read of object into the out-parameters, each required (null
// object or out-parameter: CSTD_STATUS_BAD_ARGUMENT); read() does the rest.
template <class Object, class Read, class... Out>
int32_t query(const Object *object, Read &&read, Out *...out)
{
    return guarded(0, [&]() -> int32_t {
        if (object == nullptr || ((out == nullptr) || ...))
            return CSTD_STATUS_BAD_ARGUMENT;
        return read();
    });
}

// An exported read of one field of object into a required out-parameter.
template <class Object, class Field>
int32_t fieldQuery(const Object *object, Field Object::*field, Field *out)
{
    return query(
        object,
        [&] {
            *out = object->*field;
            return 0;
        },
        out);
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
