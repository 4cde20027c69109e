// The records of the estimator: made, copied and released container by
// container from their layouts, and the retired list.
#include "estimator/estimator.hpp"

#include "frame/vtables.hpp"

#include <algorithm>
#include <cstring>

namespace mthb::est {
namespace {

// Finds a container by its byte offset in a record of unknown type. Nothing checks T here: it has
// to agree with the kind stored in the same table entry.
template <class T>
T *member(void *record, const MemberAt &m)
{
    return reinterpret_cast<T *>(static_cast<char *>(record) + m.offset);
}

template <class T>
const T *member(const void *record, const MemberAt &m)
{
    return reinterpret_cast<const T *>(static_cast<const char *>(record) + m.offset);
}

// The live mask is read from the very start of a record, so every record type with a layout must
// keep its 32-bit mask as the first member. Bit i stands for entry i of the member table.
uint32_t &liveOf(void *record) { return *static_cast<uint32_t *>(record); }

// A new kind needs a case here and matching ones in destructMember and copyMember, using the same
// container family. Bytes, 64-bit integers and models share the generic vector and differ only in
// entry size and vtable.
int32_t constructMember(void *record, const MemberAt &m)
{
    switch (m.kind) {
    case Member::doubles:
        return cstd_vectord_construct(member<cstd_vectord>(record, m), 0);
    case Member::ints:
        return cstd_vector32s_construct(member<cstd_vector32s>(record, m), 0);
    case Member::sets:
        return cstd_vector_vector32_construct(member<cstd_vector_vector32>(record, m), 0);
    case Member::bytes:
        return cstd_vector__constructWithVtable(member<cstd_vector>(record, m), 0, 1, nullptr);
    case Member::int64s:
        return cstd_vector__constructWithVtable(member<cstd_vector>(record, m), 0, sizeof(int64_t), nullptr);
    case Member::models:
        return cstd_vector__constructWithVtable(member<cstd_vector>(record, m), 0,
                                                sizeof(cmath_categoryModelBayesian), &categoryModelVtable);
    }
    return CSTD_STATUS_BAD_ARGUMENT;
}

int32_t destructMember(void *record, const MemberAt &m)
{
    switch (m.kind) {
    case Member::doubles:
        return cstd_vectord_destruct(member<cstd_vectord>(record, m));
    case Member::ints:
        return cstd_vector32s_destruct(member<cstd_vector32s>(record, m));
    case Member::sets:
        return cstd_vector_vector32_destruct(member<cstd_vector_vector32>(record, m));
    case Member::bytes:
    case Member::int64s:
    case Member::models:
        return cstd_vector__destruct(member<cstd_vector>(record, m));
    }
    return CSTD_STATUS_BAD_ARGUMENT;
}

// Assigns into a container that already exists, so the target must have been constructed first.
int32_t copyMember(void *to, const void *from, const MemberAt &m)
{
    switch (m.kind) {
    case Member::doubles:
        return cstd_vectord_assign(member<cstd_vectord>(to, m), member<cstd_vectord>(from, m));
    case Member::ints:
        return cstd_vector32s_assign(member<cstd_vector32s>(to, m), member<cstd_vector32s>(from, m));
    case Member::sets:
        return cstd_vector_vector32_assign(member<cstd_vector_vector32>(to, m), member<cstd_vector_vector32>(from, m));
    case Member::bytes:
    case Member::int64s:
    case Member::models:
        return cstd_vector__assign(member<cstd_vector>(to, m), member<cstd_vector>(from, m));
    }
    return CSTD_STATUS_BAD_ARGUMENT;
}

// Takes the offset from the field itself, so reordering the fields of a record does not upset its
// table. The kind must still be matched to the field's type by hand.
#define MTHB_MEMBER(R, field, kind) MemberAt{offsetof(R, field), Member::kind}

// The position in a table fixes both the order of construction and the bit in the live mask:
// groupIndices is bit 0 and givenPriors is bit 3.
const MemberAt kOptionListsMembers[] = {
    MTHB_MEMBER(OptionLists, groupIndices, ints),
    MTHB_MEMBER(OptionLists, groupSizes, ints),
    MTHB_MEMBER(OptionLists, givenLabels, ints),
    MTHB_MEMBER(OptionLists, givenPriors, doubles),
};
const MemberAt kReadyMembers[] = {
    MTHB_MEMBER(Ready, models, models),  MTHB_MEMBER(Ready, sets, sets),
    MTHB_MEMBER(Ready, leftOut, ints),   MTHB_MEMBER(Ready, priors, doubles),
    MTHB_MEMBER(Ready, logPriors, doubles),
};
// The ready pointer, width and setKind of Learnt are not containers and have no entry, so
// releaseLearnt and copyLearnt deal with them separately.
const MemberAt kLearntMembers[] = {
    MTHB_MEMBER(Learnt, sets, sets),         MTHB_MEMBER(Learnt, labels, ints),
    MTHB_MEMBER(Learnt, rows, int64s),       MTHB_MEMBER(Learnt, names, bytes),
    MTHB_MEMBER(Learnt, nameStarts, int64s), MTHB_MEMBER(Learnt, statistics, models),
};

#undef MTHB_MEMBER

template <class R, std::size_t N>
constexpr Layout layout(const MemberAt (&members)[N])
{
    static_assert(N <= 32, "the live mask has 32 bits");
    return Layout{sizeof(R), members, static_cast<int32_t>(N)};
}

// A record being created, released should its creation fail.
struct Pending {
    const Layout *layout;
    void *record;
};

int32_t releasePending(Pending *p);

} // namespace

const Layout kOptionListsLayout = layout<OptionLists>(kOptionListsMembers);
const Layout kReadyLayout = layout<Ready>(kReadyMembers);
const Layout kLearntLayout = layout<Learnt>(kLearntMembers);

// Destructs the live members in reverse order of construction, then frees the block. A record
// whose third member failed to construct has mask 3, so only entries 1 and 0 are destructed. A
// null record is accepted.
int32_t releaseRecord(const Layout &layout, void *record)
{
    if (record == nullptr)
        return 0;
    Frame<0> f;
    for (int32_t i = layout.count - 1; i >= 0; --i) {
        const uint32_t bit = 1u << i;
        if ((liveOf(record) & bit) == 0)
            continue;
        MTHB_TRY(f, destructMember(record, layout.members[i]));
        // The bit is cleared as soon as the member is gone, so after a later failure a second call
        // resumes with what is still live instead of destructing twice.
        liveOf(record) &= ~bit;
    }
    void *block = record;
    MTHB_TRY(f, csys_memory_free_internal(&block));
    return f.exit();
}

namespace {
int32_t releasePending(Pending *p) { return releaseRecord(*p->layout, p->record); }
} // namespace

// Allocates one block of the layout's size and constructs its members in table order. The block is
// handed out only after all of them exist.
int32_t createRecord(const Layout &layout, void **record)
{
    Frame<1> f;
    void *block = nullptr;
    MTHB_TRY(f, csys_memory_alloc_internal(static_cast<intptr_t>(layout.size), &block));
    // Zeroing clears the live mask before the cleanup is registered, so a failure at the very
    // first member destructs nothing and just frees the block.
    std::memset(block, 0, layout.size);
    Pending pending{&layout, block};
    f.onFailure<releasePending>(&pending);
    for (int32_t i = 0; i < layout.count; ++i) {
        MTHB_TRY(f, constructMember(block, layout.members[i]));
        // Set only after the construction succeeded; the member that failed is never destructed.
        liveOf(block) |= 1u << i;
    }
    return f.exitWriting(record, block);
}

// Copies the containers listed in the layout and nothing else. Both records must be of that
// layout, with their members constructed; plain fields are left to the caller.
int32_t copyRecord(const Layout &layout, void *to, const void *from)
{
    Frame<0> f;
    for (int32_t i = 0; i < layout.count; ++i)
        MTHB_TRY(f, copyMember(to, from, layout.members[i]));
    return f.exit();
}

int32_t releaseReady(Ready *ready) { return releaseRecord(kReadyLayout, ready); }

int32_t releaseOptionLists(OptionLists *lists) { return releaseRecord(kOptionListsLayout, lists); }

// The ready record hangs from the learnt one by a pointer its layout does not know, so it has to
// go first, while the pointer can still be read.
int32_t releaseLearnt(Learnt *learnt)
{
    if (learnt == nullptr)
        return 0;
    Frame<0> f;
    MTHB_TRY(f, releaseReady(learnt->ready));
    // Cleared so that a repeated call, should the next step fail, does not release the same record
    // twice.
    learnt->ready = nullptr;
    MTHB_TRY(f, releaseRecord(kLearntLayout, learnt));
    return f.exit();
}

// A null source is not an error: the copy is then a record of empty lists.
int32_t copyOptionLists(const OptionLists *source, OptionLists **copy)
{
    Frame<1> f;
    OptionLists *lists = nullptr;
    MTHB_TRY(f, create(&lists));
    f.onFailure<releaseOptionLists>(lists);
    if (source != nullptr)
        MTHB_TRY(f, copyRecord(kOptionListsLayout, lists, source));
    return f.exitWriting(copy, lists);
}

// Makes a deep copy, with the ready record only if it is asked for and present. A plain field
// added to Learnt or Ready has to be copied here by hand, because copyRecord sees containers only.
int32_t copyLearnt(const Learnt *source, bool withReady, Learnt **copy)
{
    Frame<2> f;
    Learnt *learnt = nullptr;
    MTHB_TRY(f, create(&learnt));
    f.onFailure<releaseLearnt>(learnt);
    MTHB_TRY(f, copyRecord(kLearntLayout, learnt, source));
    learnt->width = source->width;
    learnt->setKind = source->setKind;
    if (withReady && source->ready != nullptr) {
        // Created directly in learnt->ready, so the cleanup registered for learnt covers this
        // record too if a later step fails.
        MTHB_TRY(f, create(&learnt->ready));
        MTHB_TRY(f, copyRecord(kReadyLayout, learnt->ready, source->ready));
        learnt->ready->priorStrength = source->ready->priorStrength;
        learnt->ready->classPriorKind = source->ready->classPriorKind;
    }
    return f.exitWriting(copy, learnt);
}

// Binary search for the first label not below the one sought; the labels must be in ascending
// order. In {2, 5, 9}, 5 is found at index 1, while 6 ends at index 2, where 9 does not match, and
// gives -1. A count of 0 also gives -1.
int32_t findClass(const int32_t *labels, int32_t count, int32_t label)
{
    int32_t low = 0, high = count;
    while (low < high) {
        const int32_t middle = low + (high - low) / 2;
        if (labels[middle] < label)
            low = middle + 1;
        else
            high = middle;
    }
    return low < count && labels[low] == label ? low : -1;
}

// Order matters, both of the sets and within them: {0, 1}, {2} is not the same as {2}, {0, 1}.
bool sameSets(const cstd_vector_vector32 &a, const cstd_vector_vector32 &b)
{
    if (setCount(a) != setCount(b))
        return false;
    for (int32_t s = 0; s < setCount(a); ++s) {
        const cstd_vector32 &x = setAt(a, s), &y = setAt(b, s);
        // The sizes are compared first because std::equal reads as many entries from y as x has.
        if (cstd_vector32_sizeOf(&x) != cstd_vector32_sizeOf(&y) ||
            !std::equal(cstd_vector32_entriesOf(&x), cstd_vector32_entriesOf(&x) + cstd_vector32_sizeOf(&x),
                        cstd_vector32_entriesOf(&y)))
            return false;
    }
    return true;
}

// An estimate that grows with the square of each set's size: sets of 2 and 3 features contribute
// 24 * (4 + 9) = 312 bytes per class besides the fixed part. It is computed in double so that huge
// products do not overflow an integer.
double modelBytes(const cstd_vector_vector32 &sets, int64_t classes)
{
    double total = 0.0;
    for (int32_t s = 0; s < setCount(sets); ++s) {
        const double size = static_cast<double>(cstd_vector32_sizeOf(&setAt(sets, s)));
        total += 2.0 * sizeof(cmath_PDFMultivariateNormal) + 24.0 * size * size;
    }
    return total * static_cast<double>(classes);
}

// Releases from the end of the list and lowers the count only after a release succeeded, so an
// entry that fails stays listed and is tried again by the next call.
int32_t drainRetired(cmath_estimator *e)
{
    Frame<0> f;
    while (e->retiredCount > 0) {
        const cmath_estimator::Retired &r = e->retired[e->retiredCount - 1];
        MTHB_TRY(f, r.release(r.record));
        --e->retiredCount;
    }
    return f.exit();
}

} // namespace mthb::est
