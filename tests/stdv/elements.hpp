// Element types for the container tests.
//
// Tracked: an element that points to itself (as a record with an inline buffer
// would) and owns a heap payload from the memory service, so that a memcpy
// relocation, a leaked or doubly released element all show. Its construct and
// constructCopy can be told to fail at the k-th call; its destruct at the k-th.
#pragma once

#include <mthb/cstd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace stdv_test {

// A status of the element type, distinct from every module's.
constexpr int32_t kElementFailure = static_cast<int32_t>(0x80990001);

struct Tracked {
    const Tracked *self; // always this, unless the element was moved by memcpy
    int64_t *payload;    // heap block holding the value
};

struct TrackedCounters {
    int64_t live = 0;            // constructed less destructed
    int64_t constructs = 0;      // construct and constructCopy calls
    int64_t destructs = 0;       // destruct calls
    int64_t failConstructAt = 0; // the construct call number (from 1) that fails; 0: none
    int64_t failDestructAt = 0;  // the destruct call number that fails; 0: none
};

inline TrackedCounters &counters()
{
    static TrackedCounters state;
    return state;
}

inline void checkSelf(const Tracked *element, const char *where)
{
    if (element->self != element)
        ADD_FAILURE() << "element moved by memcpy, seen in " << where;
}

inline int32_t makePayload(Tracked *element, int64_t value)
{
    TrackedCounters &c = counters();
    if (++c.constructs == c.failConstructAt)
        return kElementFailure;
    void *block = nullptr;
    const int32_t st = csys_memory_alloc_internal(sizeof(int64_t), &block);
    if (st < 0)
        return st;
    element->self = element;
    element->payload = static_cast<int64_t *>(block);
    *element->payload = value;
    ++c.live;
    return st; // a positive status passes on
}

inline int32_t trackedConstruct(void *element)
{
    return makePayload(static_cast<Tracked *>(element), 0);
}

inline int32_t trackedConstructCopy(void *element, const void *source)
{
    const Tracked *from = static_cast<const Tracked *>(source);
    checkSelf(from, "constructCopy");
    return makePayload(static_cast<Tracked *>(element), *from->payload);
}

inline int32_t trackedAssign(void *element, const void *source)
{
    Tracked *to = static_cast<Tracked *>(element);
    const Tracked *from = static_cast<const Tracked *>(source);
    checkSelf(to, "assign");
    checkSelf(from, "assign");
    *to->payload = *from->payload;
    return 0;
}

inline int32_t trackedDestruct(void *element)
{
    TrackedCounters &c = counters();
    Tracked *e = static_cast<Tracked *>(element);
    checkSelf(e, "destruct");
    if (++c.destructs == c.failDestructAt)
        return kElementFailure;
    void *block = e->payload;
    const int32_t st = csys_memory_free_internal(&block);
    if (st < 0)
        return st;
    e->payload = nullptr;
    --c.live;
    return st;
}

inline const cstd_elementVtable *trackedVtable()
{
    static const cstd_elementVtable table = {trackedConstruct, trackedConstructCopy, trackedAssign,
                                             trackedDestruct, 0x00000000FFFFFFFFull};
    return &table;
}

// One element type as the tests see it: plain int64_t values, or Tracked.
struct Kind {
    const char *name;
    const cstd_elementVtable *vtable;
    intptr_t size;
};

inline std::vector<Kind> kinds()
{
    return {{"plain", nullptr, static_cast<intptr_t>(sizeof(int64_t))},
            {"tracked", trackedVtable(), static_cast<intptr_t>(sizeof(Tracked))}};
}

inline int64_t valueOf(const Kind &kind, const void *element)
{
    if (kind.vtable == nullptr) {
        int64_t value = 0;
        std::memcpy(&value, element, sizeof value);
        return value;
    }
    return *static_cast<const Tracked *>(element)->payload;
}

inline void setValue(const Kind &kind, void *element, int64_t value)
{
    if (kind.vtable == nullptr)
        std::memcpy(element, &value, sizeof value);
    else
        *static_cast<Tracked *>(element)->payload = value;
}

// The values a vector holds, read through its iteration functions.
inline std::vector<int64_t> valuesOf(const Kind &kind, const cstd_vector &v)
{
    std::vector<int64_t> values;
    const void *element = nullptr;
    for (;;) {
        const void *next = nullptr;
        if (cstd_vector__getNextElementConst(&v, element, &next) < 0) {
            ADD_FAILURE() << "iteration failed";
            return values;
        }
        if (next == nullptr)
            return values;
        values.push_back(valueOf(kind, next));
        element = next;
    }
}

// Constructs v holding the given values.
inline void build(const Kind &kind, cstd_vector &v, const std::vector<int64_t> &values)
{
    ASSERT_EQ(0, cstd_vector__constructWithVtable(&v, static_cast<intptr_t>(values.size()),
                                                  kind.size, kind.vtable));
    for (size_t k = 0; k < values.size(); ++k) {
        void *element = nullptr;
        ASSERT_EQ(0, cstd_vector__getElement(&v, static_cast<intptr_t>(k), &element));
        setValue(kind, element, values[k]);
    }
}

// Every destruct of a test goes through here, so a failure shows.
inline void destroy(cstd_vector &v)
{
    EXPECT_EQ(0, cstd_vector__destruct(&v));
}

// Resets the element counters at the start of a test and checks at its end
// that no element outlived its vector.
class TrackedFixture : public ::testing::Test {
protected:
    void SetUp() override { counters() = TrackedCounters{}; }
    void TearDown() override { EXPECT_EQ(0, counters().live) << "elements left constructed"; }
};

} // namespace stdv_test
