/*
 * records.hpp - the C++17 owners of the records of mthb.h: failures thrown as
 * mthb::Error, RAII owners of the four records (Pattern, Density,
 * CategoryModel, ClassifierResult) and of value vectors (Vector<T>), and the
 * free functions that adapt, score and classify with them. Header-only: every
 * function is inline and calls only the exported functions of mthb.h,
 * estimator.h and the sibling headers they include, so it adds no symbol to
 * any library. mthb/mthb.hpp includes it with mthb/classifier.hpp.
 *
 * Lifecycle of every owner:
 *  - construction builds an empty record (construct); copying uses
 *    constructCopy, copy assignment uses assign (on failure the target stays a
 *    valid record whose contents are as the C function's documentation says);
 *  - moving cannot fail and is noexcept: it calls no service of the library
 *    or of its siblings (so no fault injection reaches it) and allocates
 *    nothing. The new owner starts from an empty record of its type (the
 *    bytes of one constructed once per type, which owns no storage, checked
 *    when it is made) and exchanges contents with the source, which is left
 *    holding that empty record, usable as a freshly constructed one.
 *    Contents are exchanged member by member: typed vectors and vectors of
 *    feature sets by their fields, which point to nothing inside the record
 *    (cstd.h: they "may be moved by memcpy", "relocate by memcpy"); generic
 *    vectors by their fields too (a heap block's address, counts and tables,
 *    as cstd_vector__swap exchanges them); matrices by cmath_nmmatrix_swap,
 *    which cannot fail and is no fault-injection point;
 *  - destruction calls destruct and cannot report a failure (a release fails
 *    only under release fault injection).
 * The owners add no state: get() gives the C record for any C call.
 */
#ifndef MTHB_RECORDS_HPP
#define MTHB_RECORDS_HPP

#include <mthb/estimator.h>
#include <mthb/mthb.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

static_assert(__cplusplus >= 201703L, "mthb's C++ headers need C++17");

namespace mthb {

/** The name of a status of mthb or of its sibling modules, as
 *  mthb_statusName gives it ("STATUS_DEGENERATE", "STATUS_OK", "unknown
 *  status 0x80001234"); the text of an unknown code is valid until the
 *  calling thread asks again. */
inline const char *statusName(int32_t status) noexcept { return mthb_statusName(status); }

/**
 * A failed call. what() reads "<operation> failed: <name> (<status>)", then
 * ": <detail>" where there is one: the estimator's sentence (with the file,
 * for file operations, and what would help, in this layer's option names),
 * or what the caller can tell more. Copies share their details and cannot
 * fail, as an exception's must not.
 */
class Error : public std::runtime_error {
public:
    Error(int32_t status, const std::string &operation) : Error(status, operation, std::string()) {}
    Error(int32_t status, const std::string &operation, const std::string &detail)
        : Error(status, operation, detail, std::string(), nullptr)
    {
    }
    /** A failure the estimator described; path names the file of a file
     *  operation, else is empty. */
    Error(const cmath_estimatorFailure &failure, const std::string &operation, const std::string &path = {})
        : Error(failure.status, operation, describe(failure, path), path, &failure)
    {
    }
    /** A failure of a file operation on path (the status of the system
     *  module's file services: CSYS_STATUS_SYSTEM(errno),
     *  CSYS_STATUS_SAME_FILE, CSYS_STATUS_FILE_TOO_LARGE, ...). */
    static Error ofFile(int32_t status, const std::string &operation, const std::string &path,
                        const std::string &what = {})
    {
        std::string detail = path + ": ";
        if (!what.empty())
            detail += what + ": ";
        const int error = csys_statusSystemError(status);
        detail += error != 0 ? std::strerror(error) : mthb_statusMeaning(status);
        return Error(status, operation, detail, path, nullptr);
    }

    /** The negative status the call returned. */
    int32_t status() const noexcept { return details_->failure.status; }
    /** Its name, as mthb_statusName gives it. */
    const char *name() const noexcept { return details_->name.c_str(); }
    /** What it means, in one line (mthb_statusMeaning). */
    const char *meaning() const noexcept { return mthb_statusMeaning(status()); }
    /** What went wrong as data, as the estimator described it (the class,
     *  row, feature or pair of features, the cause, what helps); for a
     *  failure the estimator did not describe, cause CMATH_CAUSE_NONE, the
     *  status, and -1 or 0 in the other fields. */
    const cmath_estimatorFailure &failure() const noexcept { return details_->failure; }
    /** The file of a failed file operation, else empty. */
    const std::string &path() const noexcept { return details_->path; }
    /** The errno of a failure of the operating system
     *  (CSYS_STATUS_SYSTEM(errno)), else 0. */
    int systemError() const noexcept { return csys_statusSystemError(status()); }

private:
    struct Details {
        std::string name, path;
        cmath_estimatorFailure failure;
    };

    Error(int32_t status, const std::string &operation, const std::string &detail, const std::string &path,
          const cmath_estimatorFailure *failure)
        : std::runtime_error(operation + " failed: " + mthb_statusName(status) + " (" + std::to_string(status) +
                             ")" + (detail.empty() ? std::string() : ": " + detail)),
          details_(std::make_shared<Details>())
    {
        details_->name = mthb_statusName(status);
        details_->path = path;
        if (failure != nullptr) {
            details_->failure = *failure;
        } else {
            cmath_estimatorFailure &f = details_->failure;
            std::memset(&f, 0, sizeof f);
            f.status = status;
            f.cause = CMATH_CAUSE_NONE;
            f.classIndex = f.label = f.set = f.feature = f.otherFeature = -1;
            f.row = f.expected = f.found = f.offset = -1;
        }
    }

    // The estimator's sentence, after the file it concerns, then what helps
    // in the option names of mthb::Classifier.
    static std::string describe(const cmath_estimatorFailure &failure, const std::string &path)
    {
        std::string text = path.empty() ? std::string() : path + ": ";
        text += failure.text;
        static const struct {
            int32_t bit;
            const char *help;
        } kHelp[] = {
            {CMATH_ADVICE_PRIOR, "a prior of pseudo-samples, or a stronger one (Options::priorStrength)"},
            {CMATH_ADVICE_LEAVE_OUT, "leaving the feature named out of the feature sets (Options::groups)"},
            {CMATH_ADVICE_NAIVE, "one set per feature (Sets::naive)"},
            {CMATH_ADVICE_SMALLER_SETS, "smaller feature sets (Sets::groups)"},
            {CMATH_ADVICE_MORE_ROWS, "more rows of the class"},
            {CMATH_ADVICE_RESCALE, "expressing the feature in other units"},
        };
        const char *separator = "; what helps: ";
        for (const auto &h : kHelp)
            if ((failure.advice & h.bit) != 0) {
                text += separator;
                text += h.help;
                separator = ", or ";
            }
        return text;
    }

    std::shared_ptr<Details> details_;
};

/** Throws Error when status is negative; returns it otherwise. */
inline int32_t check(int32_t status, const char *operation)
{
    if (status < 0)
        throw Error(status, operation);
    return status;
}

namespace detail {

// The value vector family of each record type (cstd_vector_<T>_<operation>).
template <class T> struct VectorFamily;

#define MTHB_HPP_VECTOR_FAMILY(T)                                                                  \
    template <> struct VectorFamily<T> {                                                           \
        static const char *name() { return "cstd_vector_" #T; }                                    \
        static int32_t construct(cstd_vector *v, intptr_t n) { return cstd_vector_##T##_construct(v, n); } \
        static int32_t makeEmpty(cstd_vector *v) { return construct(v, 0); }                     \
        static int32_t constructCopy(cstd_vector *v, const cstd_vector *s)                         \
        {                                                                                          \
            return cstd_vector_##T##_constructCopy(v, s);                                          \
        }                                                                                          \
        static int32_t assign(cstd_vector *v, const cstd_vector *s) { return cstd_vector_##T##_assign(v, s); } \
        static int32_t destruct(cstd_vector *v) { return cstd_vector_##T##_destruct(v); }          \
        static int32_t resize(cstd_vector *v, intptr_t n) { return cstd_vector_##T##_resize(v, n); } \
        static int32_t reserve(cstd_vector *v, intptr_t n) { return cstd_vector_##T##_reserve(v, n); } \
        static int32_t size(const cstd_vector *v, intptr_t *n) { return cstd_vector_##T##_getSizeIntPtr(v, n); } \
        static int32_t begin(cstd_vector *v, void **b) { return cstd_vector_##T##_getBegin(v, b); } \
        static int32_t beginConst(const cstd_vector *v, const void **b)                            \
        {                                                                                          \
            return cstd_vector_##T##_getBeginConst(v, b);                                          \
        }                                                                                          \
        static int32_t pushBack(cstd_vector *v, const void *e) { return cstd_vector_##T##_pushBack(v, e); } \
        static int32_t popBack(cstd_vector *v) { return cstd_vector_##T##_popBack(v); }            \
        static int32_t erase(cstd_vector *v, intptr_t at, intptr_t n)                              \
        {                                                                                          \
            return cstd_vector_##T##_erase(v, at, n);                                              \
        }                                                                                          \
        static int32_t clear(cstd_vector *v) { return cstd_vector_##T##_clear(v); }                \
    };

MTHB_HPP_VECTOR_FAMILY(cmath_featurePattern)
MTHB_HPP_VECTOR_FAMILY(cmath_categoryResult)
MTHB_HPP_VECTOR_FAMILY(cmath_PDFMultivariateNormal)
MTHB_HPP_VECTOR_FAMILY(cmath_categoryModelBayesian)
#undef MTHB_HPP_VECTOR_FAMILY

// A generic vector's record holds the address of its heap block, its counts
// and its tables, nothing that points into the record: exchanging the
// records exchanges the vectors, as cstd_vector__swap does, without a call.
inline void exchangeVectors(cstd_vector &a, cstd_vector &b) noexcept { std::swap(a, b); }

// The lifecycle of each record type, and the exchange of two records'
// contents (noexcept: no service call, see the header's comment).
template <class R> struct RecordOps;

template <> struct RecordOps<cmath_featurePattern> {
    using R = cmath_featurePattern;
    static int32_t construct(R *r) { return cmath_featurePattern_construct(r); }
    static int32_t makeEmpty(R *r) { return construct(r); }
    static int32_t constructCopy(R *r, const R *s) { return cmath_featurePattern_constructCopy(r, s); }
    static int32_t assign(R *r, const R *s) { return cmath_featurePattern_assign(r, s); }
    static int32_t destruct(R *r) { return cmath_featurePattern_destruct(r); }
    static const char *name() { return "cmath_featurePattern"; }
    static void exchange(R &a, R &b) noexcept
    {
        std::swap(a.values, b.values);
        std::swap(a.uncertainties, b.uncertainties);
        std::swap(a.invalidFeatures, b.invalidFeatures);
    }
};

template <> struct RecordOps<cmath_classifierResult> {
    using R = cmath_classifierResult;
    static int32_t construct(R *r) { return cmath_classifierResult_construct(r); }
    static int32_t makeEmpty(R *r) { return construct(r); }
    static int32_t constructCopy(R *r, const R *s) { return cmath_classifierResult_constructCopy(r, s); }
    static int32_t assign(R *r, const R *s) { return cmath_classifierResult_assign(r, s); }
    static int32_t destruct(R *r) { return cmath_classifierResult_destruct(r); }
    static const char *name() { return "cmath_classifierResult"; }
    static void exchange(R &a, R &b) noexcept { exchangeVectors(a, b); }
};

template <> struct RecordOps<cmath_PDFMultivariateNormal> {
    using R = cmath_PDFMultivariateNormal;
    static int32_t construct(R *r) { return cmath_PDFMultivariateNormal_construct(r); }
    static int32_t makeEmpty(R *r) { return construct(r); }
    static int32_t constructCopy(R *r, const R *s) { return cmath_PDFMultivariateNormal_constructCopy(r, s); }
    static int32_t assign(R *r, const R *s) { return cmath_PDFMultivariateNormal_assign(r, s); }
    static int32_t destruct(R *r) { return cmath_PDFMultivariateNormal_destruct(r); }
    static const char *name() { return "cmath_PDFMultivariateNormal"; }
    // Matrices are exchanged by cmath_nmmatrix_swap only (its one failure is
    // a null argument).
    static void exchange(R &a, R &b) noexcept
    {
        cmath_nmmatrix_swap(&a.mean, &b.mean);
        cmath_nmmatrix_swap(&a.covariance, &b.covariance);
        cmath_nmmatrix_swap(&a.inverseCovariance, &b.inverseCovariance);
        std::swap(a.identifier, b.identifier);
        std::swap(a.sampleCount, b.sampleCount);
        std::swap(a.inverseValid, b.inverseValid);
        std::swap(a.logDeterminant, b.logDeterminant);
    }
};

template <> struct RecordOps<cmath_categoryModelBayesian> {
    using R = cmath_categoryModelBayesian;
    static int32_t construct(R *r) { return cmath_categoryModelBayesian_construct(r); }
    static int32_t makeEmpty(R *r) { return construct(r); }
    static int32_t constructCopy(R *r, const R *s) { return cmath_categoryModelBayesian_constructCopy(r, s); }
    static int32_t assign(R *r, const R *s) { return cmath_categoryModelBayesian_assign(r, s); }
    static int32_t destruct(R *r) { return cmath_categoryModelBayesian_destruct(r); }
    static const char *name() { return "cmath_categoryModelBayesian"; }
    static void exchange(R &a, R &b) noexcept
    {
        exchangeVectors(a.densities, b.densities);
        std::swap(a.dependentFeatureSets, b.dependentFeatureSets);
        std::swap(a.identifier, b.identifier);
    }
};

inline std::string operation(const char *type, const char *op) { return std::string(type) + "_" + op; }

template <class Ops> inline void checkOp(int32_t status, const char *op)
{
    if (status < 0)
        throw Error(status, operation(Ops::name(), op));
}

// An empty object of type T made once by Family::makeEmpty, which must own
// no block of the memory service: its bytes then make every moved-from owner
// of the family an empty object without a call. One per family.
template <class Family, class T> inline const T &emptyObject()
{
    static const T empty = [] {
        T made;
        int64_t before = 0, after = 0;
        csys_memory_statistics(nullptr, &before);
        const int32_t status = Family::makeEmpty(&made);
        if (status < 0)
            throw Error(status, operation(Family::name(), "construct"));
        csys_memory_statistics(nullptr, &after);
        if (after != before) {
            Family::destruct(&made);
            throw Error(CSTD_STATUS_BAD_ARGUMENT, operation(Family::name(), "construct"),
                        "an empty object owns storage, so moves could not be free");
        }
        return made;
    }();
    return empty;
}

template <class R> inline const R &emptyRecord() { return emptyObject<RecordOps<R>, R>(); }

// The owner of one record; the four public owners derive from it. Every
// constructor but the move makes sure the empty record exists, so the move
// (which needs it) finds it made.
template <class R> class Record {
    using Ops = RecordOps<R>;

public:
    using record_type = R;

    Record()
    {
        emptyRecord<R>();
        checkOp<Ops>(Ops::construct(&r_), "construct");
    }
    Record(const Record &other)
    {
        emptyRecord<R>();
        checkOp<Ops>(Ops::constructCopy(&r_, &other.r_), "constructCopy");
    }
    Record &operator=(const Record &other)
    {
        checkOp<Ops>(Ops::assign(&r_, &other.r_), "assign");
        return *this;
    }
    Record(Record &&other) noexcept : r_(emptyRecord<R>()) { Ops::exchange(r_, other.r_); }
    Record &operator=(Record &&other) noexcept
    {
        if (this != &other) {
            Record taken(std::move(other)); // other now holds an empty record
            Ops::exchange(r_, taken.r_);     // taken releases the old contents
        }
        return *this;
    }
    ~Record() { Ops::destruct(&r_); }

    /** The C record, for any function of mthb.h. */
    R *get() noexcept { return &r_; }
    const R *get() const noexcept { return &r_; }
    R &record() noexcept { return r_; }
    const R &record() const noexcept { return r_; }

protected:
    R r_;
};

inline std::vector<double> read(const cstd_vectord &v)
{
    int32_t n = 0;
    const double *b = nullptr;
    check(cstd_vectord_getSize(&v, &n), "cstd_vectord_getSize");
    check(cstd_vectord_getBeginConst(&v, &b), "cstd_vectord_getBeginConst");
    return std::vector<double>(b, b + n);
}

// A count of a C++ container as the 32-bit count of a C call.
inline int32_t count32(std::size_t n, const char *op, const char *what)
{
    if (n > static_cast<std::size_t>(INT32_MAX))
        throw Error(CSTD_STATUS_SIZE_OVERFLOW, op, std::to_string(n) + " " + what + ", more than INT32_MAX");
    return static_cast<int32_t>(n);
}

// A cstd_vector_vector32 owned for the length of one call.
class FeatureSets {
public:
    FeatureSets() { check(cstd_vector_vector32_construct(&v_, 0), "cstd_vector_vector32_construct"); }
    explicit FeatureSets(const std::vector<std::vector<int32_t>> &sets)
    {
        check(cstd_vector_vector32_construct(&v_, static_cast<intptr_t>(sets.size())),
              "cstd_vector_vector32_construct");
        try {
            for (std::size_t k = 0; k < sets.size(); ++k) {
                cstd_vector32 *set = nullptr;
                check(cstd_vector_vector32_getElement(&v_, static_cast<intptr_t>(k), &set),
                      "cstd_vector_vector32_getElement");
                // Indices are stored as 32-bit words and read back as signed positions.
                std::vector<uint32_t> words(sets[k].begin(), sets[k].end());
                check(cstd_vector32_assignElements(set, words.data(), static_cast<intptr_t>(words.size())),
                      "cstd_vector32_assignElements");
            }
        } catch (...) {
            cstd_vector_vector32_destruct(&v_);
            throw;
        }
    }
    FeatureSets(const FeatureSets &) = delete;
    FeatureSets &operator=(const FeatureSets &) = delete;
    ~FeatureSets() { cstd_vector_vector32_destruct(&v_); }
    cstd_vector_vector32 *get() noexcept { return &v_; }
    std::vector<std::vector<int32_t>> read() const
    {
        int32_t n = 0;
        const cstd_vector32 *sets = nullptr;
        check(cstd_vector_vector32_getSize(&v_, &n), "cstd_vector_vector32_getSize");
        check(cstd_vector_vector32_getBeginConst(&v_, &sets), "cstd_vector_vector32_getBeginConst");
        std::vector<std::vector<int32_t>> out;
        for (int32_t k = 0; k < n; ++k) {
            int32_t m = 0;
            const uint32_t *b = nullptr;
            check(cstd_vector32_getSize(&sets[k], &m), "cstd_vector32_getSize");
            check(cstd_vector32_getBeginConst(&sets[k], &b), "cstd_vector32_getBeginConst");
            std::vector<int32_t> set;
            for (int32_t j = 0; j < m; ++j)
                set.push_back(static_cast<int32_t>(b[j]));
            out.push_back(std::move(set));
        }
        return out;
    }

private:
    cstd_vector_vector32 v_;
};

} // namespace detail

/**
 * A value vector of records of type T (cmath_featurePattern,
 * cmath_categoryResult, cmath_PDFMultivariateNormal or
 * cmath_categoryModelBayesian), over the cstd_vector_<T>_* family. Elements are
 * the C records themselves, constructed by the vector; pointers and references
 * to them stay valid until the storage grows. Moves are noexcept, as the
 * records' (see the top of this header).
 */
template <class T> class Vector {
    using F = detail::VectorFamily<T>;

    void fail(int32_t status, const char *op) const
    {
        if (status < 0)
            throw Error(status, detail::operation(F::name(), op));
    }
    static const cstd_vector &emptyVector() { return detail::emptyObject<F, cstd_vector>(); }

public:
    using value_type = T;

    /** An empty vector, or count empty elements. */
    Vector() : Vector(0) {}
    explicit Vector(std::size_t count)
    {
        emptyVector();
        fail(F::construct(&v_, static_cast<intptr_t>(count)), "construct");
    }
    Vector(const Vector &other)
    {
        emptyVector();
        fail(F::constructCopy(&v_, &other.v_), "constructCopy");
    }
    Vector &operator=(const Vector &other)
    {
        fail(F::assign(&v_, &other.v_), "assign");
        return *this;
    }
    /** Takes other's elements without copying them; other is left empty. */
    Vector(Vector &&other) noexcept : v_(emptyVector()) { swap(other); }
    Vector &operator=(Vector &&other) noexcept
    {
        if (this != &other) {
            Vector taken(std::move(other));
            swap(taken);
        }
        return *this;
    }
    ~Vector() { F::destruct(&v_); }

    std::size_t size() const
    {
        intptr_t n = 0;
        fail(F::size(&v_, &n), "getSizeIntPtr");
        return static_cast<std::size_t>(n);
    }
    bool empty() const { return size() == 0; }
    T *data()
    {
        void *b = nullptr;
        fail(F::begin(&v_, &b), "getBegin");
        return static_cast<T *>(b);
    }
    const T *data() const
    {
        const void *b = nullptr;
        fail(F::beginConst(&v_, &b), "getBeginConst");
        return static_cast<const T *>(b);
    }
    T *begin() { return data(); }
    T *end() { return data() + size(); }
    const T *begin() const { return data(); }
    const T *end() const { return data() + size(); }
    /** Element index, unchecked. */
    T &operator[](std::size_t index) { return data()[index]; }
    const T &operator[](std::size_t index) const { return data()[index]; }
    /** Element index; throws Error(CSTD_STATUS_INDEX_OUT_OF_RANGE) outside the vector. */
    T &at(std::size_t index)
    {
        if (index >= size())
            throw Error(CSTD_STATUS_INDEX_OUT_OF_RANGE, detail::operation(F::name(), "at"));
        return data()[index];
    }

    /** Appends a copy of element (which may be an element of this vector). */
    void pushBack(const T &element) { fail(F::pushBack(&v_, &element), "pushBack"); }
    /** Appends a copy of an owner's record (a Pattern into a Vector<cmath_featurePattern>, ...). */
    void pushBack(const detail::Record<T> &owner) { pushBack(owner.record()); }
    void popBack() { fail(F::popBack(&v_), "popBack"); }
    void resize(std::size_t count) { fail(F::resize(&v_, static_cast<intptr_t>(count)), "resize"); }
    void reserve(std::size_t capacity) { fail(F::reserve(&v_, static_cast<intptr_t>(capacity)), "reserve"); }
    void erase(std::size_t position, std::size_t count = 1)
    {
        fail(F::erase(&v_, static_cast<intptr_t>(position), static_cast<intptr_t>(count)), "erase");
    }
    void clear() { fail(F::clear(&v_), "clear"); }
    /** Exchanges the contents of two vectors; no element moves, nothing can fail. */
    void swap(Vector &other) noexcept { detail::exchangeVectors(v_, other.v_); }

    /** The C vector, for any function of mthb.h. */
    cstd_vector *get() noexcept { return &v_; }
    const cstd_vector *get() const noexcept { return &v_; }

private:
    cstd_vector v_;
};

using Patterns = Vector<cmath_featurePattern>;
using Densities = Vector<cmath_PDFMultivariateNormal>;
using CategoryModels = Vector<cmath_categoryModelBayesian>;

/** One observation: values, optional uncertainties, invalid features. */
class Pattern : public detail::Record<cmath_featurePattern> {
public:
    Pattern() = default;
    Pattern(std::initializer_list<double> values) { setValues(std::vector<double>(values)); }
    explicit Pattern(const std::vector<double> &values, const std::vector<double> &uncertainties = {},
                     const std::vector<int32_t> &invalidFeatures = {})
    {
        setValues(values);
        setUncertainties(uncertainties);
        setInvalidFeatures(invalidFeatures);
    }

    void setValues(const double *values, std::size_t count)
    {
        check(cstd_vectord_assignElements(&r_.values, values, static_cast<intptr_t>(count)),
              "cstd_vectord_assignElements");
    }
    void setValues(const std::vector<double> &values) { setValues(values.data(), values.size()); }
    /** Empty (no uncertainty) or one per value. */
    void setUncertainties(const std::vector<double> &uncertainties)
    {
        check(cstd_vectord_assignElements(&r_.uncertainties, uncertainties.data(),
                                          static_cast<intptr_t>(uncertainties.size())),
              "cstd_vectord_assignElements");
    }
    /** Distinct indices below the number of values. */
    void setInvalidFeatures(const std::vector<int32_t> &indices)
    {
        check(cstd_vector32s_assignElements(&r_.invalidFeatures, indices.data(),
                                            static_cast<intptr_t>(indices.size())),
              "cstd_vector32s_assignElements");
    }

    std::vector<double> values() const { return detail::read(r_.values); }
    std::vector<double> uncertainties() const { return detail::read(r_.uncertainties); }
    std::vector<int32_t> invalidFeatures() const
    {
        int32_t n = 0;
        const int32_t *b = nullptr;
        check(cstd_vector32s_getSize(&r_.invalidFeatures, &n), "cstd_vector32s_getSize");
        check(cstd_vector32s_getBeginConst(&r_.invalidFeatures, &b), "cstd_vector32s_getBeginConst");
        return std::vector<int32_t>(b, b + n);
    }
    /** False when index is listed among the invalid features. */
    bool isValid(int32_t index) const
    {
        int32_t valid = 0;
        check(cmath_featurePattern_isValid(&r_, index, &valid), "cmath_featurePattern_isValid");
        return valid != 0;
    }
};

/** Teaches a category model one labelled sample; model may be an element of
 *  CategoryModels (mthb::adapt(models[0], sample)). */
inline void adapt(cmath_categoryModelBayesian &model, const Pattern &sample)
{
    check(cmath_categoryModelBayesian_adapt(&model, sample.get()), "cmath_categoryModelBayesian_adapt");
}

/** A category model's log-likelihood of pattern (fills its densities' caches
 *  unless the model is prepared). */
inline double matchScore(cmath_categoryModelBayesian &model, const Pattern &pattern)
{
    double score = 0.0;
    check(cmath_categoryModelBayesian_matchScore(&model, pattern.get(), &score),
          "cmath_categoryModelBayesian_matchScore");
    return score;
}

/** Prepares every model for scoring (cmath_categoryModelBayesian_prepareList):
 *  afterwards scoring only reads them, from any number of threads. */
inline void prepare(CategoryModels &models)
{
    check(cmath_categoryModelBayesian_prepareList(models.get()), "cmath_categoryModelBayesian_prepareList");
}

/** A multivariate normal density standing for the category identifier. */
class Density : public detail::Record<cmath_PDFMultivariateNormal> {
public:
    Density() = default;
    explicit Density(int32_t identifier) { r_.identifier = identifier; }

    int32_t identifier() const noexcept { return r_.identifier; }
    void setIdentifier(int32_t identifier) noexcept { r_.identifier = identifier; }
    int32_t sampleCount() const noexcept { return r_.sampleCount; }
    /** Number of features (0 while untrained). */
    int32_t dimension() const noexcept { return r_.mean.rows; }
    double mean(int32_t i) const { return element(r_.mean, i, 0); }
    double covariance(int32_t i, int32_t j) const { return element(r_.covariance, i, j); }

    /** A density as if it had learnt count samples of that mean (d values)
     *  and population covariance (d x d, row-major): a prior of count
     *  pseudo-samples (cmath_PDFMultivariateNormal_constructFromStatistics). */
    static Density fromStatistics(int32_t count, const std::vector<double> &mean,
                                  const std::vector<double> &covariance)
    {
        const std::size_t d = mean.size();
        if (d > static_cast<std::size_t>(INT32_MAX) || covariance.size() != d * d)
            throw Error(STATUS_DIMENSION_MISMATCH, "mthb::Density::fromStatistics",
                        std::to_string(mean.size()) + " means and " + std::to_string(covariance.size()) +
                            " covariance entries; expected d and d x d");
        Density density;
        cmath_PDFMultivariateNormal made;
        check(cmath_PDFMultivariateNormal_constructFromStatistics(&made, count, static_cast<int32_t>(d),
                                                                  mean.data(), covariance.data()),
              "cmath_PDFMultivariateNormal_constructFromStatistics");
        detail::RecordOps<cmath_PDFMultivariateNormal>::exchange(density.r_, made);
        cmath_PDFMultivariateNormal_destruct(&made); // the empty record density held
        return density;
    }

    /** Folds the samples (each times 1/x) into the density; all or nothing. */
    void update(const Patterns &samples, double x = 1.0)
    {
        check(cmath_PDFMultivariateNormal_updateWithDataNormalize(&r_, samples.get(), x),
              "cmath_PDFMultivariateNormal_updateWithDataNormalize");
    }
    /** The natural log of the density at pattern (fills the density's cache). */
    double logValue(const Pattern &pattern)
    {
        double value = 0.0;
        check(cmath_PDFMultivariateNormal_logValue(&r_, pattern.get(), &value),
              "cmath_PDFMultivariateNormal_logValue");
        return value;
    }

private:
    static double element(const cmath_nmmatrix &m, int32_t i, int32_t j)
    {
        if (i < 0 || j < 0 || i >= m.rows || j >= m.cols)
            throw Error(CMATH_STATUS_BAD_ARGUMENT, "mthb::Density element");
        return m.rowPointers[i][j];
    }
};

/** One category: its dependent feature sets and one density per set. */
class CategoryModel : public detail::Record<cmath_categoryModelBayesian> {
public:
    CategoryModel() = default;
    CategoryModel(int32_t identifier, const std::vector<std::vector<int32_t>> &featureSets)
    {
        r_.identifier = identifier;
        setFeatureSets(featureSets);
    }

    int32_t identifier() const noexcept { return r_.identifier; }
    void setIdentifier(int32_t identifier) noexcept { r_.identifier = identifier; }

    void setFeatureSets(const std::vector<std::vector<int32_t>> &featureSets)
    {
        detail::FeatureSets sets(featureSets);
        check(cmath_categoryModelBayesian_setDependentFeatureSets(&r_, sets.get()),
              "cmath_categoryModelBayesian_setDependentFeatureSets");
    }
    std::vector<std::vector<int32_t>> featureSets() const
    {
        detail::FeatureSets sets;
        check(cmath_categoryModelBayesian_getDependentFeatureSets(&r_, sets.get()),
              "cmath_categoryModelBayesian_getDependentFeatureSets");
        return sets.read();
    }
    /** Densities learnt so far: 0 before the first adaptation, then one per set. */
    std::size_t densityCount() const
    {
        intptr_t n = 0;
        check(cstd_vector_cmath_PDFMultivariateNormal_getSizeIntPtr(&r_.densities, &n),
              "cstd_vector_cmath_PDFMultivariateNormal_getSizeIntPtr");
        return static_cast<std::size_t>(n);
    }

    /** Teaches the model one labelled sample. */
    void adapt(const Pattern &sample) { mthb::adapt(r_, sample); }
    /** The model's log-likelihood of pattern (fills its densities' caches). */
    double matchScore(const Pattern &pattern) { return mthb::matchScore(r_, pattern); }
};

/** A ranked classification: entries {category, probability}, most probable first. */
class ClassifierResult : public detail::Record<cmath_classifierResult> {
public:
    std::size_t size() const
    {
        intptr_t n = 0;
        check(cstd_vector_cmath_categoryResult_getSizeIntPtr(&r_, &n),
              "cstd_vector_cmath_categoryResult_getSizeIntPtr");
        return static_cast<std::size_t>(n);
    }
    bool empty() const { return size() == 0; }
    const cmath_categoryResult *begin() const
    {
        const void *b = nullptr;
        check(cstd_vector_cmath_categoryResult_getBeginConst(&r_, &b),
              "cstd_vector_cmath_categoryResult_getBeginConst");
        return static_cast<const cmath_categoryResult *>(b);
    }
    const cmath_categoryResult *end() const { return begin() + size(); }
    /** Entry index, unchecked. */
    const cmath_categoryResult &operator[](std::size_t index) const { return begin()[index]; }
    /** The most probable category; throws Error(CSTD_STATUS_INDEX_OUT_OF_RANGE) when empty. */
    int32_t best() const
    {
        if (empty())
            throw Error(CSTD_STATUS_INDEX_OUT_OF_RANGE, "mthb::ClassifierResult::best");
        return begin()->category;
    }
    std::vector<cmath_categoryResult> entries() const { return std::vector<cmath_categoryResult>(begin(), end()); }
    /** The probability of category (entries are ranked, not in the models'
     *  order); throws Error(CSTD_STATUS_INDEX_OUT_OF_RANGE) when it is absent. */
    double probabilityOf(int32_t category) const
    {
        for (const cmath_categoryResult &entry : *this)
            if (entry.category == category)
                return entry.probability;
        throw Error(CSTD_STATUS_INDEX_OUT_OF_RANGE, "mthb::ClassifierResult::probabilityOf",
                    "no entry for category " + std::to_string(category));
    }
};

/** Ranks pattern against category models into result (reusing its storage). */
inline void classify(CategoryModels &models, const Pattern &pattern, ClassifierResult &result)
{
    check(cmath_categoryModelBayesian_classify(models.get(), pattern.get(), result.get()),
          "cmath_categoryModelBayesian_classify");
}

/** Ranks pattern against densities into result (reusing its storage). */
inline void classify(Densities &densities, const Pattern &pattern, ClassifierResult &result)
{
    check(cmath_PDFMultivariateNormal_classify(densities.get(), pattern.get(), result.get()),
          "cmath_PDFMultivariateNormal_classify");
}

/** Ranks pattern against category models or densities. */
template <class Candidates> inline ClassifierResult classify(Candidates &candidates, const Pattern &pattern)
{
    ClassifierResult result;
    classify(candidates, pattern, result);
    return result;
}

/** Normalised probabilities of log-likelihoods (maximum-shifted exponentials). */
inline std::vector<double> probabilitiesFromLikelihoods(const std::vector<double> &logLikelihoods)
{
    struct Doubles {
        cstd_vectord v;
        Doubles() { check(cstd_vectord_construct(&v, 0), "cstd_vectord_construct"); }
        ~Doubles() { cstd_vectord_destruct(&v); }
    } in, out;
    check(cstd_vectord_assignElements(&in.v, logLikelihoods.data(), static_cast<intptr_t>(logLikelihoods.size())),
          "cstd_vectord_assignElements");
    check(cmath_computeProbabilitiesFromLikelihoods(&in.v, &out.v), "cmath_computeProbabilitiesFromLikelihoods");
    return detail::read(out.v);
}

} // namespace mthb

#endif // MTHB_RECORDS_HPP
