// The estimator's insides, shared by its files: the records it owns, how they
// are made, copied and released, and how a call commits what it built.
//
// Every change is built aside and committed by storing a pointer, which calls
// no service and cannot fail. What a commit replaces is retired: kept until the
// start of the estimator's next changing call (or its deletion), which
// releases it. A release can fail under fault injection; were it made right
// after the commit, the call would report a failure with the estimator
// already changed. Retired records are not part of what the estimator holds:
// no query sees them.
#pragma once

#include <mthb/estimator.h>

#include "frame/frame.hpp"

#include <cstddef>
#include <cstdint>

namespace mthb::est {

// ---- Records: one block of the memory service each ---------------------------

// The kinds of container a record holds.
enum class Member : uint8_t {
    doubles, // cstd_vectord
    ints,    // cstd_vector32s
    sets,    // cstd_vector_vector32
    bytes,   // cstd_vector of element size 1
    int64s,  // cstd_vector of element size 8 (int64_t)
    models,  // cstd_vector_cmath_categoryModelBayesian
};

struct MemberAt {
    std::size_t offset;
    Member kind;
};

// A record type: its size and its containers. Every record starts with the
// bit mask of the containers constructed (bit i: member i), so that a release
// that failed part way is finished by a second one.
struct Layout {
    std::size_t size;
    const MemberAt *members;
    int32_t count;
};

// The options that vary in size. groupSizes[g] indices of group g follow each
// other in groupIndices; givenLabels[i] has the class prior givenPriors[i].
struct OptionLists {
    uint32_t live;
    cstd_vector32s groupIndices;
    cstd_vector32s groupSizes;
    cstd_vector32s givenLabels;
    cstd_vectord givenPriors;
};

// What finalize derives from the statistics: everything prediction reads.
struct Ready {
    uint32_t live;
    cstd_vector models;        // one prepared model per class, identifier the label
    cstd_vector_vector32 sets; // the scoring sets: the statistics' sets without the features left out
    cstd_vector32s leftOut;    // features left out as constant over the rows, ascending
    cstd_vectord priors;       // class priors, in class order
    cstd_vectord logPriors;    // their natural logarithms
    int32_t priorStrength;     // the options the models were made with
    int32_t classPriorKind;
};

// What was learnt: per class (ascending label) its label, name, rows and the
// statistics of each set (a category model without prior, identifier the
// label; a density untrained where the set learnt no row).
struct Learnt {
    uint32_t live;
    int32_t width;           // values per row
    int32_t setKind;         // CMATH_FEATURE_SETS_* the sets were made by
    cstd_vector_vector32 sets;
    cstd_vector32s labels;
    cstd_vector rows;        // int64_t per class: rows learnt, pseudo-samples excluded
    cstd_vector names;       // zero-terminated UTF-8 names back to back, in class order
    cstd_vector nameStarts;  // int64_t per class: where its name starts in names
    cstd_vector statistics;  // cmath_categoryModelBayesian per class
    Ready *ready;            // null in the statistics state
};

extern const Layout kOptionListsLayout;
extern const Layout kReadyLayout;
extern const Layout kLearntLayout;

// Obtains a block and constructs every container (all or nothing); the other
// fields are zero. *record receives it on success.
int32_t createRecord(const Layout &layout, void **record);
// Destructs the containers still constructed and releases the block; after a
// failure, a second call finishes the work. A null record is a success.
int32_t releaseRecord(const Layout &layout, void *record);
// Copies every container of from into to (constructed records of one layout).
int32_t copyRecord(const Layout &layout, void *to, const void *from);

template <class R>
const Layout &layoutOf();
template <>
inline const Layout &layoutOf<OptionLists>() { return kOptionListsLayout; }
template <>
inline const Layout &layoutOf<Ready>() { return kReadyLayout; }
template <>
inline const Layout &layoutOf<Learnt>() { return kLearntLayout; }

template <class R>
int32_t create(R **record)
{
    void *block = nullptr;
    const int32_t s = createRecord(layoutOf<R>(), &block);
    if (s >= 0)
        *record = static_cast<R *>(block);
    return s;
}

// Releases learnt with its ready record.
int32_t releaseLearnt(Learnt *learnt);
int32_t releaseReady(Ready *ready);
int32_t releaseOptionLists(OptionLists *lists);

// The release of a record of type R for the frame and the retired list.
template <class R>
int32_t release(R *record);
template <>
inline int32_t release<OptionLists>(OptionLists *r) { return releaseOptionLists(r); }
template <>
inline int32_t release<Ready>(Ready *r) { return releaseReady(r); }
template <>
inline int32_t release<Learnt>(Learnt *r) { return releaseLearnt(r); }

// A copy of source in a new record; a Learnt is copied with its ready record
// when withReady, else without (the statistics state).
int32_t copyOptionLists(const OptionLists *source, OptionLists **copy);
int32_t copyLearnt(const Learnt *source, bool withReady, Learnt **copy);

// ---- Reading the records ------------------------------------------------------

inline int32_t classCount(const Learnt &l) { return static_cast<int32_t>(cstd_vector32s_sizeOf(&l.labels)); }
inline const int32_t *labelsOf(const Learnt &l) { return cstd_vector32s_entriesOf(&l.labels); }
inline int64_t *rowsOf(const Learnt &l) { return static_cast<int64_t *>(cstd_vector__elementsOf(&l.rows)); }
inline const char *nameOf(const Learnt &l, int32_t k)
{
    const auto *starts = static_cast<const int64_t *>(cstd_vector__elementsOf(&l.nameStarts));
    return static_cast<const char *>(cstd_vector__elementsOf(&l.names)) + starts[k];
}
inline cmath_categoryModelBayesian *statisticsOf(const Learnt &l)
{
    return static_cast<cmath_categoryModelBayesian *>(cstd_vector__elementsOf(&l.statistics));
}
inline cmath_categoryModelBayesian *modelsOf(const Ready &r)
{
    return static_cast<cmath_categoryModelBayesian *>(cstd_vector__elementsOf(&r.models));
}
inline cmath_PDFMultivariateNormal *densitiesOf(const cmath_categoryModelBayesian &m)
{
    return static_cast<cmath_PDFMultivariateNormal *>(cstd_vector__elementsOf(&m.densities));
}
inline int32_t setCount(const cstd_vector_vector32 &sets) { return static_cast<int32_t>(cstd_vector_vector32_sizeOf(&sets)); }
inline const cstd_vector32 &setAt(const cstd_vector_vector32 &sets, int32_t s)
{
    return cstd_vector_vector32_setsOf(&sets)[s];
}
// Whether two lists of sets hold the same indices in the same order.
bool sameSets(const cstd_vector_vector32 &a, const cstd_vector_vector32 &b);

// The class of label among ascending labels, or -1.
int32_t findClass(const int32_t *labels, int32_t count, int32_t label);

// What the statistics and the scoring models of classes classes over sets
// take, the measure of the memory limit: per class and set of s features the
// records of two densities (the statistics and the scoring model) and three
// s x s matrices of doubles (the statistics' covariance, the model's
// covariance and its cached inverse), 24 s^2 bytes. A set may hold at most
// kMaxSetFeatures features, whose covariance has INT32_MAX entries, the most
// a matrix holds.
inline constexpr int32_t kMaxSetFeatures = 46340;
double modelBytes(const cstd_vector_vector32 &sets, int64_t classes);

} // namespace mthb::est

// The estimator behind the opaque handle of estimator.h.
struct cmath_estimator {
    int32_t featureSetKind;
    int32_t priorStrength;
    int32_t classPriorKind;
    int32_t missingPolicy;
    int64_t memoryLimit;
    mthb::est::OptionLists *lists; // null: no groups and no given class priors
    mthb::est::Learnt *learnt;     // null: empty

    // What commits replaced, released by the next changing call.
    struct Retired {
        void *record;
        int32_t (*release)(void *record);
    };
    static constexpr int32_t kRetiredCapacity = 4;
    Retired retired[kRetiredCapacity];
    int32_t retiredCount;
};

namespace mthb::est {

// Releases what earlier commits retired; the first step of every call that
// commits. A failure leaves the estimator as it was (what is left stays
// retired, for the next call).
int32_t drainRetired(cmath_estimator *e);

// Keeps a replaced record until the next drain. Calls nothing; the caller has
// drained first, so there is room.
template <class R>
void retire(cmath_estimator *e, R *record)
{
    if (record == nullptr)
        return;
    e->retired[e->retiredCount++] = cmath_estimator::Retired{record, &releaseThunk<release<R>, R>};
}

inline bool nanIsMissing(const cmath_estimator &e) { return e.missingPolicy == CMATH_MISSING_MARGINALISE; }

} // namespace mthb::est
