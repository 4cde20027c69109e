// The failure-path sweep: every exported operation of libmthb that calls a
// sibling service, each with a small fixture, walked with the fault injection
// of the system module, the N-th service call failing (transient) or every call
// from the N-th on (persistent), N = 1, 2, ... until the operation runs clean.
// Operations whose work is a release are walked with failing releases too
// (transient only: with every release failing, no clean-up can succeed). The
// erasures of records are not: they shift elements down by assign, and an assign whose
// release of replaced storage fails has no owner left for that storage.
// At every N: the injected status comes back unchanged, no block leaks, scalar
// out-parameters keep what the caller put there, and every record is in the
// promised state (destructible; densities and models whole after a failed
// training or scoring). The table must name every export of the built library.
#include <mthb/mthb.h>

#include "faultWalk.hpp"
#include "fixtures.hpp"
#include "sweep.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

using testing_support::FaultPoint;
using testing_support::Pattern;
using testing_support::Sets;

namespace sweep {

// The Sweep test sets this just before it walks a mode that includes failing releases and clears
// it right after, so a body sees true only inside such a walk. The later pass with positive
// statuses runs with it false, and there the strict checks apply again.
bool releaseMode = false;

namespace {

// The adders of the other capabilities' case files.
std::vector<CaseAdder> &adders()
{
    // A function-local static is built on the first call. Case files register from their own
    // static initialisers, and the order of those between source files is not fixed by the
    // language, so a plain namespace-scope vector could still be unconstructed when the first
    // adder arrives.
    static std::vector<CaseAdder> list;
    return list;
}

} // namespace

// The constant result exists only so that the call can initialise a namespace-scope variable. An
// adder must arrive before the first call of table(), which runs the adders once while it builds
// the cases; one registered later is stored here but its cases are not seen.
bool registerCases(CaseAdder adder)
{
    adders().push_back(adder);
    return true;
}

namespace {

std::vector<std::string> &quietExports()
{
    // Local for the same reason as the list of adders: other files append to it during static
    // initialisation, possibly before this file's own globals are set up.
    static std::vector<std::string> names;
    return names;
}

} // namespace

// Appends, so several files can each name their own exports. callNothing() copies the list into a
// set on its first call: a name given twice does no harm, but one given after that call is not
// picked up.
bool registerQuietExports(std::vector<std::string> names)
{
    quietExports().insert(quietExports().end(), names.begin(), names.end());
    return true;
}

namespace {

// Distinct addresses that no operation returns: a pointer out-parameter that
// still holds one was not written.
char sentinelByte;
void *const kSentinel = &sentinelByte;
// Negative, so that no size, capacity or element size can be mistaken for it. The 32-bit outputs
// use the same number as a literal, because this constant has the width of a pointer.
const intptr_t kSentinelCount = -77;

// A success with information, as a sibling service may return it.
const int32_t kPositiveStatus = 42;

// A memory table that forwards to the default service, to walk the WithMtable
// constructions through a caller's table.
int32_t forwardAlloc(void *, intptr_t size, void **block) { return csys_memory_alloc_internal(size, block); }
int32_t forwardFree(void *, void **pointer) { return csys_memory_free_internal(pointer); }
// It has static lifetime, so a vector built on it can still reach it when it is destructed at the
// end of its case.
const csys_memoryTable kForwardingTable = {forwardAlloc, forwardFree, nullptr};

// ---- Value vector families ---------------------------------------------------

#define VALUE_OPERATIONS(X, V)                                                                     \
    X(V, construct) X(V, constructWithMtable) X(V, constructEmpty) X(V, constructEmptyWithMtable) \
    X(V, constructUninit) X(V, constructFill) X(V, constructFromBlock) X(V, constructCopy)         \
    X(V, assign) X(V, assignElements) X(V, destruct) X(V, resize) X(V, resizeUninit)               \
    X(V, resizeFill) X(V, reserve) X(V, getSize) X(V, getSizeIntPtr) X(V, getSize32)               \
    X(V, getCapacity) X(V, getElementSize) X(V, getBeginEnd) X(V, getBeginEndConst)                \
    X(V, getBegin) X(V, getBeginConst) X(V, getBeginSize) X(V, getBeginSizeIntPtr)                 \
    X(V, getBeginSize32) X(V, getBeginSizeConst) X(V, getBeginSizeIntPtrConst)                     \
    X(V, getBeginSize32Const) X(V, getElement) X(V, getElementConst) X(V, getNextElement)          \
    X(V, getNextElementConst) X(V, insert) X(V, insertElement) X(V, erase) X(V, eraseElement)      \
    X(V, pushBack) X(V, popBack) X(V, clear) X(V, clearAndFreeMemory) X(V, append) X(V, swap)      \
    X(V, new) X(V, newClone) X(V, delete)

// Declares one member per operation, a pointer with the exact type of the export. For construct in
// the pattern family it pastes together cstd_vector_cmath_featurePattern_construct and names the
// member construct_. The trailing underscore is needed because new and delete are keywords and
// cannot be member names.
#define VALUE_MEMBER(V, op) decltype(&V##_##op) op##_;
// Yields the address of the same export, with a comma for the brace list. Initialisation goes by
// position, so members and values must come from the same operation list; adding an operation to
// that list extends both at once and keeps them in step.
#define VALUE_INIT(V, op) &V##_##op,

// The exports of one value vector family; all four have the same signatures.
struct ValueOps {
    using Raw = cstd_vector;
    // The family's full name as the exports spell it. caseAdder joins it with an underscore and
    // the operation to form the name of a case, and the table test compares that name with the
    // library's symbols.
    const char *prefix;
    // The member types are taken from the pattern family alone. The other three tables are filled
    // into the same types, so a family whose signature differs in one operation fails to compile
    // here instead of being called through a wrong pointer type.
    VALUE_OPERATIONS(VALUE_MEMBER, cstd_vector_cmath_featurePattern)
};

#define VALUE_OPS(V) ValueOps{#V, VALUE_OPERATIONS(VALUE_INIT, V)}

// The cases keep the addresses of these tables rather than copies, and their bodies run long after
// the table of cases was built. They must therefore stay objects of static lifetime.
const ValueOps kPatternOps = VALUE_OPS(cstd_vector_cmath_featurePattern);
const ValueOps kDensityOps = VALUE_OPS(cstd_vector_cmath_PDFMultivariateNormal);
const ValueOps kModelOps = VALUE_OPS(cstd_vector_cmath_categoryModelBayesian);
const ValueOps kResultOps = VALUE_OPS(cstd_vector_cmath_categoryResult);

// ---- Shareable vector families -------------------------------------------------

#define SHAREABLE_OPERATIONS(X, S)                                                                 \
    X(S, construct) X(S, constructEmpty) X(S, constructVector) X(S, new) X(S, newClone)            \
    X(S, delete) X(S, queryInterfaceByTypename) X(S, queryInterfaceByTypenameFinal)                \
    X(S, queryInterfaceByTypename_) X(S, assign) X(S, assignElements) X(S, assignVector)           \
    X(S, constructCopy) X(S, destruct) X(S, getBeginEnd) X(S, getBeginEndConst)                    \
    X(S, getBeginSize) X(S, getBeginSizeConst) X(S, getCapacity) X(S, getElementSize)              \
    X(S, getSize) X(S, pushBack) X(S, reserve) X(S, reset) X(S, resize)

struct ShareableOps {
    using Raw = cstd_vectorShareable;
    const char *prefix;
    // The value family with the same element type. constructVector and assignVector take a plain
    // value vector as their source, and their fixtures build that source through this table.
    const ValueOps *values;
    // The same pasting as for the value families. The operation whose own name ends in an
    // underscore, queryInterfaceByTypename_, becomes a member with two,
    // queryInterfaceByTypename__, which keeps it apart from the member for
    // queryInterfaceByTypename.
    SHAREABLE_OPERATIONS(VALUE_MEMBER, cstd_vector_cmath_featurePatternShareable)
};

#define SHAREABLE_OPS(S, values) ShareableOps{#S, &values, SHAREABLE_OPERATIONS(VALUE_INIT, S)}

const ShareableOps kPatternShareable = SHAREABLE_OPS(cstd_vector_cmath_featurePatternShareable, kPatternOps);
const ShareableOps kDensityShareable = SHAREABLE_OPS(cstd_vector_cmath_PDFMultivariateNormalShareable, kDensityOps);
const ShareableOps kModelShareable = SHAREABLE_OPS(cstd_vector_cmath_categoryModelBayesianShareable, kModelOps);
const ShareableOps kResultShareable = SHAREABLE_OPS(cstd_vector_cmath_categoryResultShareable, kResultOps);

// A name that is not the type's own, so that the query asks the base.
const uint16_t kBaseName[] = {'c', 's', 't', 'd', '_', 'v', 'e', 'c', 't', 'o', 'r', 'S', 'h', 'a',
                              'r', 'e', 'a', 'b', 'l', 'e', 0};


// ---- What the value and the shareable families share ---------------------------
//
// The fixtures below serve both: Ops is ValueOps or ShareableOps, Ops::Raw the
// vector it works on, and a few overloads carry what the two tell apart.

// The value vector that a vector of either family is or wraps.
inline const cstd_vector &vectorOf(const cstd_vector &v) { return v; }
// Gives access to the wrapped vector, so that size() and the comparison of clones can use the
// generic value-vector code for both families.
inline const cstd_vector &vectorOf(const cstd_vectorShareable &s) { return s.vector; }

// Words for the messages of the checks.
template <class Ops>
struct Family;
// The primary template is declared but never defined, so a fixture used with a third kind of
// operation table stops at compile time until its words are added.
template <>
struct Family<ValueOps> {
    static constexpr const char *kind = "vector";  // what a failed operation changed
    static constexpr const char *left = "a vector"; // what a failed construction left
};
template <>
struct Family<ShareableOps> {
    static constexpr const char *kind = "shareable vector";
    static constexpr const char *left = "an object";
};

// Equality of what a vector holds; a shareable one keeps its interface table too.
template <class T>
bool sameHeld(const cstd_vector &a, const cstd_vector &b)
{
    return sameElements<T>(a, b);
}

// The element type is named by the caller, and the overload follows from the type of the
// arguments. Shared fixtures can thus write sameHeld<T>(a, b) without knowing which family they
// serve.
template <class T>
bool sameHeld(const cstd_vectorShareable &a, const cstd_vectorShareable &b)
{
    // The interface pointer is compared as well: an operation that failed after replacing it would
    // otherwise pass as long as the elements were equal.
    return a.interface == b.interface && sameElements<T>(a.vector, b.vector);
}

// The size of a vector, each family read through its own getter.
inline void expectSize(const ValueOps &, cstd_vector *v, intptr_t expected)
{
    // Starts at -1, which is no valid size. A getter that reports success without writing its
    // output then fails the comparison, even where the expected size is 0.
    intptr_t n = -1;
    EXPECT_EQ(0, cstd_vector__getSize(v, &n));
    EXPECT_EQ(expected, n);
}

// The shareable families report their size through a 32-bit output, unlike the generic getter used
// for value vectors, hence the narrower variable. It is widened again in the comparison with the
// expected size.
inline void expectSize(const ShareableOps &o, cstd_vectorShareable *s, intptr_t expected)
{
    int32_t n = -1;
    EXPECT_EQ(0, o.getSize_(s, &n));
    EXPECT_EQ(expected, n);
}

// After a construction: a shareable vector is built with the type's interface
// table, so it answers its own type name. A value vector has no table.
inline void expectOwnInterface(const ValueOps &, cstd_vector *) {}

// The name is read from the object itself and then put to the family's own query, which must
// answer with the address of that same object. The calls are made after armed() has disarmed the
// fault point, so they are expected to succeed outright.
inline void expectOwnInterface(const ShareableOps &o, cstd_vectorShareable *s)
{
    const uint16_t *name = nullptr;
    void *found = nullptr;
    EXPECT_EQ(0, cstd_vectorShareable_getTypename(s, &name));
    EXPECT_EQ(0, o.queryInterfaceByTypename_(s, name, &found));
    EXPECT_EQ(static_cast<void *>(s), found);
}

// A vector of the family holding count samples, destructed at the end.
template <class T, class Ops>
struct Holder {
    // Built before a fixture arms its fault point, so these service calls are not part of the walk
    // and must return 0. The block of samples is local and gone when the constructor returns; the
    // vector has to hold copies of its own.
    Holder(const Ops &ops, int count = 2) : o(ops)
    {
        EXPECT_EQ(0, o.constructEmpty_(&v));
        Block<T> b(count);
        EXPECT_EQ(0, o.assignElements_(&v, b.data(), count));
    }
    ~Holder()
    {
        // A fixture that destructs the vector itself clears the flag first. Without it the same
        // storage would be released a second time when the holder goes out of scope.
        if (live) {
            EXPECT_EQ(0, o.destruct_(&v));
        }
    }
    // A copied holder would carry the same raw vector, and both destructors would then release the
    // same elements and storage.
    Holder(const Holder &) = delete;
    Holder &operator=(const Holder &) = delete;
    // Reads through the generic getter of the wrapped vector, which works for both families. The
    // start value of -1 shows a getter that succeeded without writing.
    int32_t size() const
    {
        int32_t n = -1;
        EXPECT_EQ(0, cstd_vector__getSize32(&vectorOf(v), &n));
        return n;
    }
    // A reference, so the operation table must outlive the holder. The tables at namespace scope
    // do.
    const Ops &o;
    typename Ops::Raw v;
    bool live = true;
};

template <class T>
using Vec = Holder<T, ValueOps>;
template <class T>
using Shared = Holder<T, ShareableOps>;

// A construction into raw storage: on failure nothing is left (the walk's leak
// count shows it); on success the vector has `expected` elements and is released.
template <class Ops, class Construct>
int32_t constructCase(const FaultPoint &f, const Ops &o, intptr_t expected, Construct construct)
{
    // Left uninitialised on purpose, as a caller's raw storage would be. After a failed
    // construction it holds nothing that may be read or destructed, which is why the checks and
    // the destruct stand inside the success branch only.
    typename Ops::Raw v;
    const int32_t s = armed(f, [&] { return construct(&v); });
    // Success is any status from 0 upwards, not just 0. The sweep also makes a service return 42,
    // and an operation that passes this on has still built the vector, which then has to be
    // checked and released.
    if (s >= 0) {
        expectSize(o, &v, expected);
        expectOwnInterface(o, &v);
        EXPECT_EQ(0, o.destruct_(&v));
    }
    return s;
}

// A query: on failure its out-parameters still hold the sentinels.
template <class T, class Ops, class Query>
int32_t queryCase(const FaultPoint &f, const Ops &o, Query query)
{
    Holder<T, Ops> v(o);
    // One variable for each kind of output that the queries have: two pointers, a pointer-sized
    // count and a 32-bit count. A query writes to those it needs and ignores the rest, so a single
    // lambda signature serves them all.
    void *p1 = kSentinel, *p2 = kSentinel;
    intptr_t n1 = kSentinelCount;
    int32_t n2 = -77;
    const int32_t s = armed(f, [&] { return query(&v.v, &p1, &p2, &n1, &n2); });
    // The comparison covers the outputs together. For a query with two outputs, such as
    // getBeginSize, it therefore also catches a call that wrote the pointer and then failed before
    // the size.
    if (s < 0) {
        EXPECT_EQ(kSentinel, p1);
        EXPECT_EQ(kSentinel, p2);
        EXPECT_EQ(kSentinelCount, n1);
        EXPECT_EQ(-77, n2);
    }
    return s;
}

// A change of a vector that must leave it as it was when it fails: the vector
// then holds exactly what it held before.
template <class T, class Ops, class Change>
int32_t changeCase(const FaultPoint &f, const Ops &o, Change change)
{
    // Both holders are filled in the same way from the same samples, so the second one records the
    // starting state. No copy of the first has to be taken, and the operation under test never
    // gets to see the second.
    Holder<T, Ops> v(o), before(o);
    const int32_t s = armed(f, [&] { return change(&v.v); });
    // With failing releases the change may already have taken effect when the release of the
    // replaced storage fails, so neither the old nor the new content can be demanded. What remains
    // in force is that the holder can still destruct the vector.
    if (s < 0 && !releaseMode) {
        EXPECT_TRUE(sameHeld<T>(v.v, before.v)) << Family<Ops>::kind << " changed by a failed operation";
    }
    return s;
}

// The assignments onto a vector of 2: from a vector of 3, from a block of 3.
template <class T, class Ops>
int32_t assignCase(const FaultPoint &f, const Ops &o)
{
    // Three elements against the two of the target: if the assignment failed halfway and left the
    // new size or the new elements behind, the comparison with the untouched twin would show it.
    // The source is built before arming and outlives the call.
    Holder<T, Ops> source(o, 3);
    return changeCase<T>(f, o, [&](typename Ops::Raw *v) { return o.assign_(v, &source.v); });
}

template <class T, class Ops>
int32_t assignElementsCase(const FaultPoint &f, const Ops &o)
{
    Block<T> block(3);
    return changeCase<T>(f, o, [&](typename Ops::Raw *v) { return o.assignElements_(v, block.data(), 3); });
}

// The destruct of a vector of 2: after a failure a second call finishes it.
template <class T, class Ops>
int32_t destructCase(const FaultPoint &f, const Ops &o)
{
    Holder<T, Ops> v(o);
    const int32_t s = armed(f, [&] { return o.destruct_(&v.v); });
    if (s < 0) {
        // Runs with the fault point disarmed, so nothing stands in its way if the first call left
        // the vector in a state that can be resumed. Elements already released must not be
        // released again by this second call.
        EXPECT_LE(0, o.destruct_(&v.v)) << "a retry does not finish the destruct";
    }
    // Cleared on both paths: after a success the vector is gone, and after a failure the retry has
    // finished it. The holder's destructor would otherwise destruct it once more.
    v.live = false;
    return s;
}

// The heap variants start from a variable that holds a vector of 2 samples,
// so that the release of the old vector is on the path too.
template <class T, class Ops>
typename Ops::Raw *heapHolder(const Ops &o, int count)
{
    // Starts as null, because new_ treats a non-null variable as holding a vector to release
    // first. An uninitialised pointer would be taken for one. The caller owns the result and gives
    // it back through finishHeap.
    typename Ops::Raw *p = nullptr;
    EXPECT_EQ(0, o.new_(&p));
    Block<T> block(count);
    EXPECT_EQ(0, o.assignElements_(p, block.data(), count));
    return p;
}

// Ends the heap fixtures: whatever the variable holds is a live vector or null.
template <class Ops>
void finishHeap(const Ops &o, typename Ops::Raw *&p)
{
    // The pointer comes in by reference so that the caller's variable is the one set to null.
    // After a failed new or clone it is often null already; delete_ has to accept that and return
    // 0.
    EXPECT_EQ(0, o.delete_(&p));
    EXPECT_EQ(nullptr, p);
}

template <class T, class Ops>
int32_t newCase(const FaultPoint &f, const Ops &o)
{
    // The variable is not empty when new_ is called, so the walk meets the release of the old
    // vector first and the allocation and construction of the new one after it. A failure at any
    // of these points has to leave something that finishHeap can handle.
    typename Ops::Raw *p = heapHolder<T>(o, 2);
    const int32_t s = armed(f, [&] { return o.new_(&p); });
    if (s >= 0) {
        // The new vector is empty while the old one held two samples, so a size of 0 also proves
        // that the variable was really replaced.
        expectSize(o, p, 0);
    } else if (!releaseMode) {
        // Only the release of the old vector can leave it in the variable.
        EXPECT_TRUE(p == nullptr) << "a failed allocation or construction left " << Family<Ops>::left;
    }
    finishHeap(o, p);
    return s;
}

template <class T, class Ops>
int32_t newCloneCase(const FaultPoint &f, const Ops &o)
{
    typename Ops::Raw *p = heapHolder<T>(o, 2);
    // The source has three samples and the variable holds two, so equality after a success cannot
    // come from an old vector left in place.
    Holder<T, Ops> source(o, 3);
    const int32_t s = armed(f, [&] { return o.newClone_(&p, &source.v); });
    if (s >= 0) {
        // Compares with the source after the call, which covers the copy and also a source damaged
        // while it was being cloned, as far as the two would then differ.
        EXPECT_TRUE(sameElements<T>(vectorOf(*p), vectorOf(source.v)));
    }
    else if (!releaseMode) {
        EXPECT_TRUE(p == nullptr) << "a failed clone left " << Family<Ops>::left << " in the variable";
    }
    finishHeap(o, p);
    return s;
}

template <class T, class Ops>
int32_t deleteCase(const FaultPoint &f, const Ops &o)
{
    typename Ops::Raw *p = heapHolder<T>(o, 2);
    // Nothing is demanded of the variable after a failure: it may still hold the vector or be null
    // already. finishHeap ends both states, and the leak count of the walk shows a vector that was
    // dropped without being released.
    const int32_t s = armed(f, [&] { return o.delete_(&p); });
    if (s >= 0) {
        EXPECT_EQ(nullptr, p);
    }
    finishHeap(o, p);
    return s;
}

// A release of part of a vector. A failure leaves every element it still holds
// constructed, so the vector can be destructed; for clear, a second call
// finishes the work.
template <class T, class Release>
int32_t releaseCase(const FaultPoint &f, const ValueOps &o, Release release, bool retry)
{
    Vec<T> v(o, 3);
    const int32_t s = armed(f, [&] { return release(&v.v); });
    // Only clearing can simply be repeated. An erase of elements 0 and 1 that took effect on three
    // elements leaves one, and the same call would then reach past the end; a second popBack would
    // remove one more sample. Those fixtures pass false and rely on the holder's destruct as the
    // check.
    if (s < 0 && retry) {
        EXPECT_LE(0, release(&v.v)) << "a retry does not finish the release";
    }
    return s;
}

// Adds the cases of one family to the table, each named prefix_op.
inline auto caseAdder(std::vector<Case> &cases, const char *prefix)
{
    // The returned lambda holds the table by reference and the name by value. It must not outlive
    // the vector it fills, but it can outlive the prefix. With the pattern prefix, "construct"
    // becomes the case name "cstd_vector_cmath_featurePattern_construct".
    return [&cases, name = std::string(prefix) + "_"](const char *op, const char *fixture,
                                                      std::function<int32_t(const FaultPoint &)> body,
                                                      bool releases = false) {
        // The last field of Case is not set here and keeps its default of false, so every
        // container case has to reach at least one failure point. A fixture whose operation calls
        // no service would fail the sweep.
        cases.push_back(Case{name + op, fixture, std::move(body), releases});
    };
}

template <class T>
void addValueCases(std::vector<Case> &cases, const ValueOps &o)
{
    auto add = caseAdder(cases, o.prefix);
    // The bodies are stored and run after this function has returned. They capture this pointer by
    // value, and it points to one of the tables of static lifetime.
    const ValueOps *ops = &o;
    // Plain elements shift by memmove: their erasures only release.
    const bool plain = std::is_same<T, cmath_categoryResult>::value;

    add("construct", "3 elements", [ops](const FaultPoint &f) {
        return constructCase(f, *ops, 3, [&](cstd_vector *v) { return ops->construct_(v, 3); });
    });
    add("constructWithMtable", "3 elements, forwarding table", [ops](const FaultPoint &f) {
        return constructCase(f, *ops, 3, [&](cstd_vector *v) { return ops->constructWithMtable_(v, 3, &kForwardingTable); });
    });
    add("constructEmpty", "empty", [ops](const FaultPoint &f) {
        return constructCase(f, *ops, 0, [&](cstd_vector *v) { return ops->constructEmpty_(v); });
    });
    add("constructEmptyWithMtable", "empty, forwarding table", [ops](const FaultPoint &f) {
        return constructCase(f, *ops, 0, [&](cstd_vector *v) { return ops->constructEmptyWithMtable_(v, &kForwardingTable); });
    });
    add("constructUninit", "3 elements", [ops](const FaultPoint &f) {
        return constructCase(f, *ops, 3, [&](cstd_vector *v) { return ops->constructUninit_(v, 3); });
    });
    add("constructFill", "3 copies of a sample", [ops](const FaultPoint &f) {
        // Made outside armed(), so its own allocations do not count as points of the walk. The
        // same holds for the blocks and source vectors that the other cases prepare before the
        // call.
        Block<T> fill(1);
        return constructCase(f, *ops, 3, [&](cstd_vector *v) { return ops->constructFill_(v, 3, fill.data()); });
    });
    add("constructFromBlock", "2 samples", [ops](const FaultPoint &f) {
        Block<T> block(2);
        return constructCase(f, *ops, 2, [&](cstd_vector *v) { return ops->constructFromBlock_(v, block.data(), 2); });
    });
    add("constructCopy", "copy of 2 samples", [ops](const FaultPoint &f) {
        // Written out rather than passed to constructCase, because the copy has to be compared
        // element by element with its source before it is destructed; constructCase checks only
        // the size.
        Vec<T> source(*ops);
        cstd_vector v;
        const int32_t s = armed(f, [&] { return ops->constructCopy_(&v, &source.v); });
        if (s >= 0) {
            EXPECT_TRUE(sameElements<T>(v, source.v));
            EXPECT_EQ(0, ops->destruct_(&v));
        }
        return s;
    });
    add("assign", "2 samples from 3", [ops](const FaultPoint &f) { return assignCase<T>(f, *ops); });
    add("assignElements", "2 samples from a block of 3", [ops](const FaultPoint &f) { return assignElementsCase<T>(f, *ops); });
    add("destruct", "2 samples", [ops](const FaultPoint &f) { return destructCase<T>(f, *ops); }, true);
    // Growing from two to five has new elements to construct behind the existing ones. If one of
    // them fails, those built before it must be released again and the size must go back to 2, or
    // the comparison in changeCase reports it.
    add("resize", "2 to 5", [ops](const FaultPoint &f) {
        return changeCase<T>(f, *ops, [&](cstd_vector *v) { return ops->resize_(v, 5); });
    });
    add("resizeUninit", "2 to 5", [ops](const FaultPoint &f) {
        return changeCase<T>(f, *ops, [&](cstd_vector *v) { return ops->resizeUninit_(v, 5); });
    });
    add("resizeFill", "2 to 5 copies", [ops](const FaultPoint &f) {
        Block<T> fill(1);
        return changeCase<T>(f, *ops, [&](cstd_vector *v) { return ops->resizeFill_(v, 5, fill.data()); });
    });
    // A reserve must not change the size or the elements, on success or on failure. The request
    // for 40 is far above the two elements held, so that the call has storage to obtain.
    add("reserve", "room for 40", [ops](const FaultPoint &f) {
        return changeCase<T>(f, *ops, [&](cstd_vector *v) { return ops->reserve_(v, 40); });
    });
    // In the query cases the lambda names just the output that the export writes. getSize and
    // getSize32 use the 32-bit count, getSizeIntPtr the pointer-sized one; passing the wrong one
    // would not compile.
    add("getSize", "2 samples", [ops](const FaultPoint &f) {
        return queryCase<T>(f, *ops, [&](cstd_vector *v, void **, void **, intptr_t *, int32_t *n) { return ops->getSize_(v, n); });
    });
    add("getSizeIntPtr", "2 samples", [ops](const FaultPoint &f) {
        return queryCase<T>(f, *ops, [&](cstd_vector *v, void **, void **, intptr_t *n, int32_t *) { return ops->getSizeIntPtr_(v, n); });
    });
    add("getSize32", "2 samples", [ops](const FaultPoint &f) {
        return queryCase<T>(f, *ops, [&](cstd_vector *v, void **, void **, intptr_t *, int32_t *n) { return ops->getSize32_(v, n); });
    });
    add("getCapacity", "2 samples", [ops](const FaultPoint &f) {
        return queryCase<T>(f, *ops, [&](cstd_vector *v, void **, void **, intptr_t *n, int32_t *) { return ops->getCapacity_(v, n); });
    });
    add("getElementSize", "2 samples", [ops](const FaultPoint &f) {
        return queryCase<T>(f, *ops, [&](cstd_vector *v, void **, void **, intptr_t *n, int32_t *) { return ops->getElementSize_(v, n); });
    });
    add("getBeginEnd", "2 samples", [ops](const FaultPoint &f) {
        return queryCase<T>(f, *ops, [&](cstd_vector *v, void **a, void **b, intptr_t *, int32_t *) { return ops->getBeginEnd_(v, a, b); });
    });
    add("getBeginEndConst", "2 samples", [ops](const FaultPoint &f) {
        return queryCase<T>(f, *ops, [&](cstd_vector *v, void **a, void **b, intptr_t *, int32_t *) {
            // The language does not convert void ** to const void ** by itself, hence the casts.
            // They keep the writes going to the same two variables, so the sentinel check of
            // queryCase covers the const variants too.
            return ops->getBeginEndConst_(v, const_cast<const void **>(a), const_cast<const void **>(b));
        });
    });
    add("getBegin", "2 samples", [ops](const FaultPoint &f) {
        return queryCase<T>(f, *ops, [&](cstd_vector *v, void **a, void **, intptr_t *, int32_t *) { return ops->getBegin_(v, a); });
    });
    add("getBeginConst", "2 samples", [ops](const FaultPoint &f) {
        return queryCase<T>(f, *ops, [&](cstd_vector *v, void **a, void **, intptr_t *, int32_t *) {
            return ops->getBeginConst_(v, const_cast<const void **>(a));
        });
    });
    add("getBeginSize", "2 samples", [ops](const FaultPoint &f) {
        return queryCase<T>(f, *ops, [&](cstd_vector *v, void **a, void **, intptr_t *, int32_t *n) { return ops->getBeginSize_(v, a, n); });
    });
    add("getBeginSizeIntPtr", "2 samples", [ops](const FaultPoint &f) {
        return queryCase<T>(f, *ops, [&](cstd_vector *v, void **a, void **, intptr_t *n, int32_t *) { return ops->getBeginSizeIntPtr_(v, a, n); });
    });
    add("getBeginSize32", "2 samples", [ops](const FaultPoint &f) {
        return queryCase<T>(f, *ops, [&](cstd_vector *v, void **a, void **, intptr_t *, int32_t *n) { return ops->getBeginSize32_(v, a, n); });
    });
    add("getBeginSizeConst", "2 samples", [ops](const FaultPoint &f) {
        return queryCase<T>(f, *ops, [&](cstd_vector *v, void **a, void **, intptr_t *, int32_t *n) {
            return ops->getBeginSizeConst_(v, const_cast<const void **>(a), n);
        });
    });
    add("getBeginSizeIntPtrConst", "2 samples", [ops](const FaultPoint &f) {
        return queryCase<T>(f, *ops, [&](cstd_vector *v, void **a, void **, intptr_t *n, int32_t *) {
            return ops->getBeginSizeIntPtrConst_(v, const_cast<const void **>(a), n);
        });
    });
    add("getBeginSize32Const", "2 samples", [ops](const FaultPoint &f) {
        return queryCase<T>(f, *ops, [&](cstd_vector *v, void **a, void **, intptr_t *, int32_t *n) {
            return ops->getBeginSize32Const_(v, const_cast<const void **>(a), n);
        });
    });
    add("getElement", "element 1 of 2", [ops](const FaultPoint &f) {
        // Index 1 is the last valid one in a vector of two, so this call fails only through an
        // injected fault and not through a range check.
        return queryCase<T>(f, *ops, [&](cstd_vector *v, void **a, void **, intptr_t *, int32_t *) { return ops->getElement_(v, 1, a); });
    });
    add("getElementConst", "element 1 of 2", [ops](const FaultPoint &f) {
        return queryCase<T>(f, *ops, [&](cstd_vector *v, void **a, void **, intptr_t *, int32_t *) {
            return ops->getElementConst_(v, 1, const_cast<const void **>(a));
        });
    });
    add("getNextElement", "after element 0 of 2", [ops](const FaultPoint &f) {
        return queryCase<T>(f, *ops, [&](cstd_vector *v, void **a, void **, intptr_t *, int32_t *) {
            // The address of the first element is the start of the data, so the element after it
            // is the second one and exists. Starting from the last element would ask for a
            // position past the end instead.
            return ops->getNextElement_(v, v->data, a);
        });
    });
    add("getNextElementConst", "after element 0 of 2", [ops](const FaultPoint &f) {
        return queryCase<T>(f, *ops, [&](cstd_vector *v, void **a, void **, intptr_t *, int32_t *) {
            return ops->getNextElementConst_(v, v->data, const_cast<const void **>(a));
        });
    });
    add("insert", "2 samples before position 1", [ops](const FaultPoint &f) {
        // Position 1 lies between the two samples: the first stays where it is and the second has
        // to move behind the new ones, from a0 a1 to a0 b0 b1 a1. A failure in the middle of that
        // shift must still give back a0 a1.
        Block<T> block(2);
        return changeCase<T>(f, *ops, [&](cstd_vector *v) { return ops->insert_(v, 1, block.data(), 2); });
    });
    add("insertElement", "a sample before position 1", [ops](const FaultPoint &f) {
        Block<T> block(1);
        return changeCase<T>(f, *ops, [&](cstd_vector *v) { return ops->insertElement_(v, 1, block.data()); });
    });
    add("erase", "elements 0 and 1 of 3", [ops](const FaultPoint &f) {
        // Two of three elements go, so the last one has to move to the front and both parts of the
        // work are walked, the shift and the release. The last argument is false because this call
        // cannot be repeated.
        return releaseCase<T>(f, *ops, [&](cstd_vector *v) { return ops->erase_(v, 0, 2); }, false);
    }, plain);
    add("eraseElement", "element 0 of 3", [ops](const FaultPoint &f) {
        return releaseCase<T>(f, *ops, [&](cstd_vector *v) { return ops->eraseElement_(v, 0); }, false);
    }, plain);
    add("pushBack", "a sample onto 2", [ops](const FaultPoint &f) {
        Block<T> block(1);
        return changeCase<T>(f, *ops, [&](cstd_vector *v) { return ops->pushBack_(v, block.data()); });
    });
    add("popBack", "the last of 3", [ops](const FaultPoint &f) {
        return releaseCase<T>(f, *ops, [&](cstd_vector *v) { return ops->popBack_(v); }, false);
    }, true);
    add("clear", "3 samples", [ops](const FaultPoint &f) {
        // Repeating is allowed here: a clear that stopped partway still means "remove what is
        // left" when called again, whatever the number of elements it got through.
        return releaseCase<T>(f, *ops, [&](cstd_vector *v) { return ops->clear_(v); }, true);
    }, true);
    add("clearAndFreeMemory", "3 samples", [ops](const FaultPoint &f) {
        return releaseCase<T>(f, *ops, [&](cstd_vector *v) { return ops->clearAndFreeMemory_(v); }, true);
    }, true);
    add("append", "3 samples onto 2", [ops](const FaultPoint &f) {
        Vec<T> other(*ops, 3);
        return changeCase<T>(f, *ops, [&](cstd_vector *v) { return ops->append_(v, &other.v); });
    });
    add("swap", "2 and 3 samples", [ops](const FaultPoint &f) {
        // Different sizes make the exchange visible without comparing elements. On success the
        // first vector has 3 and the second 2; on failure they must still have 2 and 3, since a
        // swap that moved only one side would lose or double the storage of the other.
        Vec<T> v(*ops, 2), other(*ops, 3);
        const int32_t s = armed(f, [&] { return ops->swap_(&v.v, &other.v); });
        EXPECT_EQ(s < 0 ? 2 : 3, v.size());
        EXPECT_EQ(s < 0 ? 3 : 2, other.size());
        return s;
    });
    add("new", "a variable holding 2 samples", [ops](const FaultPoint &f) { return newCase<T>(f, *ops); }, true);
    add("newClone", "a variable holding 2 samples, source of 3",
        [ops](const FaultPoint &f) { return newCloneCase<T>(f, *ops); }, true);
    add("delete", "a variable holding 2 samples", [ops](const FaultPoint &f) { return deleteCase<T>(f, *ops); }, true);
}

template <class T>
void addShareableCases(std::vector<Case> &cases, const ShareableOps &o)
{
    auto add = caseAdder(cases, o.prefix);
    const ShareableOps *ops = &o;

    add("construct", "3 elements", [ops](const FaultPoint &f) {
        return constructCase(f, *ops, 3, [&](cstd_vectorShareable *s) { return ops->construct_(s, 3); });
    });
    add("constructEmpty", "empty", [ops](const FaultPoint &f) {
        return constructCase(f, *ops, 0, [&](cstd_vectorShareable *s) { return ops->constructEmpty_(s); });
    });
    add("constructVector", "from a value vector of 2", [ops](const FaultPoint &f) {
        // Built through the value family that belongs to this shareable one. The source and the
        // new object are both destructed at the end of the case, so the object must own its
        // elements and may not borrow the storage of the source.
        Vec<T> vector(*ops->values);
        return constructCase(f, *ops, 2, [&](cstd_vectorShareable *s) { return ops->constructVector_(s, &vector.v); });
    });
    add("constructCopy", "copy of 2", [ops](const FaultPoint &f) {
        Shared<T> source(*ops);
        return constructCase(f, *ops, 2, [&](cstd_vectorShareable *s) { return ops->constructCopy_(s, &source.v); });
    });
    add("new", "a variable holding 2", [ops](const FaultPoint &f) { return newCase<T>(f, *ops); }, true);
    add("newClone", "a variable holding 2, source of 3", [ops](const FaultPoint &f) { return newCloneCase<T>(f, *ops); }, true);
    add("delete", "a variable holding 2", [ops](const FaultPoint &f) { return deleteCase<T>(f, *ops); }, true);
    // The three queries, asked a name that the base answers: the result is
    // null after a failure (the query nulls it first), the object on success.
    using Query = int32_t (*)(void *, const uint16_t *, void **);
    // The array is local and read only while the cases are being added. Its first strings become
    // the ends of the case names, so they must match the exports to the letter, including the
    // underscore at the end of the third.
    const std::pair<const char *, Query> queries[] = {
        {"queryInterfaceByTypename", o.queryInterfaceByTypename_},
        {"queryInterfaceByTypenameFinal", o.queryInterfaceByTypenameFinal_},
        {"queryInterfaceByTypename_", o.queryInterfaceByTypename__},
    };
    for (const auto &q : queries) {
        // Copied out of the loop variable, because the stored body is run after the loop and the
        // array are gone.
        Query query = q.second;
        add(q.first, "the base's name", [ops, query](const FaultPoint &f) {
            Shared<T> s(*ops);
            // Starts as the sentinel rather than null. A query that fails without touching its
            // output is then told apart from one that nulled it. This is the reverse of queryCase,
            // where an untouched output is what a failure has to leave.
            void *result = kSentinel;
            const int32_t status = armed(f, [&] { return query(&s.v, kBaseName, &result); });
            // The base's name must be answered with the object itself, not with the vector inside
            // it or a separate object, so the addresses are compared.
            EXPECT_EQ(status < 0 ? nullptr : static_cast<void *>(&s.v), result);
            return status;
        });
    }
    add("assign", "2 from 3", [ops](const FaultPoint &f) { return assignCase<T>(f, *ops); });
    add("assignElements", "2 from a block of 3", [ops](const FaultPoint &f) { return assignElementsCase<T>(f, *ops); });
    add("assignVector", "2 from a value vector of 3", [ops](const FaultPoint &f) {
        // Three elements against the two held by the target, as in assignCase, but coming from a
        // value vector. That has no interface table, so the target must keep its own.
        Vec<T> vector(*ops->values, 3);
        return changeCase<T>(f, *ops, [&](cstd_vectorShareable *s) { return ops->assignVector_(s, &vector.v); });
    });
    add("destruct", "2 elements", [ops](const FaultPoint &f) { return destructCase<T>(f, *ops); }, true);
    add("getBeginEnd", "2 elements", [ops](const FaultPoint &f) {
        return queryCase<T>(f, *ops, [&](cstd_vectorShareable *s, void **a, void **b, intptr_t *, int32_t *) {
            return ops->getBeginEnd_(s, a, b);
        });
    });
    add("getBeginEndConst", "2 elements", [ops](const FaultPoint &f) {
        return queryCase<T>(f, *ops, [&](cstd_vectorShareable *s, void **a, void **b, intptr_t *, int32_t *) {
            return ops->getBeginEndConst_(s, const_cast<const void **>(a), const_cast<const void **>(b));
        });
    });
    add("getBeginSize", "2 elements", [ops](const FaultPoint &f) {
        return queryCase<T>(f, *ops, [&](cstd_vectorShareable *s, void **a, void **, intptr_t *, int32_t *n) {
            return ops->getBeginSize_(s, a, n);
        });
    });
    add("getBeginSizeConst", "2 elements", [ops](const FaultPoint &f) {
        return queryCase<T>(f, *ops, [&](cstd_vectorShareable *s, void **a, void **, intptr_t *, int32_t *n) {
            return ops->getBeginSizeConst_(s, const_cast<const void **>(a), n);
        });
    });
    add("getCapacity", "2 elements", [ops](const FaultPoint &f) {
        return queryCase<T>(f, *ops, [&](cstd_vectorShareable *s, void **, void **, intptr_t *n, int32_t *) {
            return ops->getCapacity_(s, n);
        });
    });
    add("getElementSize", "2 elements", [ops](const FaultPoint &f) {
        return queryCase<T>(f, *ops, [&](cstd_vectorShareable *s, void **, void **, intptr_t *n, int32_t *) {
            return ops->getElementSize_(s, n);
        });
    });
    add("getSize", "2 elements", [ops](const FaultPoint &f) {
        return queryCase<T>(f, *ops, [&](cstd_vectorShareable *s, void **, void **, intptr_t *, int32_t *n) {
            return ops->getSize_(s, n);
        });
    });
    add("pushBack", "one onto 2", [ops](const FaultPoint &f) {
        Block<T> block(1);
        return changeCase<T>(f, *ops, [&](cstd_vectorShareable *s) { return ops->pushBack_(s, block.data()); });
    });
    add("reserve", "room for 40", [ops](const FaultPoint &f) {
        return changeCase<T>(f, *ops, [&](cstd_vectorShareable *s) { return ops->reserve_(s, 40); });
    });
    add("reset", "3 elements", [ops](const FaultPoint &f) {
        // Three elements, so a failing release can strike with some elements gone and others still
        // there. The object stays constructed after the reset in either case, and the holder
        // destructs it.
        Shared<T> s(*ops, 3);
        const int32_t status = armed(f, [&] { return ops->reset_(&s.v); });
        if (status < 0) {
            EXPECT_LE(0, ops->reset_(&s.v)) << "a retry does not finish the reset";
        }
        return status;
    }, true);
    add("resize", "2 to 5", [ops](const FaultPoint &f) {
        return changeCase<T>(f, *ops, [&](cstd_vectorShareable *s) { return ops->resize_(s, 5); });
    });
}

// ---- Records ---------------------------------------------------------------------

// The record operations of one type, for the lifecycle cases.
template <class T>
struct Lifecycle {
    // Filled by position from a brace list and captured by value in the bodies, so the temporary
    // given to addLifecycleCases may go away once the cases have been added.
    int32_t (*construct)(T *);
    int32_t (*constructCopy)(T *, const T *);
    int32_t (*assign)(T *, const T *);
    int32_t (*destruct)(T *);
};

// Destructs a record whose destruct failed under a failing release: a second
// call finishes the work.
template <class T>
void finishDestruct(const Lifecycle<T> &l, T *record, int32_t status)
{
    // Status 0 and positive statuses mean that the record is already gone, and a second destruct
    // of it would then be a mistake. The retry is therefore tied to a negative status.
    if (status < 0) {
        EXPECT_LE(0, l.destruct(record)) << "a retry does not finish the destruct";
    }
}

template <class T>
void addLifecycleCases(std::vector<Case> &cases, const char *type, Lifecycle<T> l,
                       std::function<void(const T &)> afterFailedAssign = nullptr)
{
    // The record's type name with an underscore, so that "cmath_featurePattern" gives
    // "cmath_featurePattern_construct" and so on. As with the container families, the result must
    // be the exact name of the export.
    const std::string p = std::string(type) + "_";
    cases.push_back(Case{p + "construct", "raw storage", [l](const FaultPoint &f) {
                             // Uninitialised, and destructed only after a success. A failed
                             // construct has to undo its own partial work, because no caller could
                             // tell which fields were set.
                             T record;
                             const int32_t s = armed(f, [&] { return l.construct(&record); });
                             if (s >= 0) {
                                 EXPECT_EQ(0, l.destruct(&record));
                             }
                             return s;
                         }});
    cases.push_back(Case{p + "constructCopy", "copy of a sample", [l](const FaultPoint &f) {
                             Block<T> source(1);
                             T record;
                             const int32_t s = armed(f, [&] { return l.constructCopy(&record, source.data()); });
                             if (s >= 0) {
                                 // Compared before the destruct, while the source is still alive.
                                 // The two are then ended separately, so memory shared between
                                 // them would be released twice.
                                 EXPECT_TRUE(same(record, source.items[0]));
                                 EXPECT_EQ(0, l.destruct(&record));
                             }
                             return s;
                         }});
    cases.push_back(Case{p + "assign", "sample 2 into sample 1", [l, afterFailedAssign](const FaultPoint &f) {
                             // Item 0 is the target and item 1 the source, and both hold samples.
                             // The assignment therefore replaces existing content, which is the
                             // path where old storage has to be handled.
                             Block<T> records(2);
                             const int32_t s = armed(f, [&] { return l.assign(&records.items[0], &records.items[1]); });
                             // An empty function tests as false, so types with no extra promise
                             // skip this. The check has to come before the repeated assign below,
                             // which would repair the very state it looks at.
                             if (s < 0 && afterFailedAssign)
                                 afterFailedAssign(records.items[0]);
                             if (s < 0) { // still constructed: a second assign completes the copy
                                 EXPECT_LE(0, l.assign(&records.items[0], &records.items[1]));
                             }
                             // Holds on both paths: directly after a success, and after a failure
                             // through the second assign. A failed first attempt may therefore
                             // leave the target mixed, but not in a state that a later assign
                             // cannot complete.
                             EXPECT_TRUE(same(records.items[0], records.items[1]));
                             return s;
                         }});
    cases.push_back(Case{p + "destruct", "a sample", [l](const FaultPoint &f) {
                             T record;
                             // A single record made by hand, as the case ends it itself. In a
                             // fixture object that cleans up on leaving its scope, the record
                             // would be destructed a second time.
                             Elem<T>::make(&record, 1);
                             const int32_t s = armed(f, [&] { return l.destruct(&record); });
                             finishDestruct(l, &record, s);
                             return s;
                         },
                         true});
}

// classifierResult has no Elem of its own: it is a value vector of entries.
struct ResultSample {
    cmath_classifierResult r;
    ResultSample()
    {
        // Built by its own construct, then filled through the generic vector functions, which is
        // possible because a classifier result is passed to them as a vector. The local entries
        // are copied in and gone when the constructor ends.
        EXPECT_EQ(0, cmath_classifierResult_construct(&r));
        Block<cmath_categoryResult> entries(3);
        EXPECT_EQ(0, cstd_vector__assignElements(&r, entries.data(), 3));
    }
    ~ResultSample() { EXPECT_EQ(0, cmath_classifierResult_destruct(&r)); }
    ResultSample(const ResultSample &) = delete;
    ResultSample &operator=(const ResultSample &) = delete;
};

// A density trained on four samples of two features, cache empty.
struct TrainedDensity {
    cmath_PDFMultivariateNormal d;
    explicit TrainedDensity(int32_t identifier = 1, double shift = 0.0)
    {
        EXPECT_EQ(0, cmath_PDFMultivariateNormal_construct(&d));
        d.identifier = identifier;
        // The shift moves two of the eight numbers. With 0.5 the samples are (1.5, 2), (2, 3.5),
        // (0.5, 1) and (3, 2.5), which gives the densities in a list different statistics. With
        // the default of 0, two objects are trained alike and can stand in for each other as
        // before and after.
        train(&d, {{1.0 + shift, 2.0}, {2.0, 3.5}, {0.5, 1.0}, {3.0, 2.0 + shift}});
    }
    ~TrainedDensity() { EXPECT_EQ(0, cmath_PDFMultivariateNormal_destruct(&d)); }
    TrainedDensity(const TrainedDensity &) = delete;
    TrainedDensity &operator=(const TrainedDensity &) = delete;
};

// The log value of pattern at a fresh copy of density, no faults: the value a
// whole density gives.
double referenceLogValue(const cmath_PDFMultivariateNormal &density, cmath_featurePattern *pattern)
{
    // Works on a copy because logValue may fill the cache of the density it is given. The caller's
    // density must stay as it is, above all when its cache is still to be filled under the fault.
    cmath_PDFMultivariateNormal copy;
    EXPECT_EQ(0, cmath_PDFMultivariateNormal_constructCopy(&copy, &density));
    // Drops any cache that came along with the copy, so the value is computed from the statistics
    // alone. Otherwise a wrong cache in the original would be copied too, and would then confirm
    // itself.
    copy.inverseValid = 0;
    double value = 0.0;
    EXPECT_EQ(0, cmath_PDFMultivariateNormal_logValue(&copy, pattern, &value));
    EXPECT_EQ(0, cmath_PDFMultivariateNormal_destruct(&copy));
    return value;
}

// logValue on one of its ways: on failure the output keeps its value and the
// statistics are untouched; either way the density still gives the log value
// of a whole density (a cache filled by the call must be right).
int32_t logValueCase(const FaultPoint &f, const std::vector<double> &values, const std::vector<double> &uncertainties,
                     const std::vector<int32_t> &invalid)
{
    // Trained from the same samples, so the second density holds the statistics that the first
    // must still have after the call, whether it succeeded or not.
    TrainedDensity density, before;
    Pattern pattern(values, uncertainties, invalid);
    const double expected = referenceLogValue(density.d, &pattern);
    double out = -77.0;
    const int32_t s = armed(f, [&] { return cmath_PDFMultivariateNormal_logValue(&density.d, &pattern, &out); });
    EXPECT_TRUE(sameStatistics(density.d, before.d));
    if (s < 0) {
        EXPECT_EQ(-77.0, out);
    }
    else {
        // Exact equality of doubles is meant: the same statistics and the same pattern go through
        // the same arithmetic, so there is no rounding difference to allow for.
        EXPECT_EQ(expected, out);
    }
    // This call runs without faults but with whatever cache the first one left. If a failed call
    // had marked a half-computed inverse as valid, it would be used here and give a value other
    // than the expected one.
    double again = 0.0;
    EXPECT_EQ(0, cmath_PDFMultivariateNormal_logValue(&density.d, &pattern, &again));
    EXPECT_EQ(expected, again);
    return s;
}

// A value vector of models holding copies of `count` sample models.
struct ModelList {
    // The typed constructEmpty fixes what the elements are; after that the generic functions for
    // assigning and destructing know how to handle them without the model's name.
    cstd_vector v;
    explicit ModelList(int count)
    {
        EXPECT_EQ(0, cstd_vector_cmath_categoryModelBayesian_constructEmpty(&v));
        Block<cmath_categoryModelBayesian> models(count);
        EXPECT_EQ(0, cstd_vector__assignElements(&v, models.data(), count));
    }
    ~ModelList() { EXPECT_EQ(0, cstd_vector__destruct(&v)); }
    ModelList(const ModelList &) = delete;
    ModelList &operator=(const ModelList &) = delete;
};

struct DensityList {
    cstd_vector v;
    explicit DensityList(int count)
    {
        EXPECT_EQ(0, cstd_vector_cmath_PDFMultivariateNormal_constructEmpty(&v));
        for (int i = 0; i < count; ++i) {
            // For a count of 3 the identifiers are 10, 11 and 12 and the shifts 0, 0.5 and 1. Each
            // density is pushed as a copy and destructed at the end of its round, so the list must
            // not refer back to it.
            TrainedDensity d(10 + i, 0.5 * i);
            EXPECT_EQ(0, cstd_vector__pushBack(&v, &d.d));
        }
    }
    ~DensityList() { EXPECT_EQ(0, cstd_vector__destruct(&v)); }
    DensityList(const DensityList &) = delete;
    DensityList &operator=(const DensityList &) = delete;
};

// After a failed adaptation: densities 0..k-1 gained the sample, k.. are as they
// were (or, for a model not adapted before, untrained), and the model can
// adapt again.
void expectAdaptPrefix(const cmath_categoryModelBayesian &model, const cmath_categoryModelBayesian &before)
{
    // These are pointers into the vectors of the two models, good only as long as neither model is
    // changed. The caller adapts the model again only after this function has returned.
    const std::vector<const cmath_PDFMultivariateNormal *> now = elementsOf<cmath_PDFMultivariateNormal>(model.densities);
    const std::vector<const cmath_PDFMultivariateNormal *> old = elementsOf<cmath_PDFMultivariateNormal>(before.densities);
    // A model that had no densities can fail before they are built. Then there is nothing to
    // compare, and the caller's next adaptation shows whether the model is still usable.
    if (now.empty())
        return;
    // Fatal, because the loop below indexes the old list by the same positions. The fixtures use a
    // model with two feature sets, and so two densities.
    ASSERT_EQ(2u, now.size());
    bool adapted = true;
    for (size_t i = 0; i < now.size(); ++i) {
        const int32_t oldCount = old.empty() ? 0 : old[i]->sampleCount;
        // Once a density lacks the new sample the flag stays false, so the ones after it must lack
        // it too. From old counts 3 and 3, the result 4 and 3 passes. The result 3 and 4 fails at
        // density 1, since a later density gained a sample that an earlier one missed.
        if (now[i]->sampleCount != oldCount + 1)
            adapted = false;
        if (!adapted) {
            EXPECT_EQ(oldCount, now[i]->sampleCount) << "density " << i;
            if (!old.empty()) {
                EXPECT_TRUE(sameStatistics(*now[i], *old[i])) << "density " << i << " damaged";
            }
        }
    }
}

// The position of a case is its test parameter and part of its test name. Adding a case in the
// middle renumbers those behind it. The cases of other files come last, in the order in which
// their adders were registered.
std::vector<Case> buildTable()
{
    std::vector<Case> cases;

    // Feature pattern.
    addLifecycleCases<cmath_featurePattern>(cases, "cmath_featurePattern",
                                            {cmath_featurePattern_construct, cmath_featurePattern_constructCopy,
                                             cmath_featurePattern_assign, cmath_featurePattern_destruct});
    cases.push_back(Case{"cmath_featurePattern_isValid", "index 2 listed", [](const FaultPoint &f) {
                             // The third list names the features that are not valid. Feature 2 is
                             // in it, so the correct answer on success is 0, which differs from
                             // the start value of -77 and also from a plain "valid".
                             Pattern p({1, 2, 3}, {}, {2});
                             int32_t valid = -77;
                             const int32_t s = armed(f, [&] { return cmath_featurePattern_isValid(&p, 2, &valid); });
                             EXPECT_EQ(s < 0 ? -77 : 0, valid);
                             return s;
                         }});

    // Classifier result and probabilities.
    cases.push_back(Case{"cmath_classifierResult_construct", "raw storage", [](const FaultPoint &f) {
                             cmath_classifierResult r;
                             const int32_t s = armed(f, [&] { return cmath_classifierResult_construct(&r); });
                             if (s >= 0) {
                                 EXPECT_EQ(0, cmath_classifierResult_destruct(&r));
                             }
                             return s;
                         }});
    cases.push_back(Case{"cmath_classifierResult_constructCopy", "copy of 3 entries", [](const FaultPoint &f) {
                             ResultSample source;
                             cmath_classifierResult r;
                             const int32_t s = armed(f, [&] { return cmath_classifierResult_constructCopy(&r, &source.r); });
                             if (s >= 0) {
                                 EXPECT_TRUE(sameElements<cmath_categoryResult>(r, source.r));
                                 EXPECT_EQ(0, cmath_classifierResult_destruct(&r));
                             }
                             return s;
                         }});
    cases.push_back(Case{"cmath_classifierResult_assign", "3 entries into 3", [](const FaultPoint &f) {
                             ResultSample a, b;
                             // Takes one entry off the target, so it differs from the source
                             // before the call and equality afterwards has to come from the
                             // assignment. Without it, both samples would be equal from the start.
                             EXPECT_EQ(0, cstd_vector__popBack(&a.r));
                             const int32_t s = armed(f, [&] { return cmath_classifierResult_assign(&a.r, &b.r); });
                             if (s >= 0) {
                                 EXPECT_TRUE(sameElements<cmath_categoryResult>(a.r, b.r));
                             }
                             return s;
                         }});
    cases.push_back(Case{"cmath_classifierResult_destruct", "3 entries", [](const FaultPoint &f) {
                             // Built by hand instead of as a ResultSample, whose destructor would
                             // destruct the result again after the call under test.
                             cmath_classifierResult r;
                             EXPECT_EQ(0, cmath_classifierResult_construct(&r));
                             EXPECT_EQ(0, cstd_vector__resize(&r, 3));
                             const int32_t s = armed(f, [&] { return cmath_classifierResult_destruct(&r); });
                             if (s < 0) {
                                 EXPECT_LE(0, cmath_classifierResult_destruct(&r));
                             }
                             return s;
                         },
                         true});
    cases.push_back(Case{"cmath_computeProbabilitiesFromLikelihoods", "40 log-likelihoods (heap storage)",
                         [](const FaultPoint &f) {
                             std::vector<double> l;
                             // The values fall evenly from 0 for the first to -9.75 for the last.
                             // The first probability must then be clearly larger than the last,
                             // which is checked below without depending on the exact numbers.
                             for (int i = 0; i < 40; ++i)
                                 l.push_back(-0.25 * i);
                             // The output starts with three values of its own, so the call has to
                             // replace the old content and grow to 40 entries instead of filling
                             // an empty vector.
                             testing_support::Doubles in(l), out({1, 2, 3});
                             const int32_t s = armed(f, [&] { return cmath_computeProbabilitiesFromLikelihoods(&in.v, &out.v); });
                             if (s >= 0) {
                                 const std::vector<double> p = out.values();
                                 EXPECT_EQ(40u, p.size());
                                 EXPECT_GT(p[0], p[39]);
                             }
                             return s;
                         }});

    // Normal density.
    addLifecycleCases<cmath_PDFMultivariateNormal>(
        cases, "cmath_PDFMultivariateNormal",
        {cmath_PDFMultivariateNormal_construct, cmath_PDFMultivariateNormal_constructCopy,
         cmath_PDFMultivariateNormal_assign, cmath_PDFMultivariateNormal_destruct},
        [](const cmath_PDFMultivariateNormal &d) { EXPECT_EQ(0, d.inverseValid) << "a failed assign kept a cache"; });
    // A failed assign between densities of different dimensions leaves a
    // density whose matrices come from both; it must still be safe to use.
    cases.push_back(Case{"cmath_PDFMultivariateNormal_assign", "3 features over 2, then used", [](const FaultPoint &f) {
                             TrainedDensity d;
                             cmath_PDFMultivariateNormal e;
                             EXPECT_EQ(0, cmath_PDFMultivariateNormal_construct(&e));
                             train(&e, {{1, 2, 3}, {2, 1, 0}, {0, 4, 1}, {3, 3, 5}});
                             const int32_t s = armed(f, [&] { return cmath_PDFMultivariateNormal_assign(&d.d, &e); });
                             if (s < 0) {
                                 // Checked first, before the density is used. An inverse kept as
                                 // valid would belong to the old two features while other parts
                                 // may already be those of the new three.
                                 EXPECT_EQ(0, d.d.inverseValid);
                                 // Either dimension may be the one the half-assigned density now
                                 // claims, so patterns of both sizes are tried. One of them does
                                 // not fit, whichever way the assign stopped.
                                 for (const std::vector<double> &values : {std::vector<double>{1, 2}, std::vector<double>{1, 2, 3}}) {
                                     // The second pattern marks feature 0 as invalid, which sends
                                     // logValue down its gathered way; the first takes the full
                                     // way. The two read the matrices differently, so both are
                                     // tried on the mixed density.
                                     Pattern full(values), gathered(values, {}, {0});
                                     double out = 0.0;
                                     // The statuses of these calls are dropped on purpose. An
                                     // error is a fair answer for a density in this state; what
                                     // counts is that the calls return, and that the walk finds no
                                     // block lost.
                                     cmath_PDFMultivariateNormal_logValue(&d.d, &full, &out);
                                     cmath_PDFMultivariateNormal_logValue(&d.d, &gathered, &out);
                                     testing_support::Batch batch({values});
                                     cmath_PDFMultivariateNormal_updateWithDataNormalize(&d.d, &batch.v, 1.0);
                                 }
                                 // The second assign must accept the density even after the
                                 // training attempts above may have changed it. From here on both
                                 // paths hold a full copy of the source, and the comparison below
                                 // can be shared.
                                 EXPECT_LE(0, cmath_PDFMultivariateNormal_assign(&d.d, &e));
                             }
                             EXPECT_TRUE(same(d.d, e));
                             EXPECT_EQ(0, cmath_PDFMultivariateNormal_destruct(&e));
                             return s;
                         }});
    // The number is the count of samples the density has seen before the call: 4 for the trained
    // one, 0 for the untrained. The body uses it to choose the promise to check and to work out
    // the expected count.
    const std::vector<std::pair<const char *, int32_t>> trainings = {{"a trained density, 3 samples with uncertainties", 4},
                                                                     {"an untrained density, 3 samples with uncertainties", 0}};
    for (const auto &t : trainings) {
        const int32_t samples = t.second;
        cases.push_back(Case{"cmath_PDFMultivariateNormal_updateWithDataNormalize", t.first, [samples](const FaultPoint &f) {
                                 cmath_PDFMultivariateNormal d, before;
                                 EXPECT_EQ(0, cmath_PDFMultivariateNormal_construct(&d));
                                 if (samples > 0)
                                     train(&d, {{1, 2}, {2, 3.5}, {0.5, 1}, {3, 2}});
                                 // The copy is taken before arming and serves as the state to
                                 // return to. It is made for the untrained density as well, so
                                 // both can be destructed at the end without a case distinction.
                                 EXPECT_EQ(0, cmath_PDFMultivariateNormal_constructCopy(&before, &d));
                                 testing_support::Batch batch({{1, 1}, {2, 0}, {4, 3}}, {{0.1, 0.2}, {0.3, 0.1}, {0.2, 0.2}});
                                 const int32_t s = armed(f, [&] { return cmath_PDFMultivariateNormal_updateWithDataNormalize(&d, &batch.v, 2.0); });
                                 if (s < 0 && samples == 0) {
                                     // Still untrained; its matrices hold no statistics.
                                     EXPECT_EQ(0, d.sampleCount);
                                     EXPECT_EQ(0, d.inverseValid);
                                 } else if (s < 0) {
                                     // The whole density is compared here, not only its
                                     // statistics: a training that fails has to leave everything
                                     // as it was, so new statistics may be put in place only once
                                     // nothing can fail any more.
                                     EXPECT_TRUE(same(d, before)) << "a failed training changed the density";
                                 }
                                 else {
                                     // The batch has three patterns, so the count goes from 4 to
                                     // 7, or from 0 to 3.
                                     EXPECT_EQ(samples + 3, d.sampleCount);
                                 }
                                 EXPECT_EQ(0, cmath_PDFMultivariateNormal_destruct(&d));
                                 EXPECT_EQ(0, cmath_PDFMultivariateNormal_destruct(&before));
                                 return s;
                             }});
    }
    // With neither uncertainties nor invalid features the pattern takes the full way, the one on
    // which the density's cache comes into play. The next two cases each give one reason to leave
    // it.
    cases.push_back(Case{"cmath_PDFMultivariateNormal_logValue", "full way, cache empty",
                         [](const FaultPoint &f) { return logValueCase(f, {1.5, 2.5}, {}, {}); }});
    cases.push_back(Case{"cmath_PDFMultivariateNormal_logValue", "gathered way, uncertainties",
                         [](const FaultPoint &f) { return logValueCase(f, {1.5, 2.5}, {0.5, 0.25}, {}); }});
    cases.push_back(Case{"cmath_PDFMultivariateNormal_logValue", "gathered way, feature 1 invalid",
                         [](const FaultPoint &f) { return logValueCase(f, {1.5, 2.5}, {}, {1}); }});
    cases.push_back(Case{"cmath_PDFMultivariateNormal_classify", "3 densities", [](const FaultPoint &f) {
                             DensityList densities(3);
                             Pattern p({1.5, 2.5});
                             testing_support::Result result;
                             const int32_t s = armed(f, [&] { return cmath_PDFMultivariateNormal_classify(&densities.v, &p, &result.r); });
                             if (s >= 0) {
                                 // One entry for each of the three densities. After a failure
                                 // nothing is demanded of the result here beyond the fact that its
                                 // fixture can still release it.
                                 EXPECT_EQ(3u, result.entries().size());
                             }
                             // The densities stay whole: each still scores as a fresh copy does.
                             for (const cmath_PDFMultivariateNormal *d : elementsOf<cmath_PDFMultivariateNormal>(densities.v)) {
                                 double v = 0.0;
                                 // The cast is needed because logValue takes a density that it may
                                 // write its cache to. This first call uses what the
                                 // classification left there; the reference below starts from a
                                 // copy without a cache, so a wrong cache shows as a difference.
                                 EXPECT_EQ(0, cmath_PDFMultivariateNormal_logValue(const_cast<cmath_PDFMultivariateNormal *>(d), &p, &v));
                                 EXPECT_EQ(referenceLogValue(*d, &p), v);
                             }
                             return s;
                         }});

    // Category model.
    addLifecycleCases<cmath_categoryModelBayesian>(
        cases, "cmath_categoryModelBayesian",
        {cmath_categoryModelBayesian_construct, cmath_categoryModelBayesian_constructCopy,
         cmath_categoryModelBayesian_assign, cmath_categoryModelBayesian_destruct});
    // A failed assign from a model of three sets leaves the sets copied and the
    // densities old: the model must still score, refuse to adapt, and be copied.
    cases.push_back(Case{"cmath_categoryModelBayesian_assign", "3 sets over 2, then used", [](const FaultPoint &f) {
                             Block<cmath_categoryModelBayesian> model(1);
                             cmath_categoryModelBayesian source;
                             EXPECT_EQ(0, cmath_categoryModelBayesian_construct(&source));
                             // Three sets of one feature each, against the sample model's sets {0,
                             // 1} and {2}. The two models thus differ in the number of sets, in
                             // their sizes and in the number of densities, so a half-done assign
                             // leaves parts that do not fit together.
                             setSets(&source, {{0}, {1}, {2}});
                             adapt(&source, {1, 2, 3});
                             adapt(&source, {2, 0, 1});
                             const int32_t s = armed(f, [&] { return cmath_categoryModelBayesian_assign(model.data(), &source); });
                             if (s < 0) {
                                 Pattern p({1.5, 1.0, 2.0});
                                 double score = 0.0;
                                 // The results of these two calls are ignored, as the failed
                                 // assign may have stopped before or after the sets were replaced
                                 // and the answers differ with that. They are made to exercise the
                                 // mixed model, and blocks they lost would show in the walk.
                                 cmath_categoryModelBayesian_matchScore(model.data(), &p, &score);
                                 cmath_categoryModelBayesian_adapt(model.data(), &p);
                                 EXPECT_LE(0, cmath_categoryModelBayesian_assign(model.data(), &source));
                             }
                             EXPECT_TRUE(same(model.items[0], source));
                             EXPECT_EQ(0, cmath_categoryModelBayesian_destruct(&source));
                             return s;
                         }});
    cases.push_back(Case{"cmath_categoryModelBayesian_getDependentFeatureSets", "2 sets into 1", [](const FaultPoint &f) {
                             Block<cmath_categoryModelBayesian> model(1);
                             // The set {5} does not occur in the model, so an output left alone
                             // can be told from one that was written, in part or in full.
                             Sets out({{5}});
                             const int32_t s = armed(f, [&] { return cmath_categoryModelBayesian_getDependentFeatureSets(model.data(), &out.v); });
                             // The container's assign may have taken effect when only
                             // the release of the replaced storage failed.
                             if (!releaseMode || s >= 0) {
                                 EXPECT_EQ((s < 0 ? testing_support::FeatureSets{{5}} : testing_support::FeatureSets{{0, 1}, {2}}),
                                           Sets::read(out.v));
                             }
                             return s;
                         }});
    cases.push_back(Case{"cmath_categoryModelBayesian_setDependentFeatureSets", "3 sets over 2", [](const FaultPoint &f) {
                             Block<cmath_categoryModelBayesian> model(1);
                             Sets in({{0}, {1}, {2, 0}});
                             const int32_t s = armed(f, [&] { return cmath_categoryModelBayesian_setDependentFeatureSets(model.data(), &in.v); });
                             if (!releaseMode || s >= 0) {
                                 // A failure must leave the sample model's sets {0, 1} and {2}; a
                                 // success replaces them with the three given ones. The last of
                                 // these, {2, 0}, is not sorted, so the order inside a set has to
                                 // survive as well.
                                 EXPECT_EQ((s < 0 ? testing_support::FeatureSets{{0, 1}, {2}} : testing_support::FeatureSets{{0}, {1}, {2, 0}}),
                                           Sets::read(model.items[0].dependentFeatureSets));
                             }
                             return s;
                         }});
    cases.push_back(Case{"cmath_categoryModelBayesian_matchScore", "2 sets, pattern with uncertainties", [](const FaultPoint &f) {
                             Block<cmath_categoryModelBayesian> model(1), before(1);
                             Pattern p({1.5, 2.5, 3.0}, {0.1, 0.2, 0.3});
                             double expected = 0.0, out = -77.0;
                             // The expected score comes from a twin model, so that the model under
                             // test still has its caches empty when the fault point is armed.
                             // Scoring it beforehand would take those steps out of the walk.
                             EXPECT_EQ(0, cmath_categoryModelBayesian_matchScore(before.data(), &p, &expected));
                             const int32_t s = armed(f, [&] { return cmath_categoryModelBayesian_matchScore(model.data(), &p, &out); });
                             EXPECT_EQ(s < 0 ? -77.0 : expected, out);
                             // The sample model has two sets and therefore two densities. Scoring
                             // may fill their caches but must not alter their statistics, whether
                             // it succeeds or not.
                             for (size_t i = 0; i < 2; ++i)
                                 EXPECT_TRUE(sameStatistics(*elementsOf<cmath_PDFMultivariateNormal>(model.items[0].densities)[i],
                                                            *elementsOf<cmath_PDFMultivariateNormal>(before.items[0].densities)[i]));
                             return s;
                         }});
    cases.push_back(Case{"cmath_categoryModelBayesian_matchScore", "2 sets, plain pattern (full way)", [](const FaultPoint &f) {
                             Block<cmath_categoryModelBayesian> model(1), before(1);
                             Pattern p({1.5, 2.5, 3.0});
                             double expected = 0.0, out = -77.0;
                             EXPECT_EQ(0, cmath_categoryModelBayesian_matchScore(before.data(), &p, &expected));
                             const int32_t s = armed(f, [&] { return cmath_categoryModelBayesian_matchScore(model.data(), &p, &out); });
                             EXPECT_EQ(s < 0 ? -77.0 : expected, out);
                             double again = 0.0; // a cache filled by the failed call must be right
                             // If the failure came at the second density, the first may already
                             // have cached its inverse. This call uses that cache, so its score is
                             // right only if the cache was marked valid after it was complete.
                             EXPECT_EQ(0, cmath_categoryModelBayesian_matchScore(model.data(), &p, &again));
                             EXPECT_EQ(expected, again);
                             return s;
                         }});
    cases.push_back(Case{"cmath_categoryModelBayesian_classify", "3 models", [](const FaultPoint &f) {
                             ModelList models(3);
                             Pattern p({1.5, 2.5, 3.0});
                             testing_support::Result result;
                             const int32_t s = armed(f, [&] { return cmath_categoryModelBayesian_classify(&models.v, &p, &result.r); });
                             if (s >= 0) {
                                 EXPECT_EQ(3u, result.entries().size());
                             }
                             return s;
                         }});
    for (bool adapted : {false, true}) {
        // The last value of the entry sets callsNoService to adapted. A model that was adapted
        // before learns in place, so its walk must find no failure point, while the new model
        // still has to build its densities and must find at least one.
        cases.push_back(Case{"cmath_categoryModelBayesian_adapt",
                             adapted ? "adapted model, 2 sets, sample with uncertainties" : "new model, 2 sets, sample with uncertainties",
                             [adapted](const FaultPoint &f) {
                                 cmath_categoryModelBayesian model, before;
                                 if (adapted) {
                                     Elem<cmath_categoryModelBayesian>::make(&model, 1);
                                 } else {
                                     // A new model has its sets but no densities yet. That is why
                                     // expectAdaptPrefix accepts an empty list for the earlier
                                     // state and counts it as 0 samples.
                                     EXPECT_EQ(0, cmath_categoryModelBayesian_construct(&model));
                                     setSets(&model, {{0, 1}, {2}});
                                 }
                                 EXPECT_EQ(0, cmath_categoryModelBayesian_constructCopy(&before, &model));
                                 Pattern sample({2.0, 3.0, 1.0}, {0.5, 0.5, 0.5});
                                 const int32_t s = armed(f, [&] { return cmath_categoryModelBayesian_adapt(&model, &sample); });
                                 if (s < 0)
                                     expectAdaptPrefix(model, before);
                                 else {
                                     // The sample model's densities have seen three samples, so
                                     // the adapted one ends at 4 and the new one at 1. The second
                                     // density is the one to look at: adaptation goes through them
                                     // in order, so it is reached last.
                                     EXPECT_EQ(adapted ? 4 : 1, elementsOf<cmath_PDFMultivariateNormal>(model.densities)[1]->sampleCount);
                                 }
                                 // Made on both paths and without faults. After a partial failure
                                 // the densities may have unequal counts, and the model has to
                                 // take a further sample all the same.
                                 EXPECT_LE(0, cmath_categoryModelBayesian_adapt(&model, &sample)) << "the model cannot adapt again";
                                 EXPECT_EQ(0, cmath_categoryModelBayesian_destruct(&model));
                                 EXPECT_EQ(0, cmath_categoryModelBayesian_destruct(&before));
                                 return s;
                             },
                             false, adapted});
    }

    // Container families.
    addValueCases<cmath_featurePattern>(cases, kPatternOps);
    // The element type and the operation table must name the same family. The compiler cannot
    // check this: the four tables have one type and take elements through untyped pointers, so a
    // mix-up would build samples of the wrong size.
    addValueCases<cmath_PDFMultivariateNormal>(cases, kDensityOps);
    addValueCases<cmath_categoryModelBayesian>(cases, kModelOps);
    addValueCases<cmath_categoryResult>(cases, kResultOps);
    addShareableCases<cmath_featurePattern>(cases, kPatternShareable);
    addShareableCases<cmath_PDFMultivariateNormal>(cases, kDensityShareable);
    addShareableCases<cmath_categoryModelBayesian>(cases, kModelShareable);
    addShareableCases<cmath_categoryResult>(cases, kResultShareable);
    for (CaseAdder add : adders())
        add(cases);
    return cases;
}

const std::vector<Case> &table()
{
    // Built once, on the first call, and never changed afterwards, so references to its cases stay
    // good for the whole run. That first call has to come after static initialisation, or the
    // adders of files initialised later would be missed.
    static const std::vector<Case> cases = buildTable();
    return cases;
}

// Exports that call no sibling service, so no fault can reach them: the type
// names, the placeholders and the version.
const std::set<std::string> &callNothing()
{
    // Also built on first use, after the other files have registered their quiet exports. The
    // names given here only satisfy the table test; nothing walks them.
    static const std::set<std::string> names = [] {
        // Constants of the library: the version, the names and meanings of
        // statuses, the texts of format reasons.
        std::set<std::string> out = {"mthb_version", "mthb_statusName", "mthb_statusMeaning",
                                     "cmath_format_reasonText"};
        for (const char *t : {"cmath_PDFMultivariateNormal", "cmath_categoryModelBayesian", "cmath_categoryResult",
                              "cmath_featurePattern"}) {
            // For the feature pattern the two lines give
            // "cstd_vector_cmath_featurePatternShareable_getTypename" and
            // "cstd_vector_cmath_featurePattern__unused__".
            out.insert(std::string("cstd_vector_") + t + "Shareable_getTypename");
            out.insert(std::string("cstd_vector_") + t + "__unused__");
        }
        out.insert(quietExports().begin(), quietExports().end());
        return out;
    }();
    return names;
}

// The names that the built library exports, from its dynamic symbol table.
std::set<std::string> exportedNames()
{
    std::set<std::string> names;
    // The -D option reads the dynamic symbols, those that a program linking the library can see,
    // and --defined-only leaves out the ones it imports itself. The quotes keep a path with spaces
    // in one piece.
    const std::string command = std::string("nm -D --defined-only '") + MTHB_LIBRARY_FILE + "'";
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot run " << command;
        // The empty set makes the table test stop at its check for an empty list, instead of
        // reporting each listed name as not exported.
        return names;
    }
    char line[1024];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        // The widths in the format below are one less than these sizes, 63, 7 and 899, which
        // leaves room for the terminating zero that sscanf writes.
        char address[64], type[8], name[900];
        // A defined symbol is printed as address, type letter and name. A line that does not give
        // all three is skipped.
        if (std::sscanf(line, "%63s %7s %899s", address, type, name) == 3)
            names.insert(name);
    }
    // The exit status arrives only here, after the output has been read to its end. A command that
    // could not be found or could not read the library shows up as a non-zero status, even though
    // popen itself succeeded.
    EXPECT_EQ(0, pclose(pipe)) << command;
    return names;
}

// Totals over the walks of this process, printed at its end.
struct Totals {
    // A set, because many operations have several fixtures under the same name; the number of
    // fixtures is counted separately.
    std::set<std::string> operations;
    int64_t fixtures = 0, walks = 0, points = 0;
    std::map<int32_t, int64_t> pointsByMode;
    // Counted apart from points, which holds injected failures only.
    int64_t positivePoints = 0;
};
Totals totals;

class Report : public ::testing::Environment {
public:
    void TearDown() override
    {
        // Happens when a filter leaves out the sweep, for instance to run the table test alone. A
        // line of zeros would say nothing then.
        if (totals.walks == 0)
            return;
        // The counts are 64-bit types whose underlying type differs between platforms, so they are
        // cast to long long to match the format.
        std::printf("sweep: %zu operations, %lld fixtures, %lld walks, %lld failure points walked "
                    "(transient %lld, persistent %lld, transient with failing releases %lld); "
                    "%lld points walked with a positive status\n",
                    totals.operations.size(), static_cast<long long>(totals.fixtures),
                    static_cast<long long>(totals.walks), static_cast<long long>(totals.points),
                    static_cast<long long>(totals.pointsByMode[CSYS_FAULT_TRANSIENT]),
                    static_cast<long long>(totals.pointsByMode[CSYS_FAULT_PERSISTENT]),
                    static_cast<long long>(totals.pointsByMode[CSYS_FAULT_TRANSIENT | CSYS_FAULT_RELEASES]),
                    static_cast<long long>(totals.positivePoints));
    }
};
// The framework takes ownership of the environment and deletes it, so there is no matching delete
// here. The variable exists to have the registration run before main.
const auto *const kReport = ::testing::AddGlobalTestEnvironment(new Report);

} // namespace

TEST(SweepTable, NamesEveryExportOfTheLibrary)
{
    // A copy, to which the names of the cases are added. An operation with several fixtures enters
    // the set once.
    std::set<std::string> listed = callNothing();
    for (const Case &c : table())
        listed.insert(c.name);
    const std::set<std::string> exported = exportedNames();
    // Fatal, since a failed nm run would otherwise make the second loop report the complete list
    // as missing from the library.
    ASSERT_FALSE(exported.empty());
    for (const std::string &name : exported)
        EXPECT_TRUE(listed.count(name)) << "exported but not in the sweep: " << name;
    // The reverse direction catches a misspelt name and an export that was removed or renamed
    // while its case stayed behind.
    for (const std::string &name : listed)
        EXPECT_TRUE(exported.count(name)) << "in the sweep but not exported: " << name;
}

// The parameter is an index into the table rather than a Case, so the framework copies and prints
// a plain number.
class Sweep : public ::testing::TestWithParam<size_t> {};

TEST_P(Sweep, FailurePaths)
{
    const Case &c = table()[GetParam()];
    SCOPED_TRACE(c.name + " (" + c.fixture + ")");
    // Every operation is walked with failing releases as well: a release that
    // fails at an operation's exit must still leave nothing built, write no
    // output and lose no block (transient only: with every release failing,
    // no clean-up can succeed).
    const std::vector<int32_t> modes = {CSYS_FAULT_TRANSIENT, CSYS_FAULT_PERSISTENT,
                                        CSYS_FAULT_TRANSIENT | CSYS_FAULT_RELEASES};
    int64_t walked = 0;
    for (int32_t mode : modes) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        // Set before the walk, because the bodies read it while they run. It goes back to false
        // right after, so neither the next mode nor the pass with positive statuses inherits it.
        releaseMode = (mode & CSYS_FAULT_RELEASES) != 0;
        testing_support::WalkOptions options;
        options.mode = mode;
        options.limit = 20000;
        const int64_t points = testing_support::walkFaults(c.body, options);
        releaseMode = false;
        walked += points;
        totals.pointsByMode[mode] += points;
        ++totals.walks;
        // After a failed check the remaining modes are skipped, and so is the loop over positive
        // statuses below, whose condition tests the same thing. The first broken point is then not
        // buried under its consequences.
        if (HasFailure())
            break;
    }
    // A sibling service may also succeed with a positive status. Wherever it
    // comes, the operation still succeeds, does all its work (the fixture's
    // checks of success run) and leaks nothing.
    for (int64_t n = 1; !HasFailure() && n < 20000; ++n) {
        SCOPED_TRACE("positive status at point " + std::to_string(n));
        // Taken anew for each point, so a leak is charged to the point that caused it and not to
        // those that follow.
        const int64_t before = testing_support::liveBlocks();
        FaultPoint point(n, kPositiveStatus, CSYS_FAULT_TRANSIENT);
        const int32_t status = c.body(point);
        const int64_t delivered = point.delivered();
        point.disarm();
        EXPECT_EQ(before, testing_support::liveBlocks()) << "blocks leaked";
        EXPECT_LE(0, status) << "a positive status of a service made the operation fail";
        // Nothing was delivered, so the operation made fewer than n service calls and this was a
        // clean run. With three calls, points 1 to 3 each deliver the status, point 4 delivers
        // none, and the total grows by 3. The checks above have covered the clean run too.
        if (delivered == 0)
            break;
        ++totals.positivePoints;
    }
    // Every operation in the table reaches a sibling service on this fixture,
    // but for the fixtures marked as calling none.
    if (c.callsNoService)
        EXPECT_EQ(0, walked) << "a failure point reached where no service is called";
    else
        EXPECT_GT(walked, 0) << "no failure point reached";
    totals.operations.insert(c.name);
    ++totals.fixtures;
    // The total of the three modes for this fixture. A point reached both as transient and as
    // persistent counts in each of them.
    totals.points += walked;
    RecordProperty("failurePoints", static_cast<int>(walked));
}

// Several cases share the name of their function, and test names must be unique, so the index is
// appended; the very first case becomes "cmath_featurePattern_construct_0". The fixture is left
// out of the name and appears in the trace of a failed check instead.
static std::string caseName(const ::testing::TestParamInfo<size_t> &info)
{
    const sweep::Case &c = sweep::table()[info.param];
    std::string name = c.name + "_" + std::to_string(info.param);
    // The framework allows only letters, digits and underscores in a test name. The cast matters
    // because isalnum is undefined for a negative char.
    for (char &ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return name;
}

// The framework evaluates the range when it is initialised in main, not while globals are being
// set up. By then the case files have registered their adders, so the size of the table includes
// their cases.
INSTANTIATE_TEST_SUITE_P(AllOperations, Sweep, ::testing::Range<size_t>(0, sweep::table().size()), caseName);

} // namespace sweep
