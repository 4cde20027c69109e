// The value vector and shareable vector families, one typed test over the four
// record types: construction, copies through the element table, the
// operations handed to the generic vector and to the shareable base, the heap
// variants and the type-name queries.
#include "elementCases.hpp"

#include "faultWalk.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

using namespace containers_test;
using testing_support::FaultPoint;
using testing_support::liveBlocks;
using testing_support::walkFaults;

namespace {

// Records made by the case, at fixed addresses (densities hold pointers into
// themselves, so they are never moved).
template <class C>
struct Samples {
    using E = typename C::Element;
    // Allocated once and never regrown, so the addresses given out by data() and operator[] stay
    // valid as long as the Samples object lives.
    std::unique_ptr<E[]> items;
    int n;
    explicit Samples(int count, int seed = 1) : items(new E[count]), n(count)
    {
        // Entry i is made from seed + i: Samples(3) uses the seeds 1, 2 and 3, and Samples(1, 10)
        // uses 10, which gives the cases records to tell apart.
        for (int i = 0; i < count; ++i)
            C::make(&items[i], seed + i);
    }
    // The body runs before items frees the array, so release still finds its records. That happens
    // after a test's last liveBlocks check, which is why the tests take their base count once the
    // samples are made.
    ~Samples()
    {
        for (int i = 0; i < n; ++i)
            C::release(&items[i]);
    }
    // Two owners would release the same records twice, so copying is ruled out.
    Samples(const Samples &) = delete;
    Samples &operator=(const Samples &) = delete;
    const E *data() const { return items.get(); }
    const E *operator[](int i) const { return &items[i]; }
};

// Checks n elements at begin against expected records; a null entry stands for
// an empty element.
template <class C>
void expectElements(const void *begin, int32_t n, std::initializer_list<const typename C::Element *> expected)
{
    using E = typename C::Element;
    // The count is checked with ASSERT, which leaves this helper before elements past the end are
    // read. With n = 0 the loop does not run, so a null begin is allowed.
    ASSERT_EQ(static_cast<int32_t>(expected.size()), n);
    const E *e = static_cast<const E *>(begin);
    int i = 0;
    for (const E *x : expected) {
        SCOPED_TRACE("element " + std::to_string(i));
        if (x == nullptr)
            C::expectEmpty(e[i]);
        else
            C::expectEqual(*x, e[i]);
        ++i;
    }
}

// Reads the contents through the type's own getBeginSizeConst, so a content check exercises that
// operation too. A fatal failure in here ends just this helper; the calling test goes on with its
// next statement.
template <class C>
void expectHolds(const cstd_vector *v, std::initializer_list<const typename C::Element *> expected)
{
    const void *b = nullptr;
    int32_t n = -1;
    ASSERT_EQ(0, C::Value::getBeginSizeConst(v, &b, &n));
    expectElements<C>(b, n, expected);
}

template <class C>
void expectHolds(const cstd_vectorShareable *o, std::initializer_list<const typename C::Element *> expected)
{
    const void *b = nullptr;
    int32_t n = -1;
    ASSERT_EQ(0, C::Shareable::getBeginSizeConst(o, &b, &n));
    expectElements<C>(b, n, expected);
}

// Fault points that body passes, counted with injection armed far away.
template <class Body>
int64_t countPoints(Body body)
{
    // The target INT64_MAX is out of reach, so nothing fails while the points are still counted.
    // The body must not arm or disarm injection itself, because that would disturb the count read
    // afterwards.
    csys_faultInjection_arm(INT64_MAX, CSYS_STATUS_INJECTED_FAULT, CSYS_FAULT_TRANSIENT);
    body();
    int64_t points = 0;
    csys_faultInjection_counters(&points, nullptr);
    csys_faultInjection_disarm();
    return points;
}

// A memory table that counts its blocks and serves them from the memory service.
struct CountingTable {
    // The table carries this object's address as its context. The object must therefore stay in
    // place and outlive the vectors built with it; a copy would go on counting into the original.
    csys_memoryTable table{&CountingTable::alloc, &CountingTable::release, this};
    int allocs = 0;
    int frees = 0;
    static int32_t alloc(void *context, intptr_t size, void **block)
    {
        // Counted before the request is made, so a refused allocation counts as well. The checks
        // that allocs equals frees rely on runs in which the requests succeed.
        ++static_cast<CountingTable *>(context)->allocs;
        return csys_memory_alloc_internal(size, block);
    }
    static int32_t release(void *context, void **pointer)
    {
        // Releasing a null pointer gives no block back; counting it would push frees above allocs.
        if (*pointer != nullptr)
            ++static_cast<CountingTable *>(context)->frees;
        return csys_memory_free_internal(pointer);
    }
};

// The heap variants of both families seen through one face.
template <class C>
struct ValueHeap {
    using Object = cstd_vector;
    using F = typename C::Value;
    static void fill(Object *o, const Samples<C> &s) { ASSERT_EQ(0, F::assignElements(o, s.data(), s.n)); }
};

template <class C>
struct ShareableHeap {
    using Object = cstd_vectorShareable;
    using F = typename C::Shareable;
    static void fill(Object *o, const Samples<C> &s) { ASSERT_EQ(0, F::assignElements(o, s.data(), s.n)); }
};

// Number of times spyQuery was reached, set back to 0 before each query in TypeNameQueries. The
// spy answers like a base that does not know the name, so the count is what tells whether it was
// asked.
int spyCalls = 0;
int32_t spyQuery(void *, const uint16_t *, void **result)
{
    ++spyCalls;
    *result = nullptr;
    return CSTD_STATUS_NO_INTERFACE;
}

// Takes one element type C and one family H through the life of a heap variable: new, newClone and
// delete on null and on filled variables, then the same calls under injected faults. The stages
// depend on their order, because each starts from what the one before left in p.
template <class C, class H>
void checkHeapVariants()
{
    using Object = typename H::Object;
    using F = typename H::F;
    Samples<C> s(3);
    // Taken with the samples made and no object on the heap yet, so coming back to this count
    // means that nothing created below is left over.
    const int64_t base = liveBlocks();
    Object *p = nullptr;

    // delete and newClone with a null source on a null variable call nothing.
    for (int which = 0; which < 2; ++which) {
        // Armed from the first point on, releases included. Status 0 together with 0 points shows
        // that both calls return before doing any work that could fail.
        csys_faultInjection_arm(1, CSYS_STATUS_INJECTED_FAULT, CSYS_FAULT_PERSISTENT | CSYS_FAULT_RELEASES);
        const int32_t status = which == 0 ? F::deleteObject(&p) : F::newClone(&p, nullptr);
        int64_t points = -1;
        csys_faultInjection_counters(&points, nullptr);
        csys_faultInjection_disarm();
        EXPECT_EQ(0, status) << which;
        EXPECT_EQ(0, points) << which;
        EXPECT_EQ(nullptr, p) << which;
    }

    // new on a null variable, then on one that holds a filled object: the old
    // one is released and an empty one stored.
    ASSERT_EQ(0, F::newObject(&p));
    ASSERT_NE(nullptr, p);
    expectHolds<C>(p, {});
    // Live blocks with one empty object in p. After p has been filled and renewed the count must
    // be the same again; a higher one would mean that the old object or its records were kept.
    const int64_t oneEmpty = liveBlocks();
    H::fill(p, s);
    ASSERT_EQ(0, F::newObject(&p));
    ASSERT_NE(nullptr, p);
    expectHolds<C>(p, {});
    EXPECT_EQ(oneEmpty, liveBlocks());

    // newClone with a null source releases what the variable holds.
    H::fill(p, s);
    EXPECT_EQ(0, F::newClone(&p, nullptr));
    EXPECT_EQ(nullptr, p);
    EXPECT_EQ(base, liveBlocks());

    // new whose construction fails (every point after the allocation) releases
    // the fresh storage and leaves the variable null.
    const int64_t newPoints = countPoints([&] { EXPECT_EQ(0, F::newObject(&p)); });
    // The points were counted with p null, so they cover the making of one object and nothing
    // else. Deleting it gives the loop below the same starting state.
    ASSERT_EQ(0, F::deleteObject(&p));
    // Point 1 is the allocation, so a construction that can fail needs at least one more. With a
    // single point the loop would not run and would prove nothing.
    ASSERT_GE(newPoints, 2);
    // If newPoints is 3, the targets 2 and 3 are tried. A failed call must leave p null, so the
    // next round starts as this one did.
    for (int64_t target = 2; target <= newPoints; ++target) {
        csys_faultInjection_arm(target, CSYS_STATUS_INJECTED_FAULT, CSYS_FAULT_TRANSIENT);
        EXPECT_EQ(CSYS_STATUS_INJECTED_FAULT, F::newObject(&p)) << target;
        csys_faultInjection_disarm();
        EXPECT_EQ(nullptr, p) << target;
        EXPECT_EQ(base, liveBlocks()) << target;
    }

    Object *source = nullptr;
    ASSERT_EQ(0, F::newObject(&source));
    H::fill(source, s);
    // Baseline for the failing clones: source is filled and p is null.
    const int64_t withSource = liveBlocks();

    // newClone into a variable that holds an object: an equal copy.
    ASSERT_EQ(0, F::newObject(&p));
    ASSERT_EQ(0, F::newClone(&p, source));
    expectHolds<C>(p, {s[0], s[1], s[2]});

    // A copy that fails at its first point, right after new's points, leaves
    // the variable null with the clone destructed and released.
    EXPECT_EQ(CSYS_STATUS_INJECTED_FAULT, [&] {
        // newClone passes the points of new first, so with newPoints 3 the copy starts at point 4.
        // On entry p holds the clone made above, which withSource does not include; the equality
        // below thus also shows that this older object was released.
        csys_faultInjection_arm(newPoints + 1, CSYS_STATUS_INJECTED_FAULT, CSYS_FAULT_TRANSIENT);
        const int32_t status = F::newClone(&p, source);
        csys_faultInjection_disarm();
        return status;
    }());
    EXPECT_EQ(nullptr, p);
    EXPECT_EQ(withSource, liveBlocks());

    // Any failure of newClone into a null variable leaves it null and nothing
    // allocated; the source is never changed.
    walkFaults([&](FaultPoint &point) {
        // q starts null in each run and a successful run deletes its clone, so no run depends on
        // another.
        Object *q = nullptr;
        point.arm();
        const int32_t status = F::newClone(&q, source);
        point.disarm();
        if (status < 0) {
            EXPECT_EQ(nullptr, q);
        } else {
            expectHolds<C>(q, {s[0], s[1], s[2]});
            EXPECT_EQ(0, F::deleteObject(&q));
        }
        expectHolds<C>(source, {s[0], s[1], s[2]});
        return status;
    });

    // newClone whose source is the object the variable holds: the variable
    // ends holding an equal new copy and the old one is released.
    ASSERT_EQ(0, F::newClone(&p, source));
    // Counted with both p and source alive. An unchanged count after the self-clone means that one
    // object was added and one released.
    const int64_t held = liveBlocks();
    // Kept for comparing addresses only, since it dangles after the call. The old object is the
    // source and has to exist until the copy is finished, so the new one cannot have the same
    // address.
    Object *const old = p;
    ASSERT_EQ(0, F::newClone(&p, p));
    ASSERT_NE(nullptr, p);
    EXPECT_NE(old, p);
    expectHolds<C>(p, {s[0], s[1], s[2]});
    EXPECT_EQ(held, liveBlocks());
    // Under faults it keeps the original untouched.
    walkFaults([&](FaultPoint &point) {
        // A failed clone of a different object leaves the variable null, but here p is itself the
        // source, and releasing it first would destroy what is to be copied. So p must hold the
        // three records whether the call fails or succeeds.
        point.arm();
        const int32_t status = F::newClone(&p, p);
        point.disarm();
        EXPECT_NE(nullptr, p);
        if (p != nullptr)
            expectHolds<C>(p, {s[0], s[1], s[2]});
        return status;
    });

    EXPECT_EQ(0, F::deleteObject(&p));
    EXPECT_EQ(nullptr, p);
    EXPECT_EQ(0, F::deleteObject(&source));
    EXPECT_EQ(base, liveBlocks());
}

// Gives gtest a readable name for each type's suite. The last return stands for PatternCase; a
// type added to Cases without its own branch would be listed as FeaturePattern as well.
struct CaseNames {
    template <class C>
    static std::string GetName(int)
    {
        if (std::is_same_v<C, DensityCase>)
            return "Density";
        if (std::is_same_v<C, ModelCase>)
            return "CategoryModel";
        if (std::is_same_v<C, ResultCase>)
            return "CategoryResult";
        return "FeaturePattern";
    }
};

} // namespace

// Holds no state: the tests reach the functions, the record type and the names through TypeParam.
// A type added to Cases runs through all the typed tests below.
template <class C>
class ContainerFamily : public ::testing::Test {};
using Cases = ::testing::Types<DensityCase, ModelCase, ResultCase, PatternCase>;
TYPED_TEST_SUITE(ContainerFamily, Cases, CaseNames);

TYPED_TEST(ContainerFamily, ValueConstructorsUseTheTypesSizeAndTable)
{
    using C = TypeParam;
    using V = typename C::Value;
    using E = typename C::Element;
    Samples<C> s(3);
    const int64_t base = liveBlocks();
    // v serves one constructor after another, with a destruct between them. The base count at the
    // end covers the whole series, so a block left by one round shows up there.
    cstd_vector v, w;
    intptr_t elementSize = 0;

    ASSERT_EQ(0, V::construct(&v, 3));
    expectHolds<C>(&v, {nullptr, nullptr, nullptr});
    EXPECT_EQ(C::table(), v.vtable);
    ASSERT_EQ(0, V::getElementSize(&v, &elementSize));
    EXPECT_EQ(static_cast<intptr_t>(sizeof(E)), elementSize);
    ASSERT_EQ(0, V::destruct(&v));

    ASSERT_EQ(0, V::constructEmpty(&v));
    // Starts as a non-null address, so the null expected below must have been written by the call.
    void *begin = &v;
    ASSERT_EQ(0, V::getBegin(&v, &begin));
    EXPECT_EQ(nullptr, begin);
    EXPECT_EQ(C::table(), v.vtable);
    ASSERT_EQ(0, V::getElementSize(&v, &elementSize));
    EXPECT_EQ(static_cast<intptr_t>(sizeof(E)), elementSize);
    ASSERT_EQ(0, V::destruct(&v));

    // Elements with a table are constructed even by the uninitialised variant.
    ASSERT_EQ(0, V::constructUninit(&v, 3));
    EXPECT_EQ(C::table(), v.vtable);
    if (C::table() != nullptr) {
        expectHolds<C>(&v, {nullptr, nullptr, nullptr});
    } else {
        // Without a table the three elements are left uninitialised, so their number is checked
        // and their contents are not read.
        int32_t n = 0;
        ASSERT_EQ(0, V::getSize(&v, &n));
        EXPECT_EQ(3, n);
    }
    ASSERT_EQ(0, V::destruct(&v));

    // The vectors below keep the address of t.table, so t has to stay alive until they are
    // destructed.
    CountingTable t;
    ASSERT_EQ(0, V::constructWithMtable(&v, 2, &t.table));
    expectHolds<C>(&v, {nullptr, nullptr});
    EXPECT_EQ(C::table(), v.vtable);
    EXPECT_EQ(&t.table, v.mtable);
    // One request covers both elements: they lie in the vector's single block, and being empty
    // they take nothing more from this table.
    EXPECT_EQ(1, t.allocs);
    ASSERT_EQ(0, V::destruct(&v));
    EXPECT_EQ(t.allocs, t.frees);

    ASSERT_EQ(0, V::constructEmptyWithMtable(&v, &t.table));
    expectHolds<C>(&v, {});
    EXPECT_EQ(&t.table, v.mtable);
    ASSERT_EQ(0, V::pushBack(&v, s[0]));
    ASSERT_EQ(0, V::pushBack(&v, s[1]));
    // allocs already stood at 1 from the vector before, so a value above 1 proves that the pushes
    // took memory from t.
    EXPECT_GT(t.allocs, 1);

    // A copy takes the source's element size, table and memory table.
    ASSERT_EQ(0, V::constructCopy(&w, &v));
    expectHolds<C>(&w, {s[0], s[1]});
    EXPECT_EQ(C::table(), w.vtable);
    EXPECT_EQ(&t.table, w.mtable);
    EXPECT_EQ(v.elementSize, w.elementSize);
    ASSERT_EQ(0, V::destruct(&w));
    ASSERT_EQ(0, V::destruct(&v));
    // By now t has served two vectors and a copy. Equal counts show that their blocks went back to
    // the table they came from.
    EXPECT_EQ(t.allocs, t.frees);

    ASSERT_EQ(0, V::constructFill(&v, 3, s[1]));
    expectHolds<C>(&v, {s[1], s[1], s[1]});
    EXPECT_EQ(C::table(), v.vtable);
    ASSERT_EQ(0, V::destruct(&v));

    ASSERT_EQ(0, V::constructFromBlock(&v, s.data(), 3));
    expectHolds<C>(&v, {s[0], s[1], s[2]});
    EXPECT_EQ(C::table(), v.vtable);
    ASSERT_EQ(0, V::destruct(&v));

    EXPECT_EQ(base, liveBlocks());
}

// Every copy below goes through the element table: a bytewise copy of a record
// that owns heap blocks would be released twice (fatal under the sanitizers).
TYPED_TEST(ContainerFamily, ValueCopiesGoThroughTheElementTable)
{
    using C = TypeParam;
    using V = typename C::Value;
    Samples<C> s(3, 1);
    Samples<C> other(1, 10);
    const int64_t base = liveBlocks();
    cstd_vector src, dst;
    ASSERT_EQ(0, V::constructFromBlock(&src, s.data(), 3));
    ASSERT_EQ(0, V::constructFromBlock(&dst, other.data(), 1));

    ASSERT_EQ(0, V::assign(&dst, &src));
    expectHolds<C>(&dst, {s[0], s[1], s[2]});
    expectHolds<C>(&src, {s[0], s[1], s[2]});
    // The source is the destination's own storage. Growing from 3 to 6 records can move that
    // storage, so a read through the old address would show up in the contents checked next.
    ASSERT_EQ(0, V::append(&dst, &dst));
    expectHolds<C>(&dst, {s[0], s[1], s[2], s[0], s[1], s[2]});
    // Replaces the contents instead of adding to them: of six records none stays, and the single
    // new one is left.
    ASSERT_EQ(0, V::assignElements(&dst, other.data(), 1));
    expectHolds<C>(&dst, {other[0]});
    // Inserts a block: two records starting at s[1], which are s[1] and s[2], go in front of
    // other[0].
    ASSERT_EQ(0, V::insert(&dst, 0, s[1], 2));
    expectHolds<C>(&dst, {s[1], s[2], other[0]});
    // A null source stands for an empty element. Inserted at index 1, it moves s[2] and other[0]
    // one place on and makes the size 4.
    ASSERT_EQ(0, V::insertElement(&dst, 1, nullptr));
    // Index 4 equals the size at this point, so inserting at the end is allowed.
    ASSERT_EQ(0, V::insertElement(&dst, 4, s[0]));
    expectHolds<C>(&dst, {s[1], nullptr, s[2], other[0], s[0]});
    ASSERT_EQ(0, V::pushBack(&dst, nullptr));
    // Grows from 6 elements to 8. The two added are copies of s[2], while the six before them,
    // empty ones included, stay as they are.
    ASSERT_EQ(0, V::resizeFill(&dst, 8, s[2]));
    expectHolds<C>(&dst, {s[1], nullptr, s[2], other[0], s[0], nullptr, s[2], s[2]});

    ASSERT_EQ(0, V::destruct(&dst));
    ASSERT_EQ(0, V::destruct(&src));
    EXPECT_EQ(base, liveBlocks());
}

TYPED_TEST(ContainerFamily, ValueOperationsReachTheirGenericOperation)
{
    using C = TypeParam;
    using V = typename C::Value;
    using E = typename C::Element;
    Samples<C> s(4);
    const int64_t base = liveBlocks();
    cstd_vector v, w;
    ASSERT_EQ(0, V::constructFromBlock(&v, s.data(), 4));
    ASSERT_EQ(0, V::reserve(&v, 50)); // capacity and size differ from here on
    intptr_t capacity = -1, elementSize = -1;
    ASSERT_EQ(0, V::getCapacity(&v, &capacity));
    EXPECT_GE(capacity, 50);

    // Sizes: 32-bit and pointer-sized counts agree.
    int32_t n32 = -1, m32 = -1;
    intptr_t nptr = -1;
    ASSERT_EQ(0, V::getSize(&v, &n32));
    ASSERT_EQ(0, V::getSize32(&v, &m32));
    ASSERT_EQ(0, V::getSizeIntPtr(&v, &nptr));
    EXPECT_EQ(4, n32);
    EXPECT_EQ(4, m32);
    EXPECT_EQ(4, nptr);

    // Starts, ends and elements all describe the same storage.
    void *b = nullptr;
    ASSERT_EQ(0, V::getBegin(&v, &b));
    ASSERT_NE(nullptr, b);
    E *const first = static_cast<E *>(b);
    const void *cb = nullptr;
    ASSERT_EQ(0, V::getBeginConst(&v, &cb));
    EXPECT_EQ(first, cb);
    void *b2 = nullptr, *e2 = nullptr;
    ASSERT_EQ(0, V::getBeginEnd(&v, &b2, &e2));
    EXPECT_EQ(first, b2);
    // Four elements on, although there is room for at least 50: the end follows the size, not the
    // capacity.
    EXPECT_EQ(first + 4, e2);
    const void *cb2 = nullptr, *ce2 = nullptr;
    ASSERT_EQ(0, V::getBeginEndConst(&v, &cb2, &ce2));
    EXPECT_EQ(first, cb2);
    EXPECT_EQ(first + 4, ce2);
    {
        void *x = nullptr;
        const void *cx = nullptr;
        int32_t k32 = -1;
        intptr_t kptr = -1;
        ASSERT_EQ(0, V::getBeginSize(&v, &x, &k32));
        EXPECT_EQ(first, x);
        EXPECT_EQ(4, k32);
        // Overwritten between the calls, so that a value left by the accessor above cannot pass
        // for the result of the next one.
        x = nullptr, k32 = -1;
        ASSERT_EQ(0, V::getBeginSize32(&v, &x, &k32));
        EXPECT_EQ(first, x);
        EXPECT_EQ(4, k32);
        ASSERT_EQ(0, V::getBeginSizeIntPtr(&v, &x, &kptr));
        EXPECT_EQ(first, x);
        EXPECT_EQ(4, kptr);
        k32 = -1;
        ASSERT_EQ(0, V::getBeginSizeConst(&v, &cx, &k32));
        EXPECT_EQ(first, cx);
        EXPECT_EQ(4, k32);
        cx = nullptr, k32 = -1;
        ASSERT_EQ(0, V::getBeginSize32Const(&v, &cx, &k32));
        EXPECT_EQ(first, cx);
        EXPECT_EQ(4, k32);
        cx = nullptr, kptr = -1;
        ASSERT_EQ(0, V::getBeginSizeIntPtrConst(&v, &cx, &kptr));
        EXPECT_EQ(first, cx);
        EXPECT_EQ(4, kptr);
    }
    {
        void *x = nullptr;
        const void *cx = nullptr;
        ASSERT_EQ(0, V::getElement(&v, 2, &x));
        EXPECT_EQ(first + 2, x);
        ASSERT_EQ(0, V::getElementConst(&v, 3, &cx));
        EXPECT_EQ(first + 3, cx);
        // Index 4 equals the size and is refused even though the reserved storage reaches further.
        EXPECT_EQ(CSTD_STATUS_INDEX_OUT_OF_RANGE, V::getElement(&v, 4, &x));
        EXPECT_EQ(CSTD_STATUS_INDEX_OUT_OF_RANGE, V::getElementConst(&v, -1, &cx));
        // A null predecessor asks for the first element. After the last one the result is null
        // with status 0, so the end of a walk is not an error.
        ASSERT_EQ(0, V::getNextElement(&v, nullptr, &x));
        EXPECT_EQ(first, x);
        ASSERT_EQ(0, V::getNextElement(&v, first + 1, &x));
        EXPECT_EQ(first + 2, x);
        ASSERT_EQ(0, V::getNextElementConst(&v, first + 3, &cx));
        EXPECT_EQ(nullptr, cx);
        ASSERT_EQ(0, V::getNextElementConst(&v, first, &cx));
        EXPECT_EQ(first + 1, cx);
    }

    ASSERT_EQ(0, V::getElementSize(&v, &elementSize));
    EXPECT_EQ(static_cast<intptr_t>(sizeof(E)), elementSize);
    expectHolds<C>(&v, {s[0], s[1], s[2], s[3]});

    // Removal.
    ASSERT_EQ(0, V::erase(&v, 1, 2));
    // The arguments 1 and 2 are a start and a count, so s[1] and s[2] are gone. Read as a range
    // from 1 up to 2, they would have removed s[1] alone.
    expectHolds<C>(&v, {s[0], s[3]});
    ASSERT_EQ(0, V::eraseElement(&v, 0));
    expectHolds<C>(&v, {s[3]});
    ASSERT_EQ(0, V::popBack(&v));
    expectHolds<C>(&v, {});
    EXPECT_EQ(CSTD_STATUS_INDEX_OUT_OF_RANGE, V::popBack(&v));

    // Resizing.
    ASSERT_EQ(0, V::resize(&v, 2));
    expectHolds<C>(&v, {nullptr, nullptr});
    ASSERT_EQ(0, V::resizeUninit(&v, 3));
    // A type without a table gets no defined content for elements added this way, so nothing is
    // compared for it.
    if (C::table() != nullptr)
        expectHolds<C>(&v, {nullptr, nullptr, nullptr});
    ASSERT_EQ(0, V::resize(&v, 1));
    ASSERT_EQ(0, V::getSize(&v, &n32));
    EXPECT_EQ(1, n32);

    // Clearing keeps the storage; clearAndFreeMemory releases it.
    ASSERT_EQ(0, V::clear(&v));
    expectHolds<C>(&v, {});
    ASSERT_EQ(0, V::getCapacity(&v, &capacity));
    // The room reserved at the start has survived the removals and resizes above.
    EXPECT_GE(capacity, 50);
    ASSERT_EQ(0, V::clearAndFreeMemory(&v));
    ASSERT_EQ(0, V::getCapacity(&v, &capacity));
    EXPECT_EQ(0, capacity);

    ASSERT_EQ(0, V::constructFromBlock(&w, s.data(), 2));
    // v is empty and has no storage at this point, so the swap covers two vectors of different
    // size, 0 and 2.
    ASSERT_EQ(0, V::swap(&v, &w));
    expectHolds<C>(&v, {s[0], s[1]});
    expectHolds<C>(&w, {});

    // The reserved slot does nothing.
    EXPECT_EQ(0, V::unused(&v));
    expectHolds<C>(&v, {s[0], s[1]});

    ASSERT_EQ(0, V::destruct(&w));
    ASSERT_EQ(0, V::destruct(&v));
    EXPECT_EQ(base, liveBlocks());
}

TYPED_TEST(ContainerFamily, ValueHeapVariants)
{
    checkHeapVariants<TypeParam, ValueHeap<TypeParam>>();
}

TYPED_TEST(ContainerFamily, ShareableHeapVariants)
{
    checkHeapVariants<TypeParam, ShareableHeap<TypeParam>>();
}

TYPED_TEST(ContainerFamily, ShareableConstructorsHandTheBaseTheTypesTable)
{
    using C = TypeParam;
    using S = typename C::Shareable;
    using E = typename C::Element;
    Samples<C> s(3);
    const int64_t base = liveBlocks();
    cstd_vectorShareable o, q;
    intptr_t elementSize = 0;

    ASSERT_EQ(0, S::construct(&o, 3));
    expectHolds<C>(&o, {nullptr, nullptr, nullptr});
    EXPECT_EQ(C::table(), o.vector.vtable);
    ASSERT_EQ(0, S::getElementSize(&o, &elementSize));
    EXPECT_EQ(static_cast<intptr_t>(sizeof(E)), elementSize);
    ASSERT_NE(nullptr, o.interface);
    // The object's table must lead to the type's own functions, because the base reaches them
    // through it. The entry it holds is queryEntry, not query.
    EXPECT_EQ(S::queryEntry, o.interface->queryInterfaceByTypename_);
    EXPECT_EQ(S::getTypename, o.interface->getTypename);
    // Kept for comparison: constructEmpty, constructVector and constructCopy must install this
    // same table, not one of their own.
    const cstd_vectorShareableInterface *const table = o.interface;
    ASSERT_EQ(0, S::destruct(&o));

    ASSERT_EQ(0, S::constructEmpty(&o));
    expectHolds<C>(&o, {});
    EXPECT_EQ(C::table(), o.vector.vtable);
    EXPECT_EQ(table, o.interface);
    ASSERT_EQ(0, S::getElementSize(&o, &elementSize));
    EXPECT_EQ(static_cast<intptr_t>(sizeof(E)), elementSize);
    ASSERT_EQ(0, S::destruct(&o));

    // From the caller's value vector, which stays the caller's.
    cstd_vector v;
    ASSERT_EQ(0, C::Value::constructFromBlock(&v, s.data(), 3));
    ASSERT_EQ(0, S::constructVector(&o, &v));
    expectHolds<C>(&o, {s[0], s[1], s[2]});
    EXPECT_EQ(table, o.interface);
    expectHolds<C>(&v, {s[0], s[1], s[2]});
    // v goes away while o lives on. The copy taken from o next must still match the samples, so o
    // has to own its records.
    ASSERT_EQ(0, C::Value::destruct(&v));

    ASSERT_EQ(0, S::constructCopy(&q, &o));
    expectHolds<C>(&q, {s[0], s[1], s[2]});
    EXPECT_EQ(table, q.interface);
    ASSERT_EQ(0, S::destruct(&q));
    ASSERT_EQ(0, S::destruct(&o));
    EXPECT_EQ(base, liveBlocks());

    // A local vector that cannot be built: its failure, the base never asked.
    for (auto construct : {+[](cstd_vectorShareable *x) { return S::construct(x, 3); }, +S::constructEmpty}) {
        csys_faultInjection_arm(1, CSYS_STATUS_INJECTED_FAULT, CSYS_FAULT_TRANSIENT);
        EXPECT_EQ(CSYS_STATUS_INJECTED_FAULT, construct(&o));
        int64_t points = 0;
        csys_faultInjection_counters(&points, nullptr);
        csys_faultInjection_disarm();
        // One point means that the work stopped at the first failure. o holds no object then, so
        // it is not destructed.
        EXPECT_EQ(1, points);
        EXPECT_EQ(base, liveBlocks());
    }

    // Every failure of construct leaves nothing behind; success holds count
    // empty elements.
    walkFaults([&](FaultPoint &point) {
        point.arm();
        const int32_t status = S::construct(&o, 3);
        point.disarm();
        // Only a constructed object may be destructed, so a failed run skips this. Either way o is
        // free for the next run to construct again.
        if (status >= 0) {
            expectHolds<C>(&o, {nullptr, nullptr, nullptr});
            EXPECT_EQ(0, S::destruct(&o));
        }
        return status;
    });
}

TYPED_TEST(ContainerFamily, ShareableOperationsReachTheBase)
{
    using C = TypeParam;
    using S = typename C::Shareable;
    using E = typename C::Element;
    Samples<C> s(3);
    const int64_t base = liveBlocks();
    cstd_vectorShareable o, q;
    ASSERT_EQ(0, S::constructEmpty(&o));

    ASSERT_EQ(0, S::assignElements(&o, s.data(), 3));
    expectHolds<C>(&o, {s[0], s[1], s[2]});
    int32_t n = -1;
    ASSERT_EQ(0, S::getSize(&o, &n));
    EXPECT_EQ(3, n);
    void *b = nullptr, *e = nullptr;
    ASSERT_EQ(0, S::getBeginEnd(&o, &b, &e));
    ASSERT_NE(nullptr, b);
    E *const first = static_cast<E *>(b);
    EXPECT_EQ(first + 3, e);
    const void *cb = nullptr, *ce = nullptr;
    ASSERT_EQ(0, S::getBeginEndConst(&o, &cb, &ce));
    EXPECT_EQ(first, cb);
    EXPECT_EQ(first + 3, ce);
    void *x = nullptr;
    n = -1;
    ASSERT_EQ(0, S::getBeginSize(&o, &x, &n));
    EXPECT_EQ(first, x);
    EXPECT_EQ(3, n);

    intptr_t capacity = -1, elementSize = -1;
    ASSERT_EQ(0, S::getElementSize(&o, &elementSize));
    EXPECT_EQ(static_cast<intptr_t>(sizeof(E)), elementSize);
    // Reserving can move the storage, so first and the other pointers taken above are not used
    // from here on.
    ASSERT_EQ(0, S::reserve(&o, 40));
    ASSERT_EQ(0, S::getCapacity(&o, &capacity));
    EXPECT_GE(capacity, 40);

    ASSERT_EQ(0, S::pushBack(&o, s[0]));
    expectHolds<C>(&o, {s[0], s[1], s[2], s[0]});
    ASSERT_EQ(0, S::resize(&o, 2));
    expectHolds<C>(&o, {s[0], s[1]});
    // Grows back over the place where s[2] stood before the shrink. The third element must come
    // out empty, not as the old record.
    ASSERT_EQ(0, S::resize(&o, 3));
    expectHolds<C>(&o, {s[0], s[1], nullptr});

    // q keeps s[0], s[1] and the empty element while o is overwritten, and gives them back through
    // assign below.
    ASSERT_EQ(0, S::constructCopy(&q, &o));
    cstd_vector v;
    ASSERT_EQ(0, C::Value::constructFromBlock(&v, s[2], 1));
    ASSERT_EQ(0, S::assignVector(&o, &v));
    expectHolds<C>(&o, {s[2]});
    ASSERT_EQ(0, C::Value::destruct(&v));
    ASSERT_EQ(0, S::assign(&o, &q));
    expectHolds<C>(&o, {s[0], s[1], nullptr});

    ASSERT_EQ(0, S::reset(&o));
    expectHolds<C>(&o, {});
    ASSERT_EQ(0, S::getCapacity(&o, &capacity));
    // Like clearAndFreeMemory of the value vector and unlike its clear, reset gives up the storage
    // too.
    EXPECT_EQ(0, capacity);
    ASSERT_EQ(0, S::pushBack(&o, s[1])); // still constructed, of the same type
    expectHolds<C>(&o, {s[1]});

    ASSERT_EQ(0, S::destruct(&q));
    ASSERT_EQ(0, S::destruct(&o));
    EXPECT_EQ(base, liveBlocks());
}

TYPED_TEST(ContainerFamily, TypeNameQueries)
{
    using C = TypeParam;
    using S = typename C::Shareable;
    cstd_vectorShareable o;
    ASSERT_EQ(0, S::constructEmpty(&o));

    const std::vector<uint16_t> own = units(C::typeName);
    std::vector<uint16_t> otherCase = own;
    // "cstd_vector_" has 12 characters, so index 12 is the c of cmath, and 'c' - 'a' + 'A' is 'C'.
    // One letter in the other case must be enough for the type not to recognise the name.
    otherCase[12] = static_cast<uint16_t>(otherCase[12] - 'a' + 'A'); // "cstd_vector_Cmath..."
    std::vector<uint16_t> shorter = own;
    // units puts a terminator last, so the final letter sits at end() - 2. Erasing that one keeps
    // the name terminated.
    shorter.erase(shorter.end() - 2); // the last letter dropped
    // answersItself means that the query succeeds and yields the object, even where the base gives
    // the answer, as in the second row. asksBase means that at least one fault point is passed,
    // which is how a call to the base becomes visible here.
    const struct {
        const char *what;
        std::vector<uint16_t> name;
        bool answersItself;
        bool asksBase;
    } cases[] = {
        {"own name", own, true, false},
        {"base name", units(u"cstd_vectorShareable"), true, true}, // answered by the base
        {"letter case", otherCase, false, true},
        {"value vector name", units(C::valueTypeName), false, true},
        {"one unit short", shorter, false, true},
        {"one unit more", units(C::typeName, u"X"), false, true},
        // The comparison ends at the terminator: what lies after it is not read.
        {"after the terminator", units(C::typeName, std::u16string(1, u'\0')), true, false},
        {"another type", units(C::otherTypeName), false, true},
    };
    const struct {
        const char *what;
        int32_t (*query)(void *, const uint16_t *, void **);
    } queries[] = {{"query", S::query}, {"queryFinal", S::queryFinal}, {"queryEntry", S::queryEntry}};

    // Its address is the non-null start value of result, so a null found afterwards was written by
    // the query.
    int sentinel = 0;
    for (const auto &q : queries) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(q.what) + ": " + c.what);
            void *result = &sentinel;
            // Count the points passed: the type's own name asks no one.
            int32_t status = 1;
            // status starts at 1, so a query that did not run could not pass for the expected 0.
            const int64_t points = countPoints([&] { status = q.query(&o, c.name.data(), &result); });
            if (c.answersItself) {
                EXPECT_EQ(0, status);
                EXPECT_EQ(static_cast<void *>(&o), result);
            } else {
                EXPECT_EQ(CSTD_STATUS_NO_INTERFACE, status);
                EXPECT_EQ(nullptr, result);
            }
            if (c.asksBase)
                EXPECT_GE(points, 1);
            else
                EXPECT_EQ(0, points);
        }
        // A null object: success, null result, the name never read, no one asked.
        void *result = &sentinel;
        int32_t status = 1;
        const int64_t points = countPoints([&] { status = q.query(nullptr, nullptr, &result); });
        EXPECT_EQ(0, status) << q.what;
        EXPECT_EQ(nullptr, result) << q.what;
        EXPECT_EQ(0, points) << q.what;
    }

    // Which base each query asks: only the dispatched one consults the
    // object's table (here a spy in place of the type's own).
    const std::vector<uint16_t> other = units(C::otherTypeName);
    // Saved because the calls after the loop go through the object's own table again.
    const cstd_vectorShareableInterface *const table = o.interface;
    // The spy has no getTypename entry, so nothing may ask the object for its name through the
    // base until the table is restored.
    const cstd_vectorShareableInterface spy{&spyQuery, nullptr};
    o.interface = &spy;
    for (const auto &q : queries) {
        spyCalls = 0;
        void *result = &sentinel;
        EXPECT_EQ(CSTD_STATUS_NO_INTERFACE, q.query(&o, other.data(), &result)) << q.what;
        // The name of another type is used because the type's own name would be answered without a
        // base. Just query goes through the object's table. queryEntry is what that table normally
        // holds, so dispatching from it would lead straight back into it.
        EXPECT_EQ(q.query == S::query ? 1 : 0, spyCalls) << q.what;
    }
    o.interface = table;

    // The base's dispatched query and name reach the type's functions.
    void *result = nullptr;
    EXPECT_EQ(0, cstd_vectorShareable_queryInterfaceByTypename(&o, own.data(), &result));
    EXPECT_EQ(static_cast<void *>(&o), result);
    const uint16_t *fromBase = nullptr, *fromType = nullptr;
    ASSERT_EQ(0, cstd_vectorShareable_getTypename(&o, &fromBase));
    ASSERT_EQ(0, S::getTypename(&o, &fromType));
    // The pointers are compared, not the text: both ways must return the same constant.
    EXPECT_EQ(fromType, fromBase);

    ASSERT_EQ(0, S::destruct(&o));
}

TYPED_TEST(ContainerFamily, GetTypenameIsOneConstantName)
{
    using C = TypeParam;
    using S = typename C::Shareable;
    cstd_vectorShareable o;
    ASSERT_EQ(0, S::constructEmpty(&o));
    // Stands for an object of a foreign type. Getting the same name for it and for null shows that
    // the result does not depend on the argument.
    int unrelated = 0;

    const uint16_t *names[3] = {};
    const int64_t points = countPoints([&] {
        EXPECT_EQ(0, S::getTypename(&o, &names[0]));
        EXPECT_EQ(0, S::getTypename(nullptr, &names[1]));
        EXPECT_EQ(0, S::getTypename(&unrelated, &names[2]));
    });
    EXPECT_EQ(0, points);
    ASSERT_NE(nullptr, names[0]);
    EXPECT_EQ(names[0], names[1]);
    EXPECT_EQ(names[0], names[2]);

    const std::vector<uint16_t> expected = units(C::typeName);
    // Compares expected.size() units, terminator included, so a longer name with the same
    // beginning would not match.
    EXPECT_EQ(expected, std::vector<uint16_t>(names[0], names[0] + expected.size()));
    // typeNameUnits counts the name without its terminator, hence the 1 taken off.
    EXPECT_EQ(C::typeNameUnits, expected.size() - 1);
    ASSERT_EQ(0, S::destruct(&o));
}
