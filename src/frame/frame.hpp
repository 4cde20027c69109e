// The call frame of every exported operation: the status word, the clean-up list
// and the single exit through the executor of the system module.
//
//     Frame<2> f;
//     MTHB_TRY(f, cstd_vectord_construct(&tmp, n));
//     f.always<cstd_vectord_destruct>(&tmp);
//     ...
//     return f.exit();
//
// MTHB_TRY records a step's status and, when it is negative, leaves through the
// exit at once, so an operation reads like the list of its steps. Registering an
// entry is a few stores into the frame's own array; nothing is allocated.
#pragma once

#include <mthb/mthb.h>

#include <cstdint>

namespace mthb {

// Adapts a typed release operation to the executor's void* signature, so that no
// function is ever called through a pointer of another type.
template <auto Release, class T>
int32_t releaseThunk(void *object)
{
    return Release(static_cast<T *>(object));
}

template <int Capacity>
class Frame {
public:
    Frame() = default;
    Frame(const Frame &) = delete;
    Frame &operator=(const Frame &) = delete;

    // Records the status of a step; true when the step failed.
    bool failed(int32_t status)
    {
        status_ = status;
        return status < 0;
    }

    // Sets the status without a call, for a failure or success the operation
    // decides itself.
    void set(int32_t status) { status_ = status; }
    int32_t status() const { return status_; }

    // Registers an object released only if the operation fails.
    template <auto Release, class T>
    void onFailure(T *object)
    {
        add(CLEANUP_ON_FAILURE, object, &releaseThunk<Release, T>);
    }

    // Registers a temporary released on every path.
    template <auto Release, class T>
    void always(T *object)
    {
        add(CLEANUP_ALWAYS, object, &releaseThunk<Release, T>);
    }

    // The single exit: runs the list and returns the status word as the executor
    // leaves it.
    int32_t exit()
    {
        if constexpr (Capacity > 0)
            csys_cleanupExecute_(entries_, &count_, &status_, -1);
        return status_;
    }

private:
    template <class T>
    void add(int32_t kind, T *object, int32_t (*destroy)(void *))
    {
        static_assert(Capacity > 0, "this frame has no clean-up list");
        // Capacity is the operation's number of registration points, fixed at
        // compile time; exceeding it is a programming error caught in tests.
        entries_[count_] = csys_cleanupEntry{count_, kind, const_cast<void *>(static_cast<const void *>(object)), destroy};
        ++count_;
    }

    csys_cleanupEntry entries_[Capacity > 0 ? Capacity : 1];
    int32_t count_ = 0;
    int32_t status_ = 0;
};

} // namespace mthb

// Runs one step: records its status and leaves through the exit when it failed.
#define MTHB_TRY(frame, call)                                                                      \
    do {                                                                                           \
        if ((frame).failed(call))                                                                  \
            return (frame).exit();                                                                 \
    } while (0)

// Leaves through the exit with a status the operation decides itself.
#define MTHB_FAIL(frame, status)                                                                   \
    do {                                                                                           \
        (frame).set(status);                                                                       \
        return (frame).exit();                                                                     \
    } while (0)

namespace mthb {

// constructCopy of the lifecycle protocol, the same for every record type:
// construct the record, register it for release should the copy fail, then copy
// from source. When record and source are one storage the record has just been
// constructed afresh, so the result is an empty record and the status 0.
template <class T, int32_t (*Construct)(T *), int32_t (*Copy)(T *, const T *), int32_t (*Destruct)(T *)>
int32_t constructCopy(T *record, const T *source)
{
    Frame<1> f;
    MTHB_TRY(f, Construct(record));
    f.onFailure<Destruct>(record);
    if (record == source)
        f.set(0);
    else
        f.failed(Copy(record, source));
    return f.exit();
}

} // namespace mthb
