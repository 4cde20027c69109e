// The call frame of every exported operation: the status word, the clean-up list
// and the single exit through the executor of the system module.
//
//     Frame<2> f;
//     MTHB_TRY(f, cstd_vectord_construct(&tmp, n));
//     f.always<cstd_vectord_destruct>(&tmp);
//     ...
//     return f.exitWriting(out, value);
//
// MTHB_TRY records a step's status and, when it is negative, leaves through the
// exit at once, so an operation reads like the list of its steps. Registering an
// entry is a few stores into the frame's own array; nothing is allocated.
//
// A release that fails at the exit turns a success into that failure (the
// executor writes it into the status word). The frame then keeps the promise
// that a failure leaves nothing built and writes no output:
//  - every release that failed is tried once more, so the object does not
//    keep storage that nobody can release afterwards (the sibling modules keep
//    a block whose release failed, for such a retry);
//  - the entries registered for release on failure, which the executor skipped
//    because the status was still a success when it started, are released now,
//    so a construct whose exit fails undoes what it built;
//  - scalar outputs are written by exitWriting only once the exit succeeded.
// The failure itself is returned: the injected or real status of the release.
#pragma once

#include <mthb/mthb.h>

#include <cstdint>
#include <cstdlib>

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
    // leaves it, after the repairs described above. With nothing registered the
    // executor would run no entry and leave the status as it is, so it is not
    // called: the exit of an operation that built no temporary costs a test.
    int32_t exit()
    {
        if constexpr (Capacity > 0) {
            if (count_ == 0)
                return status_;
            const int32_t before = status_;
            const int32_t registered = count_;
            csys_cleanupExecute_(entries_, &count_, &status_, -1);
            for (int32_t k = 0; k < registered; ++k)
                if (slots_[k].status < 0)
                    slots_[k].release(slots_[k].object);
            if (before >= 0 && status_ < 0) {
                // Undo: what the executor would have released on a failure.
                for (int32_t k = registered - 1; k >= 0; --k) {
                    Slot &s = slots_[k];
                    if (entries_[k].kind == CLEANUP_ON_FAILURE && s.release(s.object) < 0)
                        s.release(s.object);
                }
            }
        }
        return status_;
    }

    // The exit, then *out = value when the operation succeeded.
    template <class T>
    int32_t exitWriting(T *out, const T &value)
    {
        exit();
        if (status_ >= 0)
            *out = value;
        return status_;
    }

private:
    // What an entry releases; the executor calls run() with the slot, which
    // remembers the release's status for the repairs of exit().
    struct Slot {
        void *object;
        int32_t (*release)(void *);
        int32_t status;
    };

    static int32_t run(void *slot)
    {
        Slot *s = static_cast<Slot *>(slot);
        s->status = s->release(s->object);
        return s->status;
    }

    template <class T>
    void add(int32_t kind, T *object, int32_t (*release)(void *))
    {
        static_assert(Capacity > 0, "this frame has no clean-up list");
        // Capacity is the operation's number of registration points, fixed at
        // compile time. Exceeding it is a programming error: stop at once rather
        // than write past the arrays (one well-predicted branch).
        if (count_ >= Capacity)
            std::abort();
        slots_[count_] = Slot{const_cast<void *>(static_cast<const void *>(object)), release, 0};
        entries_[count_] = csys_cleanupEntry{count_, kind, &slots_[count_], &run};
        ++count_;
    }

    csys_cleanupEntry entries_[Capacity > 0 ? Capacity : 1];
    Slot slots_[Capacity > 0 ? Capacity : 1];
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
