/*
 * mthb.hpp - a header-only C++17 layer over the C interface of mthb.h.
 *
 * RAII owners of the four records (Pattern, Density, CategoryModel,
 * ClassifierResult) and of value vectors (Vector<T>), and failures thrown as
 * mthb::Error, which carries the status and its name. Everything here is
 * inline and calls only the functions of mthb.h and of the sibling headers it
 * includes, so this header adds no symbol to any library.
 *
 * Lifecycle of every owner:
 *  - construction builds an empty record (construct); copying uses
 *    constructCopy, copy assignment uses assign (on failure the target stays a
 *    valid record whose contents are as the C function's documentation says);
 *  - moving never allocates: the new owner constructs an empty record (which
 *    allocates nothing) and exchanges contents with the source, so the
 *    moved-from owner holds a freshly constructed empty record. The exchange
 *    is by the vectors' swap (cstd_vector__swap), by cmath_nmmatrix_swap for
 *    matrices (which hold pointers into themselves and are never copied
 *    bytewise) and by plain exchange for the typed vectors and the vector of
 *    feature sets, which hold no pointer into themselves. The empty construct
 *    and cstd_vector__swap are service calls that can fail under fault
 *    injection, so moves may throw and are not noexcept;
 *  - destruction calls destruct and cannot report a failure (a release fails
 *    only under release fault injection).
 * The owners add no state: get() gives the C record for any C call.
 */
#ifndef MTHB_HPP
#define MTHB_HPP

#include <mthb/mthb.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>
#endif

namespace mthb {

/** The name of a status of mthb or of its sibling modules ("success" for a
 *  status that is not negative, "unknown failure" for any other). */
inline const char *statusName(int32_t status) noexcept
{
    switch (status) {
    case STATUS_DEGENERATE: return "STATUS_DEGENERATE";
    case STATUS_DIMENSION_MISMATCH: return "STATUS_DIMENSION_MISMATCH";
    case STATUS_MODEL_INCONSISTENT: return "STATUS_MODEL_INCONSISTENT";
    case STATUS_COUNT_OVERFLOW: return "STATUS_COUNT_OVERFLOW";
    case STATUS_NOT_FINITE: return "STATUS_NOT_FINITE";
    case STATUS_OUT_OF_RANGE: return "STATUS_OUT_OF_RANGE";
    case STATUS_BAD_FORMAT: return "STATUS_BAD_FORMAT";
    case STATUS_MODEL_MISMATCH: return "STATUS_MODEL_MISMATCH";
    case STATUS_INVALID_STATISTICS: return "STATUS_INVALID_STATISTICS";
    case CSYS_STATUS_OUT_OF_MEMORY: return "CSYS_STATUS_OUT_OF_MEMORY";
    case CSYS_STATUS_BAD_ARGUMENT: return "CSYS_STATUS_BAD_ARGUMENT";
    case CSYS_STATUS_INJECTED_FAULT: return "CSYS_STATUS_INJECTED_FAULT";
    case CSTD_STATUS_INDEX_OUT_OF_RANGE: return "CSTD_STATUS_INDEX_OUT_OF_RANGE";
    case CSTD_STATUS_BAD_ARGUMENT: return "CSTD_STATUS_BAD_ARGUMENT";
    case CSTD_STATUS_TYPE_MISMATCH: return "CSTD_STATUS_TYPE_MISMATCH";
    case CSTD_STATUS_SIZE_OVERFLOW: return "CSTD_STATUS_SIZE_OVERFLOW";
    case CSTD_STATUS_NO_INTERFACE: return "CSTD_STATUS_NO_INTERFACE";
    case CMATH_STATUS_SHAPE_MISMATCH: return "CMATH_STATUS_SHAPE_MISMATCH";
    case CMATH_STATUS_SINGULAR: return "CMATH_STATUS_SINGULAR";
    case CMATH_STATUS_BAD_ARGUMENT: return "CMATH_STATUS_BAD_ARGUMENT";
    case CMATH_STATUS_SIZE_OVERFLOW: return "CMATH_STATUS_SIZE_OVERFLOW";
    default: return status < 0 ? "unknown failure" : "success";
    }
}

/** A failed call: the C function's name, its status and the status's name,
 *  and, where the caller can tell more (which class, feature or file), a
 *  detail: "<operation> failed: <name> (<status>): <detail>". */
class Error : public std::runtime_error {
public:
    Error(int32_t status, const std::string &operation)
        : std::runtime_error(operation + " failed: " + statusName(status) + " (" +
                             std::to_string(status) + ")"),
          status_(status)
    {
    }
    Error(int32_t status, const std::string &operation, const std::string &detail)
        : std::runtime_error(operation + " failed: " + statusName(status) + " (" +
                             std::to_string(status) + "): " + detail),
          status_(status)
    {
    }
    /** The negative status the call returned. */
    int32_t status() const noexcept { return status_; }
    /** Its name, as statusName gives it. */
    const char *name() const noexcept { return statusName(status_); }

private:
    int32_t status_;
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
        static int32_t swap(cstd_vector *v, cstd_vector *o) { return cstd_vector_##T##_swap(v, o); } \
    };

MTHB_HPP_VECTOR_FAMILY(cmath_featurePattern)
MTHB_HPP_VECTOR_FAMILY(cmath_categoryResult)
MTHB_HPP_VECTOR_FAMILY(cmath_PDFMultivariateNormal)
MTHB_HPP_VECTOR_FAMILY(cmath_categoryModelBayesian)
#undef MTHB_HPP_VECTOR_FAMILY

// The lifecycle of each record type, and the exchange of two records' contents.
template <class R> struct RecordOps;

template <> struct RecordOps<cmath_featurePattern> {
    using R = cmath_featurePattern;
    static int32_t construct(R *r) { return cmath_featurePattern_construct(r); }
    static int32_t constructCopy(R *r, const R *s) { return cmath_featurePattern_constructCopy(r, s); }
    static int32_t assign(R *r, const R *s) { return cmath_featurePattern_assign(r, s); }
    static int32_t destruct(R *r) { return cmath_featurePattern_destruct(r); }
    static const char *name() { return "cmath_featurePattern"; }
    // Typed vectors hold no pointer into themselves (cstd.h): a plain exchange moves them.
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
    static int32_t constructCopy(R *r, const R *s) { return cmath_classifierResult_constructCopy(r, s); }
    static int32_t assign(R *r, const R *s) { return cmath_classifierResult_assign(r, s); }
    static int32_t destruct(R *r) { return cmath_classifierResult_destruct(r); }
    static const char *name() { return "cmath_classifierResult"; }
    static void exchange(R &a, R &b) { check(cstd_vector__swap(&a, &b), "cstd_vector__swap"); }
};

template <> struct RecordOps<cmath_PDFMultivariateNormal> {
    using R = cmath_PDFMultivariateNormal;
    static int32_t construct(R *r) { return cmath_PDFMultivariateNormal_construct(r); }
    static int32_t constructCopy(R *r, const R *s) { return cmath_PDFMultivariateNormal_constructCopy(r, s); }
    static int32_t assign(R *r, const R *s) { return cmath_PDFMultivariateNormal_assign(r, s); }
    static int32_t destruct(R *r) { return cmath_PDFMultivariateNormal_destruct(r); }
    static const char *name() { return "cmath_PDFMultivariateNormal"; }
    // Matrices point into themselves: only cmath_nmmatrix_swap may exchange them.
    static void exchange(R &a, R &b)
    {
        check(cmath_nmmatrix_swap(&a.mean, &b.mean), "cmath_nmmatrix_swap");
        check(cmath_nmmatrix_swap(&a.covariance, &b.covariance), "cmath_nmmatrix_swap");
        check(cmath_nmmatrix_swap(&a.inverseCovariance, &b.inverseCovariance), "cmath_nmmatrix_swap");
        std::swap(a.identifier, b.identifier);
        std::swap(a.sampleCount, b.sampleCount);
        std::swap(a.inverseValid, b.inverseValid);
        std::swap(a.logDeterminant, b.logDeterminant);
    }
};

template <> struct RecordOps<cmath_categoryModelBayesian> {
    using R = cmath_categoryModelBayesian;
    static int32_t construct(R *r) { return cmath_categoryModelBayesian_construct(r); }
    static int32_t constructCopy(R *r, const R *s) { return cmath_categoryModelBayesian_constructCopy(r, s); }
    static int32_t assign(R *r, const R *s) { return cmath_categoryModelBayesian_assign(r, s); }
    static int32_t destruct(R *r) { return cmath_categoryModelBayesian_destruct(r); }
    static const char *name() { return "cmath_categoryModelBayesian"; }
    // The vector of feature sets holds only a heap block and counts: a plain
    // exchange moves it. The densities are exchanged by the vector's swap.
    static void exchange(R &a, R &b)
    {
        check(cstd_vector__swap(&a.densities, &b.densities), "cstd_vector__swap");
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

// The owner of one record; the four public owners derive from it.
template <class R> class Record {
    using Ops = RecordOps<R>;

public:
    using record_type = R;

    Record() { checkOp<Ops>(Ops::construct(&r_), "construct"); }
    Record(const Record &other) { checkOp<Ops>(Ops::constructCopy(&r_, &other.r_), "constructCopy"); }
    Record &operator=(const Record &other)
    {
        checkOp<Ops>(Ops::assign(&r_, &other.r_), "assign");
        return *this;
    }
    Record(Record &&other) : Record() { Ops::exchange(r_, other.r_); }
    Record &operator=(Record &&other)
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
 * to them stay valid until the storage grows.
 */
template <class T> class Vector {
    using F = detail::VectorFamily<T>;

    void fail(int32_t status, const char *op) const
    {
        if (status < 0)
            throw Error(status, detail::operation(F::name(), op));
    }

public:
    using value_type = T;

    /** An empty vector, or count empty elements. */
    Vector() : Vector(0) {}
    explicit Vector(std::size_t count) { fail(F::construct(&v_, static_cast<intptr_t>(count)), "construct"); }
    Vector(const Vector &other) { fail(F::constructCopy(&v_, &other.v_), "constructCopy"); }
    Vector &operator=(const Vector &other)
    {
        fail(F::assign(&v_, &other.v_), "assign");
        return *this;
    }
    /** Takes other's elements without copying them; other is left empty. */
    Vector(Vector &&other) : Vector() { swap(other); }
    Vector &operator=(Vector &&other)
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
    /** Exchanges the contents of two vectors; no element moves. */
    void swap(Vector &other) { fail(F::swap(&v_, &other.v_), "swap"); }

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
        try {
            detail::RecordOps<cmath_PDFMultivariateNormal>::exchange(density.r_, made);
        } catch (...) {
            cmath_PDFMultivariateNormal_destruct(&made);
            throw;
        }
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

/** A matrix of doubles, rows() x cols(), stored row-major: entry (i, j) is
 *  values()[i * cols() + j]. */
class Matrix {
public:
    Matrix() = default;
    Matrix(std::size_t rowCount, std::size_t colCount)
        : rows_(rowCount), cols_(colCount), values_(rowCount * colCount)
    {
    }
    std::size_t rows() const noexcept { return rows_; }
    std::size_t cols() const noexcept { return cols_; }
    double operator()(std::size_t i, std::size_t j) const { return values_[i * cols_ + j]; }
    double &operator()(std::size_t i, std::size_t j) { return values_[i * cols_ + j]; }
    /** The cols() values of row i. */
    const double *row(std::size_t i) const { return values_.data() + i * cols_; }
    double *row(std::size_t i) { return values_.data() + i * cols_; }
    const std::vector<double> &values() const noexcept { return values_; }
    double *data() noexcept { return values_.data(); }
    const double *data() const noexcept { return values_.data(); }

private:
    std::size_t rows_ = 0, cols_ = 0;
    std::vector<double> values_;
};

namespace detail {

// A byte vector of the stored format (a generic vector of element size 1).
class Bytes {
public:
    Bytes() { check(cstd_vector__constructWithVtable(&v_, 0, 1, nullptr), "cstd_vector__constructWithVtable"); }
    Bytes(const Bytes &) = delete;
    Bytes &operator=(const Bytes &) = delete;
    ~Bytes() { cstd_vector__destruct(&v_); }
    cstd_vector *get() noexcept { return &v_; }
    const unsigned char *data(std::size_t *size) const
    {
        const void *begin = nullptr;
        intptr_t n = 0;
        check(cstd_vector__getBeginSizeConst(&v_, &begin, &n), "cstd_vector__getBeginSizeConst");
        *size = static_cast<std::size_t>(n);
        return static_cast<const unsigned char *>(begin);
    }
    void append(const void *block, std::size_t count)
    {
        std::size_t size = 0;
        data(&size);
        check(cstd_vector__insert(&v_, static_cast<intptr_t>(size), block, static_cast<intptr_t>(count)),
              "cstd_vector__insert");
    }

private:
    cstd_vector v_;
};

inline uint64_t littleEndian(const unsigned char *p, int bytes)
{
    uint64_t value = 0;
    for (int k = bytes - 1; k >= 0; --k)
        value = value << 8 | p[k];
    return value;
}

// The record of the stored format (docs/format.md): a 24-byte header (an
// 8-byte magic number, a 32-bit version and kind, a 64-bit payload length),
// the payload and a 4-byte CRC-32.
inline constexpr std::size_t kRecordHeader = 24, kRecordTrailer = 4;

// What is wrong with the header of a list of models, compared with the header
// of one the library writes itself; empty when nothing is.
inline std::string headerProblem(const unsigned char *data, std::size_t size)
{
    CategoryModels none;
    Bytes reference;
    check(cmath_categoryModelBayesian_serializeList(none.get(), nullptr, reference.get()),
          "cmath_categoryModelBayesian_serializeList");
    std::size_t referenceSize = 0;
    const unsigned char *own = reference.data(&referenceSize);
    if (referenceSize < kRecordHeader)
        throw Error(STATUS_BAD_FORMAT, "mthb::Classifier::load", "the library writes records without a header");
    if (size < 8 || std::memcmp(data, own, 8) != 0)
        return size == 0 ? "empty file, not an mthb model file" : "not an mthb model file";
    if (size < kRecordHeader)
        return "truncated: " + std::to_string(size) + " bytes, fewer than the " + std::to_string(kRecordHeader) +
               " of a header";
    const uint64_t version = littleEndian(data + 8, 4), ownVersion = littleEndian(own + 8, 4);
    if (version > ownVersion)
        return "written in format version " + std::to_string(version) +
               " by a newer mthb; this one reads versions up to " + std::to_string(ownVersion);
    if (littleEndian(data + 12, 4) != littleEndian(own + 12, 4))
        return "an mthb record of another kind (a single density or model), not a list of models";
    return std::string();
}

// The length of the record a header announces (SIZE_MAX beyond memory).
inline std::size_t announcedSize(const unsigned char *header)
{
    const uint64_t payload = littleEndian(header + 16, 8);
    const uint64_t most = static_cast<uint64_t>(SIZE_MAX) - kRecordHeader - kRecordTrailer - 1;
    return payload > most ? SIZE_MAX : static_cast<std::size_t>(payload) + kRecordHeader + kRecordTrailer;
}

// Why the library refuses the bytes of a file as a list of models.
inline std::string formatProblem(const unsigned char *data, std::size_t size)
{
    const std::string problem = headerProblem(data, size);
    if (!problem.empty())
        return problem;
    const std::size_t total = announcedSize(data);
    if (total > size)
        return "truncated: " + std::to_string(size) + " of the " +
               (total == SIZE_MAX ? std::string("many") : std::to_string(total)) + " bytes its header announces";
    if (total < size)
        return "bytes follow the end of its record (" + std::to_string(total) + " bytes)";
    return "damaged or inconsistent contents (checksum, counts or statistics)";
}

// The bytes of the file at path: its header, then no more than the record
// the header announces and one byte beyond (which tells that bytes follow),
// so that a file which is no record (such as /dev/zero) is not read to its end.
inline std::vector<unsigned char> readRecord(const char *op, const std::string &path)
{
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (!file)
        throw Error(CSTD_STATUS_BAD_ARGUMENT, op, path + ": cannot open: " + std::strerror(errno));
    std::vector<unsigned char> data;
    auto readUpTo = [&](std::size_t total) {
        while (data.size() < total) {
            const std::size_t at = data.size(), want = std::min<std::size_t>(total - at, 1 << 16);
            data.resize(at + want);
            const std::size_t got = std::fread(data.data() + at, 1, want, file);
            data.resize(at + got);
            if (got < want)
                break;
        }
    };
    readUpTo(kRecordHeader);
    if (!std::ferror(file) && headerProblem(data.data(), data.size()).empty()) {
        const std::size_t total = announcedSize(data.data());
        readUpTo(total == SIZE_MAX ? total : total + 1);
    }
    const int error = errno;
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed)
        throw Error(CSTD_STATUS_BAD_ARGUMENT, op, path + ": cannot read: " + std::strerror(error));
    return data;
}

// The largest feature index of the sets plus one.
inline std::size_t width(const std::vector<std::vector<int32_t>> &sets)
{
    std::size_t w = 0;
    for (const std::vector<int32_t> &set : sets)
        for (int32_t f : set)
            w = std::max(w, static_cast<std::size_t>(f) + 1);
    return w;
}

// The sets of a C model, and the densities of one.
inline std::vector<std::vector<int32_t>> setsOf(const cmath_categoryModelBayesian &model)
{
    FeatureSets sets;
    check(cmath_categoryModelBayesian_getDependentFeatureSets(&model, sets.get()),
          "cmath_categoryModelBayesian_getDependentFeatureSets");
    return sets.read();
}

inline std::pair<cmath_PDFMultivariateNormal *, std::size_t> densitiesOf(cmath_categoryModelBayesian &model)
{
    void *begin = nullptr;
    intptr_t n = 0;
    check(cstd_vector_cmath_PDFMultivariateNormal_getBeginSizeIntPtr(&model.densities, &begin, &n),
          "cstd_vector_cmath_PDFMultivariateNormal_getBeginSizeIntPtr");
    return {static_cast<cmath_PDFMultivariateNormal *>(begin), static_cast<std::size_t>(n)};
}

// A one-feature density without information (covariance [+infinity]): it
// scores 0 for every pattern.
inline bool uninformative(const cmath_PDFMultivariateNormal &density)
{
    return density.sampleCount > 0 && density.covariance.rows == 1 && density.covariance.cols == 1 &&
           std::isinf(density.covariance.rowPointers[0][0]);
}

inline int processId()
{
#if defined(_WIN32)
    return _getpid();
#else
    return static_cast<int>(getpid());
#endif
}

} // namespace detail

/**
 * A Bayesian classifier of multivariate normal densities with the interface
 * of an estimator: fit on a block of samples and their labels, then predict,
 * predictProba and logLikelihoods on blocks of samples.
 *
 *   mthb::Classifier model;
 *   model.fit(X, rows, cols, y);                  // X row-major, y one label per row
 *   std::vector<int32_t> labels = model.predict(Z, n, cols);
 *   mthb::Matrix p = model.predictProba(Z, n, cols); // n x classes().size()
 *
 * Classes. One category model per distinct label, its identifier the label;
 * classes() lists the labels in ascending order, and every column of
 * predictProba and logLikelihoods follows that order.
 *
 * Options (taking effect at the next fit, or at the first partialFit of an
 * empty classifier):
 *  - sets: all features in one set, modelled jointly (Sets::joint, the
 *    default); one set per feature (Sets::naive); or the sets of groups
 *    (Sets::groups, feature indices; features in no group are not used).
 *  - priorStrength K: each class starts with K pseudo-samples at the mean of
 *    all samples of the fit, with the within-class pooled variance of each
 *    feature (sum over classes of n_c var_c / N; a feature constant within
 *    every class but not over the data takes its variance over the data) and
 *    no covariance; the class's samples are folded in exactly
 *    (cmath_categoryModelBayesian_merge). A prior keeps a class's covariance
 *    regular when it has fewer samples than features or a constant feature.
 *    0 is no prior.
 * Features constant over the data of the fit are left out of every set
 * (droppedFeatures()), and a set left empty disappears; rows keep their full
 * width all the same.
 *
 * partialFit teaches more samples by adaptation (the same sets, the same
 * feature width); a new label adds a class, which gets the prior of the first
 * fit. With K = 0 partialFit batch by batch equals fit on all the batches.
 * A failing fit or partialFit leaves the classifier as it was.
 *
 * Class priors (setClassPriors, applied at prediction, not part of the model):
 * none (every class weighted alike, the default), the training frequencies of
 * the classes, or given probabilities by label; their logs are added to the
 * log-likelihoods before the normalisation.
 *
 * save writes the library's stored format (cmath_categoryModelBayesian_serializeList)
 * with the labels as class names ("0", "1", ...), as mthb-classify reads it;
 * when no set holds the last feature, every model carries one more set of
 * that feature with a density without information, which records the width
 * of the rows and scores 0, and which load removes again. load restores the
 * models, the classes, the width of the rows and the feature sets (as
 * Sets::groups); not stored, and so back to their defaults: the class priors
 * (none), the prior strength, and the training counts, which load takes from
 * the models' sample counts (pseudo-samples included) for the frequencies.
 *
 * Threads. fit, partialFit, load, the setters, assignment and destruction
 * change the classifier and need the caller's serialisation. Each of them
 * leaves the models prepared (cmath_categoryModelBayesian_prepareList), and
 * by the rule of mthb.h ("Threads") the scoring of prepared models only reads
 * them; the const members call nothing else on the models. So, once fitted
 * or loaded, one Classifier may be used by any number of threads at once
 * through its const members (predict, predictProba, logLikelihoods, save,
 * the queries) without a lock, as long as no thread changes it meanwhile.
 *
 * Failures throw mthb::Error, naming what the library's status cannot: the
 * class and feature of a singular covariance, the row and feature of a value
 * that is not finite, the width a prediction expects, the file and the reason
 * of a load or save.
 */
class Classifier {
public:
    /** The prior strength by default: 3 pseudo-samples per class, the
     *  default of mthb-classify's --prior, chosen there from cross-validation
     *  on Iris, Wine and digits (it costs ordinary data at most a point and
     *  makes singular classes usable). 0 turns the prior off. */
    static constexpr int32_t kDefaultPriorStrength = 3;

    enum class Sets { joint, naive, groups };
    enum class ClassPriors { none, frequencies, given };

    struct Options {
        Sets sets = Sets::joint;
        /** The sets of Sets::groups: feature indices, each at most once per set. */
        std::vector<std::vector<int32_t>> groups;
        /** Pseudo-samples of the prior of each class, >= 0. */
        int32_t priorStrength = kDefaultPriorStrength;
    };

    Classifier() = default;
    explicit Classifier(const Options &options) { setOptions(options); }
    Classifier(const Classifier &other)
        : options_(other.options_), classPriors_(other.classPriors_), given_(other.given_),
          models_(other.models_), classes_(other.classes_), counts_(other.counts_), sets_(other.sets_),
          dropped_(other.dropped_), used_(other.used_), priorMean_(other.priorMean_),
          priorVariance_(other.priorVariance_), priorStrength_(other.priorStrength_), features_(other.features_)
    {
        prepare(models_); // the copy is prepared in its own right
    }
    Classifier &operator=(const Classifier &other)
    {
        if (this != &other) {
            Classifier copy(other);
            swap(copy);
        }
        return *this;
    }
    /** The moved-from classifier is empty, with default options. */
    Classifier(Classifier &&other) : Classifier() { swap(other); }
    Classifier &operator=(Classifier &&other)
    {
        if (this != &other) {
            Classifier taken(std::move(other));
            swap(taken);
        }
        return *this;
    }

    void swap(Classifier &other)
    {
        models_.swap(other.models_);
        std::swap(options_, other.options_);
        std::swap(classPriors_, other.classPriors_);
        std::swap(given_, other.given_);
        std::swap(classes_, other.classes_);
        std::swap(counts_, other.counts_);
        std::swap(sets_, other.sets_);
        std::swap(dropped_, other.dropped_);
        std::swap(used_, other.used_);
        std::swap(priorMean_, other.priorMean_);
        std::swap(priorVariance_, other.priorVariance_);
        std::swap(priorStrength_, other.priorStrength_);
        std::swap(features_, other.features_);
    }

    // ---- Options ----

    Classifier &setOptions(const Options &options)
    {
        if (options.priorStrength < 0)
            throw Error(CSTD_STATUS_BAD_ARGUMENT, "mthb::Classifier::setOptions",
                        "a prior strength of " + std::to_string(options.priorStrength) +
                            " pseudo-samples; it must be 0 (no prior) or more");
        options_ = options;
        return *this;
    }
    const Options &options() const noexcept { return options_; }
    Classifier &setFeatureSets(Sets sets)
    {
        Options o = options_;
        o.sets = sets;
        return setOptions(o);
    }
    /** Sets::groups with these sets. */
    Classifier &setFeatureSets(const std::vector<std::vector<int32_t>> &groups)
    {
        Options o = options_;
        o.sets = Sets::groups;
        o.groups = groups;
        return setOptions(o);
    }
    Classifier &setPriorStrength(int32_t pseudoSamples)
    {
        Options o = options_;
        o.priorStrength = pseudoSamples;
        return setOptions(o);
    }

    /** ClassPriors::none or ClassPriors::frequencies (ClassPriors::given takes
     *  the probabilities below). */
    Classifier &setClassPriors(ClassPriors kind)
    {
        if (kind == ClassPriors::given)
            throw Error(CSTD_STATUS_BAD_ARGUMENT, "mthb::Classifier::setClassPriors",
                        "given class priors need their probabilities (a map or vector label -> probability)");
        classPriors_ = kind;
        given_.clear();
        return *this;
    }
    /** Given priors, label -> probability (finite, >= 0; normalised over the
     *  classes at prediction, where every class needs one). */
    Classifier &setClassPriors(const std::map<int32_t, double> &priors)
    {
        for (const auto &entry : priors)
            if (!std::isfinite(entry.second) || entry.second < 0.0)
                throw Error(CSTD_STATUS_BAD_ARGUMENT, "mthb::Classifier::setClassPriors",
                            "class " + std::to_string(entry.first) + " has the prior " +
                                std::to_string(entry.second) + "; priors must be finite and >= 0");
        given_ = priors;
        classPriors_ = ClassPriors::given;
        return *this;
    }
    /** Given priors, priors[label] for the labels 0, 1, ... */
    Classifier &setClassPriors(const std::vector<double> &priors)
    {
        std::map<int32_t, double> byLabel;
        for (std::size_t k = 0; k < priors.size() && k <= static_cast<std::size_t>(INT32_MAX); ++k)
            byLabel[static_cast<int32_t>(k)] = priors[k];
        return setClassPriors(byLabel);
    }
    ClassPriors classPriors() const noexcept { return classPriors_; }

    // ---- Training ----

    /** Learns the samples afresh: X holds rows samples of cols values,
     *  row-major; y one label per row. */
    Classifier &fit(const double *X, std::size_t rows, std::size_t cols, const int32_t *y)
    {
        train("mthb::Classifier::fit", X, rows, cols, y, true);
        return *this;
    }
    Classifier &fit(const std::vector<std::vector<double>> &X, const std::vector<int32_t> &y)
    {
        const std::vector<double> block = flatten("mthb::Classifier::fit", X, 0, &y);
        train("mthb::Classifier::fit", block.data(), X.size(), X.empty() ? 0 : X[0].size(), y.data(), true);
        return *this;
    }
    /** Teaches more samples (fit when the classifier is empty). */
    Classifier &partialFit(const double *X, std::size_t rows, std::size_t cols, const int32_t *y)
    {
        train("mthb::Classifier::partialFit", X, rows, cols, y, empty());
        return *this;
    }
    Classifier &partialFit(const std::vector<std::vector<double>> &X, const std::vector<int32_t> &y)
    {
        const std::vector<double> block = flatten("mthb::Classifier::partialFit", X, 0, &y);
        train("mthb::Classifier::partialFit", block.data(), X.size(), X.empty() ? 0 : X[0].size(), y.data(),
              empty());
        return *this;
    }

    // ---- Prediction (const: see "Threads" above) ----

    /** The label of the most probable class of each row (the first of equal ones). */
    std::vector<int32_t> predict(const double *X, std::size_t rows, std::size_t cols) const
    {
        static const char *const op = "mthb::Classifier::predict";
        checkInput(op, X, rows, cols);
        std::vector<int32_t> labels(rows);
        if (rows == 0)
            return labels;
        const std::vector<double> logPriors = logClassPriors(op);
        std::vector<int32_t> best(rows);
        if (logPriors.empty()) {
            std::vector<double> p(rows * classes_.size());
            batch(op, X, rows, p.data(), best.data());
        } else {
            const Matrix s = scores(op, X, rows, logPriors);
            for (std::size_t i = 0; i < rows; ++i)
                best[i] = static_cast<int32_t>(std::max_element(s.row(i), s.row(i) + s.cols()) - s.row(i));
        }
        for (std::size_t i = 0; i < rows; ++i)
            labels[i] = classes_[static_cast<std::size_t>(best[i])];
        return labels;
    }
    std::vector<int32_t> predict(const std::vector<std::vector<double>> &X) const
    {
        const std::vector<double> block = flatten("mthb::Classifier::predict", X, features_, nullptr);
        return predict(block.data(), X.size(), features_);
    }

    /** rows x classes().size() probabilities, each row in class order, summing to 1. */
    Matrix predictProba(const double *X, std::size_t rows, std::size_t cols) const
    {
        static const char *const op = "mthb::Classifier::predictProba";
        checkInput(op, X, rows, cols);
        if (rows == 0)
            return Matrix(0, classes_.size());
        const std::vector<double> logPriors = logClassPriors(op);
        if (logPriors.empty()) {
            Matrix p(rows, classes_.size());
            batch(op, X, rows, p.data(), nullptr);
            return p;
        }
        // Maximum-shifted exponentials of log-likelihood + log prior.
        Matrix p = scores(op, X, rows, logPriors);
        for (std::size_t i = 0; i < rows; ++i) {
            double *row = p.row(i);
            const double top = *std::max_element(row, row + p.cols());
            double sum = 0.0;
            for (std::size_t k = 0; k < p.cols(); ++k)
                sum += (row[k] = std::exp(row[k] - top));
            for (std::size_t k = 0; k < p.cols(); ++k)
                row[k] /= sum;
        }
        return p;
    }
    Matrix predictProba(const std::vector<std::vector<double>> &X) const
    {
        const std::vector<double> block = flatten("mthb::Classifier::predictProba", X, features_, nullptr);
        return predictProba(block.data(), X.size(), features_);
    }

    /** rows x classes().size() log-likelihoods (the models' match scores),
     *  without class priors. */
    Matrix logLikelihoods(const double *X, std::size_t rows, std::size_t cols) const
    {
        static const char *const op = "mthb::Classifier::logLikelihoods";
        checkInput(op, X, rows, cols);
        return scores(op, X, rows, {});
    }
    Matrix logLikelihoods(const std::vector<std::vector<double>> &X) const
    {
        const std::vector<double> block = flatten("mthb::Classifier::logLikelihoods", X, features_, nullptr);
        return logLikelihoods(block.data(), X.size(), features_);
    }

    // ---- Queries ----

    bool empty() const noexcept { return classes_.empty(); }
    bool isFitted() const noexcept { return !empty(); }
    /** The labels, ascending: the order of the classes everywhere. */
    const std::vector<int32_t> &classes() const noexcept { return classes_; }
    /** Samples learnt per class, in class order (see load for a loaded classifier). */
    const std::vector<int64_t> &sampleCounts() const noexcept { return counts_; }
    /** The values per row the classifier reads (0 while empty). */
    std::size_t features() const noexcept { return features_; }
    /** The feature sets of the models, after the dropped features left them. */
    const std::vector<std::vector<int32_t>> &featureSets() const noexcept { return sets_; }
    /** Features constant over the data of the fit, ascending, left out of every
     *  set (for a loaded classifier: the features no set holds). */
    const std::vector<int32_t> &droppedFeatures() const noexcept { return dropped_; }
    /** The category models, one per class in class order, prepared. */
    const CategoryModels &models() const noexcept { return models_; }

    // ---- Storage ----

    /** Writes the classifier to path: first to path.tmp-<pid>, then renamed
     *  over path, so a failed save leaves path as it was. */
    void save(const std::string &path) const
    {
        static const char *const op = "mthb::Classifier::save";
        requireFitted(op);
        detail::Bytes names, bytes;
        for (int32_t label : classes_) {
            const std::string name = std::to_string(label);
            names.append(name.c_str(), name.size() + 1);
        }
        if (detail::width(sets_) < features_) {
            CategoryModels marked(models_);
            markWidth(marked);
            check(cmath_categoryModelBayesian_serializeList(marked.get(), names.get(), bytes.get()),
                  "cmath_categoryModelBayesian_serializeList");
        } else {
            check(cmath_categoryModelBayesian_serializeList(models_.get(), names.get(), bytes.get()),
                  "cmath_categoryModelBayesian_serializeList");
        }
        std::size_t size = 0;
        const unsigned char *data = bytes.data(&size);
        const std::string temporary = path + ".tmp-" + std::to_string(detail::processId());
        std::FILE *file = std::fopen(temporary.c_str(), "wb");
        if (!file)
            throw Error(CSTD_STATUS_BAD_ARGUMENT, op,
                        path + ": cannot create " + temporary + ": " + std::strerror(errno));
        const bool written = std::fwrite(data, 1, size, file) == size;
        const int writeError = errno;
        const bool closed = std::fclose(file) == 0;
        if (!written || !closed) {
            const int error = !written ? writeError : errno;
            std::remove(temporary.c_str());
            throw Error(CSTD_STATUS_BAD_ARGUMENT, op,
                        path + ": cannot write " + temporary + ": " + std::strerror(error));
        }
        if (std::rename(temporary.c_str(), path.c_str()) != 0) {
            const int error = errno;
            std::remove(temporary.c_str());
            throw Error(CSTD_STATUS_BAD_ARGUMENT, op,
                        path + ": cannot rename " + temporary + " to it: " + std::strerror(error));
        }
    }

    /** Reads a classifier that save (or mthb-classify train) wrote. */
    static Classifier load(const std::string &path)
    {
        static const char *const op = "mthb::Classifier::load";
        const std::vector<unsigned char> data = detail::readRecord(op, path);
        if (data.size() > static_cast<std::size_t>(INTPTR_MAX))
            throw Error(STATUS_BAD_FORMAT, op, path + ": too large for a model file");
        CategoryModels stored;
        {
            cstd_vector_cmath_categoryModelBayesian made;
            const int32_t status = cmath_categoryModelBayesian_constructListFromBytes(
                &made, nullptr, data.data(), static_cast<intptr_t>(data.size()));
            if (status == STATUS_BAD_FORMAT)
                throw Error(status, op, path + ": " + detail::formatProblem(data.data(), data.size()));
            if (status < 0)
                throw Error(status, op, path + ": cmath_categoryModelBayesian_constructListFromBytes");
            const int32_t swapped = cstd_vector_cmath_categoryModelBayesian_swap(stored.get(), &made);
            cstd_vector_cmath_categoryModelBayesian_destruct(&made);
            check(swapped, "cstd_vector_cmath_categoryModelBayesian_swap");
        }
        const std::size_t count = stored.size();
        if (count == 0)
            throw Error(STATUS_BAD_FORMAT, op, path + ": holds no models");

        Classifier c;
        // Class order: ascending labels; the identifiers are the labels.
        std::vector<std::size_t> order(count);
        for (std::size_t k = 0; k < count; ++k)
            order[k] = k;
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            return stored[a].identifier < stored[b].identifier;
        });
        for (std::size_t k = 0; k < count; ++k) {
            const cmath_categoryModelBayesian &m = stored[order[k]];
            if (k > 0 && m.identifier == c.classes_.back())
                throw Error(STATUS_MODEL_MISMATCH, op,
                            path + ": two models stand for class " + std::to_string(m.identifier));
            c.classes_.push_back(m.identifier);
            c.models_.pushBack(m);
        }
        c.sets_ = detail::setsOf(c.models_[0]);
        for (std::size_t k = 0; k < count; ++k) {
            if (detail::setsOf(c.models_[k]) != c.sets_)
                throw Error(STATUS_MODEL_MISMATCH, op,
                            path + ": class " + std::to_string(c.classes_[k]) +
                                " has other feature sets than class " + std::to_string(c.classes_[0]));
            const auto densities = detail::densitiesOf(c.models_[k]);
            if (densities.second != c.sets_.size() || densities.second == 0)
                throw Error(STATUS_MODEL_INCONSISTENT, op,
                            path + ": class " + std::to_string(c.classes_[k]) + " is not trained");
        }
        c.features_ = detail::width(c.sets_);
        c.unmarkWidth();
        std::vector<char> inSet(c.features_, 0);
        for (const std::vector<int32_t> &set : c.sets_)
            for (int32_t f : set)
                inSet[static_cast<std::size_t>(f)] = 1;
        for (std::size_t f = 0; f < c.features_; ++f)
            if (!inSet[f])
                c.dropped_.push_back(static_cast<int32_t>(f));
        c.used_ = inSet;
        for (std::size_t k = 0; k < count; ++k)
            c.counts_.push_back(detail::densitiesOf(c.models_[k]).first[0].sampleCount);
        c.options_.sets = Sets::groups;
        c.options_.groups = c.sets_;
        c.priorStrength_ = 0;
        for (std::size_t k = 0; k < count; ++k) {
            const int32_t status = cmath_categoryModelBayesian_prepare(&c.models_[k]);
            if (status < 0)
                throw Error(status, op,
                            path + ": class " + std::to_string(c.classes_[k]) + ": " +
                                c.diagnose(k, "cannot score"));
        }
        return c;
    }

private:
    // Rows of X, checked: one width (expected, or that of the first row when
    // 0), and, with labels, one label per row.
    static std::vector<double> flatten(const char *op, const std::vector<std::vector<double>> &X,
                                       std::size_t expected, const std::vector<int32_t> *labels)
    {
        if (labels && labels->size() != X.size())
            throw Error(STATUS_DIMENSION_MISMATCH, op,
                        std::to_string(X.size()) + " rows and " + std::to_string(labels->size()) + " labels");
        const std::size_t cols = expected != 0 ? expected : X.empty() ? 0 : X[0].size();
        std::vector<double> block;
        block.reserve(X.size() * cols);
        for (std::size_t i = 0; i < X.size(); ++i) {
            if (X[i].size() != cols)
                throw Error(STATUS_DIMENSION_MISMATCH, op,
                            "row " + std::to_string(i) + " has " + std::to_string(X[i].size()) +
                                " values; expected " + std::to_string(cols) +
                                (expected != 0 ? " (the classifier was fitted on rows of " + std::to_string(expected) +
                                                     " features)"
                                               : std::string()));
            block.insert(block.end(), X[i].begin(), X[i].end());
        }
        return block;
    }

    void requireFitted(const char *op) const
    {
        if (empty())
            throw Error(CSTD_STATUS_BAD_ARGUMENT, op, "the classifier is not fitted (fit or load it first)");
    }

    // Rows of the fitted width whose used values are finite.
    void checkInput(const char *op, const double *X, std::size_t rows, std::size_t cols) const
    {
        requireFitted(op);
        if (cols != features_)
            throw Error(STATUS_DIMENSION_MISMATCH, op,
                        "rows of " + std::to_string(cols) + " values; the classifier was fitted on rows of " +
                            std::to_string(features_) + " features");
        if (rows > 0 && !X)
            throw Error(CSTD_STATUS_BAD_ARGUMENT, op, "no values for " + std::to_string(rows) + " rows");
        if (rows > static_cast<std::size_t>(INTPTR_MAX) / (cols + classes_.size()) / sizeof(double))
            throw Error(CSTD_STATUS_SIZE_OVERFLOW, op, std::to_string(rows) + " rows");
        checkFinite(op, X, rows, cols, used_);
    }

    static void checkFinite(const char *op, const double *X, std::size_t rows, std::size_t cols,
                            const std::vector<char> &used)
    {
        for (std::size_t i = 0; i < rows; ++i)
            for (std::size_t f = 0; f < cols; ++f)
                if (used[f] && !std::isfinite(X[i * cols + f]))
                    throw Error(STATUS_NOT_FINITE, op,
                                "row " + std::to_string(i) + ", feature " + std::to_string(f) + ": " +
                                    std::to_string(X[i * cols + f]) + " is not a finite number");
    }

    // The log of each class's prior, in class order; empty for none.
    std::vector<double> logClassPriors(const char *op) const
    {
        std::vector<double> logs;
        if (classPriors_ == ClassPriors::none)
            return logs;
        std::vector<double> weights;
        for (std::size_t k = 0; k < classes_.size(); ++k) {
            if (classPriors_ == ClassPriors::frequencies) {
                weights.push_back(static_cast<double>(counts_[k]));
                continue;
            }
            const auto entry = given_.find(classes_[k]);
            if (entry == given_.end())
                throw Error(CSTD_STATUS_BAD_ARGUMENT, op,
                            "class " + std::to_string(classes_[k]) + " has no prior among the given ones");
            weights.push_back(entry->second);
        }
        double sum = 0.0;
        for (double w : weights)
            sum += w;
        if (!(sum > 0.0) || !std::isfinite(sum))
            throw Error(CSTD_STATUS_BAD_ARGUMENT, op, "the class priors sum to " + std::to_string(sum));
        for (double w : weights)
            logs.push_back(std::log(w / sum));
        return logs;
    }

    void batch(const char *op, const double *X, std::size_t rows, double *probabilities, int32_t *best) const
    {
        // The models are prepared, and by "Threads" in mthb.h classifying
        // prepared models only reads them: the C signature is not const, the call is.
        const int32_t status = cmath_categoryModelBayesian_classifyBatch(
            const_cast<cstd_vector_cmath_categoryModelBayesian *>(models_.get()), X, static_cast<intptr_t>(rows),
            static_cast<int32_t>(features_), probabilities, best);
        if (status < 0)
            throw Error(status, op, "cmath_categoryModelBayesian_classifyBatch");
    }

    // rows x classes match scores, plus logPriors when given.
    Matrix scores(const char *op, const double *X, std::size_t rows, const std::vector<double> &logPriors) const
    {
        Matrix s(rows, classes_.size());
        Pattern pattern;
        const cmath_categoryModelBayesian *models = models_.data();
        for (std::size_t i = 0; i < rows; ++i) {
            pattern.setValues(X + i * features_, features_);
            for (std::size_t k = 0; k < classes_.size(); ++k) {
                double score = 0.0;
                // Prepared: the score only reads the model ("Threads" in mthb.h).
                const int32_t status = cmath_categoryModelBayesian_matchScore(
                    const_cast<cmath_categoryModelBayesian *>(&models[k]), pattern.get(), &score);
                if (status < 0)
                    throw Error(status, op,
                                "row " + std::to_string(i) + ", class " + std::to_string(classes_[k]) +
                                    ": cmath_categoryModelBayesian_matchScore");
                s(i, k) = logPriors.empty() ? score : score + logPriors[k];
            }
        }
        return s;
    }

    // The sets of the options over cols features, checked.
    std::vector<std::vector<int32_t>> optionSets(const char *op, std::size_t cols) const
    {
        std::vector<std::vector<int32_t>> sets;
        if (options_.sets == Sets::joint) {
            sets.emplace_back();
            for (std::size_t f = 0; f < cols; ++f)
                sets.back().push_back(static_cast<int32_t>(f));
        } else if (options_.sets == Sets::naive) {
            for (std::size_t f = 0; f < cols; ++f)
                sets.push_back({static_cast<int32_t>(f)});
        } else {
            sets = options_.groups;
            for (std::size_t s = 0; s < sets.size(); ++s)
                for (std::size_t j = 0; j < sets[s].size(); ++j) {
                    const int32_t f = sets[s][j];
                    if (f < 0 || static_cast<std::size_t>(f) >= cols)
                        throw Error(STATUS_DIMENSION_MISMATCH, op,
                                    "feature set " + std::to_string(s) + " holds feature " + std::to_string(f) +
                                        "; the rows have features 0 to " + std::to_string(cols - 1));
                    if (std::find(sets[s].begin(), sets[s].begin() + static_cast<std::ptrdiff_t>(j), f) !=
                        sets[s].begin() + static_cast<std::ptrdiff_t>(j))
                        throw Error(CSTD_STATUS_BAD_ARGUMENT, op,
                                    "feature set " + std::to_string(s) + " holds feature " + std::to_string(f) +
                                        " twice");
                }
        }
        return sets;
    }

    // The statistics of a fit: the features used, the dropped ones, and the
    // prior's mean and variance of each feature.
    void learnStatistics(const char *op, const double *X, std::size_t rows, std::size_t cols, const int32_t *y)
    {
        std::vector<std::vector<int32_t>> sets = optionSets(op, cols);
        used_.assign(cols, 0);
        for (const std::vector<int32_t> &set : sets)
            for (int32_t f : set)
                used_[static_cast<std::size_t>(f)] = 1;
        checkFinite(op, X, rows, cols, used_);

        const std::size_t K = classes_.size();
        std::vector<std::size_t> index(rows);
        std::vector<double> n(K, 0.0);
        for (std::size_t i = 0; i < rows; ++i) {
            index[i] = classIndex(y[i]);
            n[index[i]] += 1.0;
        }
        std::vector<double> classMean(K * cols, 0.0), overall(cols, 0.0);
        for (std::size_t i = 0; i < rows; ++i)
            for (std::size_t f = 0; f < cols; ++f)
                if (used_[f]) {
                    classMean[index[i] * cols + f] += X[i * cols + f];
                    overall[f] += X[i * cols + f];
                }
        for (std::size_t k = 0; k < K; ++k)
            for (std::size_t f = 0; f < cols; ++f)
                classMean[k * cols + f] /= n[k];
        const double N = static_cast<double>(rows);
        for (std::size_t f = 0; f < cols; ++f)
            overall[f] /= N;
        std::vector<double> pooled(cols, 0.0), spread(cols, 0.0);
        std::vector<char> constant(cols, 1);
        for (std::size_t i = 0; i < rows; ++i)
            for (std::size_t f = 0; f < cols; ++f)
                if (used_[f]) {
                    const double x = X[i * cols + f];
                    const double within = x - classMean[index[i] * cols + f], around = x - overall[f];
                    pooled[f] += within * within;
                    spread[f] += around * around;
                    if (x != X[f])
                        constant[f] = 0;
                }
        dropped_.clear();
        for (std::size_t f = 0; f < cols; ++f) {
            pooled[f] /= N;
            spread[f] /= N;
            // Constant within every class but not over the data: the pooled
            // variance, zero, would help no class.
            if (pooled[f] == 0.0)
                pooled[f] = spread[f];
            if (used_[f] && constant[f]) {
                dropped_.push_back(static_cast<int32_t>(f));
                used_[f] = 0;
            }
        }
        sets_.clear();
        for (std::vector<int32_t> &set : sets) {
            set.erase(std::remove_if(set.begin(), set.end(),
                                     [&](int32_t f) { return !used_[static_cast<std::size_t>(f)]; }),
                      set.end());
            if (!set.empty())
                sets_.push_back(set);
        }
        if (sets_.empty())
            throw Error(STATUS_DEGENERATE, op,
                        dropped_.empty() ? std::string("no feature set holds a feature")
                                         : "every feature of the sets is constant over the data: nothing to learn");
        priorMean_ = overall;
        priorVariance_ = pooled;
    }

    std::size_t classIndex(int32_t label) const
    {
        return static_cast<std::size_t>(std::lower_bound(classes_.begin(), classes_.end(), label) - classes_.begin());
    }

    // A model of the label holding the prior's pseudo-samples, one density per set.
    CategoryModel priorModel(int32_t label) const
    {
        CategoryModel prior(label, sets_);
        check(cstd_vector_cmath_PDFMultivariateNormal_reserve(&prior.record().densities,
                                                              static_cast<intptr_t>(sets_.size())),
              "cstd_vector_cmath_PDFMultivariateNormal_reserve");
        for (const std::vector<int32_t> &set : sets_) {
            const std::size_t d = set.size();
            std::vector<double> mean(d), covariance(d * d, 0.0);
            for (std::size_t j = 0; j < d; ++j) {
                mean[j] = priorMean_[static_cast<std::size_t>(set[j])];
                covariance[j * d + j] = priorVariance_[static_cast<std::size_t>(set[j])];
            }
            Density density = Density::fromStatistics(priorStrength_, mean, covariance);
            density.setIdentifier(label);
            check(cstd_vector_cmath_PDFMultivariateNormal_pushBack(&prior.record().densities, density.get()),
                  "cstd_vector_cmath_PDFMultivariateNormal_pushBack");
        }
        return prior;
    }

    // fit (fresh) or partialFit: the new state is built aside and taken on success.
    void train(const char *op, const double *X, std::size_t rows, std::size_t cols, const int32_t *y, bool fresh)
    {
        if (rows == 0 || cols == 0)
            throw Error(CSTD_STATUS_BAD_ARGUMENT, op,
                        std::to_string(rows) + " rows of " + std::to_string(cols) + " values: nothing to learn");
        if (!X || !y)
            throw Error(CSTD_STATUS_BAD_ARGUMENT, op, "no values or no labels");
        if (cols > static_cast<std::size_t>(INT32_MAX))
            throw Error(CSTD_STATUS_SIZE_OVERFLOW, op, std::to_string(cols) + " features per row");
        if (!fresh && cols != features_)
            throw Error(STATUS_DIMENSION_MISMATCH, op,
                        "rows of " + std::to_string(cols) + " values; the classifier was fitted on rows of " +
                            std::to_string(features_) + " features");

        Classifier next;
        next.options_ = options_;
        next.classPriors_ = classPriors_;
        next.given_ = given_;
        std::vector<int32_t> labels(y, y + rows);
        std::sort(labels.begin(), labels.end());
        labels.erase(std::unique(labels.begin(), labels.end()), labels.end());
        if (fresh) {
            next.classes_ = labels;
            next.features_ = cols;
            next.priorStrength_ = options_.priorStrength;
            next.learnStatistics(op, X, rows, cols, y);
        } else {
            next.features_ = features_;
            next.sets_ = sets_;
            next.dropped_ = dropped_;
            next.used_ = used_;
            next.priorMean_ = priorMean_;
            next.priorVariance_ = priorVariance_;
            next.priorStrength_ = priorStrength_;
            checkFinite(op, X, rows, cols, used_);
            std::merge(classes_.begin(), classes_.end(), labels.begin(), labels.end(),
                       std::back_inserter(next.classes_));
            next.classes_.erase(std::unique(next.classes_.begin(), next.classes_.end()), next.classes_.end());
        }
        // One model per class: the present ones copied, the new ones empty.
        std::vector<char> created(next.classes_.size(), 0);
        next.counts_.assign(next.classes_.size(), 0);
        next.models_.reserve(next.classes_.size());
        for (std::size_t k = 0; k < next.classes_.size(); ++k) {
            const int32_t label = next.classes_[k];
            const std::size_t old = classIndex(label);
            if (!fresh && old < classes_.size() && classes_[old] == label) {
                next.models_.pushBack(models_[old]);
                next.counts_[k] = counts_[old];
            } else {
                next.models_.pushBack(CategoryModel(label, next.sets_));
                created[k] = 1;
            }
        }
        // Adaptation, sample by sample in the order given.
        Pattern sample;
        cmath_categoryModelBayesian *models = next.models_.data();
        for (std::size_t i = 0; i < rows; ++i) {
            const std::size_t k = next.classIndex(y[i]);
            sample.setValues(X + i * cols, cols);
            const int32_t status = cmath_categoryModelBayesian_adapt(&models[k], sample.get());
            if (status < 0)
                throw Error(status, op,
                            "row " + std::to_string(i) + " of class " + std::to_string(y[i]) +
                                ": cmath_categoryModelBayesian_adapt");
            ++next.counts_[k];
        }
        // The prior of each new class, with the class's samples folded in.
        if (next.priorStrength_ > 0)
            for (std::size_t k = 0; k < next.classes_.size(); ++k)
                if (created[k]) {
                    CategoryModel prior = next.priorModel(next.classes_[k]);
                    const int32_t status = cmath_categoryModelBayesian_merge(prior.get(), &models[k]);
                    if (status < 0)
                        throw Error(status, op,
                                    "class " + std::to_string(next.classes_[k]) +
                                        ": cmath_categoryModelBayesian_merge of the prior");
                    check(cmath_categoryModelBayesian_assign(&models[k], prior.get()),
                          "cmath_categoryModelBayesian_assign");
                }
        for (std::size_t k = 0; k < next.classes_.size(); ++k) {
            const int32_t status = cmath_categoryModelBayesian_prepare(&models[k]);
            if (status < 0)
                throw Error(status, op,
                            "class " + std::to_string(next.classes_[k]) + ": " +
                                next.diagnose(k, "has a singular covariance") +
                                "; a prior keeps it regular (Options::priorStrength, e.g. 3 pseudo-samples), "
                                "or choose other feature sets (Sets::naive or groups)");
        }
        swap(next);
    }

    // What makes the covariance of class k singular, as far as its statistics
    // tell: too few samples, a feature without spread, two features moving as one.
    std::string diagnose(std::size_t k, const char *verdict)
    {
        auto densities = detail::densitiesOf(models_[k]);
        for (std::size_t s = 0; s < densities.second && s < sets_.size(); ++s) {
            cmath_PDFMultivariateNormal &density = densities.first[s];
            if (cmath_PDFMultivariateNormal_prepare(&density) >= 0)
                continue;
            const std::vector<int32_t> &set = sets_[s];
            const std::size_t d = set.size();
            if (density.sampleCount <= 0 || density.covariance.rows != static_cast<int32_t>(d) ||
                density.mean.rows != static_cast<int32_t>(d))
                break;
            const double *const *c = density.covariance.rowPointers;
            const double *const *mean = density.mean.rowPointers;
            const std::string said =
                verdict + (sets_.size() > 1 ? " in feature set " + std::to_string(s) : std::string()) + ": ";
            if (static_cast<std::size_t>(density.sampleCount) <= d)
                return said + "it has " + std::to_string(density.sampleCount) +
                       " samples for a set of " + std::to_string(d) + " features, which needs at least " +
                       std::to_string(d + 1);
            for (std::size_t j = 0; j < d; ++j)
                // A spread within rounding of the mean is none (as the log density judges it).
                if (std::sqrt(c[j][j]) <= DBL_EPSILON * std::fabs(mean[j][0]))
                    return said + "feature " + std::to_string(set[j]) +
                           " is constant within the class (every sample has " + std::to_string(mean[j][0]) + ")";
            for (std::size_t j = 0; j < d; ++j)
                for (std::size_t l = j + 1; l < d; ++l)
                    if (std::fabs(c[j][l]) >= (1.0 - 1e-10) * std::sqrt(c[j][j] * c[l][l]))
                        return said + "feature " + std::to_string(set[l]) + " duplicates feature " +
                               std::to_string(set[j]) + " within the class (correlation " +
                               (c[j][l] < 0 ? "-1)" : "1)");
            return said + "its features are linearly dependent within the class";
        }
        return verdict;
    }

    // Every model gets one more set, {features_ - 1}, with a density without
    // information: the stored record of the width of the rows.
    void markWidth(CategoryModels &models) const
    {
        std::vector<std::vector<int32_t>> sets = sets_;
        sets.push_back({static_cast<int32_t>(features_ - 1)});
        detail::FeatureSets marked(sets);
        Density none = Density::fromStatistics(1, {0.0}, {std::numeric_limits<double>::infinity()});
        for (cmath_categoryModelBayesian &m : models) {
            none.setIdentifier(m.identifier);
            check(cmath_categoryModelBayesian_setDependentFeatureSets(&m, marked.get()),
                  "cmath_categoryModelBayesian_setDependentFeatureSets");
            check(cstd_vector_cmath_PDFMultivariateNormal_pushBack(&m.densities, none.get()),
                  "cstd_vector_cmath_PDFMultivariateNormal_pushBack");
        }
    }

    // Removes that record when every model carries it.
    void unmarkWidth()
    {
        if (sets_.size() < 2 || sets_.back() != std::vector<int32_t>{static_cast<int32_t>(features_ - 1)})
            return;
        for (cmath_categoryModelBayesian &m : models_)
            if (!detail::uninformative(detail::densitiesOf(m).first[sets_.size() - 1]))
                return;
        sets_.pop_back();
        detail::FeatureSets unmarked(sets_);
        for (cmath_categoryModelBayesian &m : models_) {
            check(cmath_categoryModelBayesian_setDependentFeatureSets(&m, unmarked.get()),
                  "cmath_categoryModelBayesian_setDependentFeatureSets");
            check(cstd_vector_cmath_PDFMultivariateNormal_popBack(&m.densities),
                  "cstd_vector_cmath_PDFMultivariateNormal_popBack");
        }
    }

    Options options_;
    ClassPriors classPriors_ = ClassPriors::none;
    std::map<int32_t, double> given_;
    CategoryModels models_;
    std::vector<int32_t> classes_;
    std::vector<int64_t> counts_;
    std::vector<std::vector<int32_t>> sets_;
    std::vector<int32_t> dropped_;
    std::vector<char> used_;               // per feature: held by a set
    std::vector<double> priorMean_, priorVariance_; // per feature, for new classes
    int32_t priorStrength_ = 0;
    std::size_t features_ = 0;
};

} // namespace mthb

#endif // MTHB_HPP
