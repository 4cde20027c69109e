/*
 * classifier.hpp - mthb::Classifier, the C++17 owner of one estimator of
 * estimator.h: the classifier users fit, save and serve. Header-only, over
 * the exported functions of estimator.h and of the system module's file
 * services (csys.h); it adds no symbol to any library and no policy of its
 * own: the feature sets, the features left out, the prior of pseudo-samples,
 * the class priors, missing values, the diagnosis of a class that cannot
 * score and the stored format are the estimator's (estimator.h says how).
 *
 *   mthb::Classifier model;
 *   model.fit(X, rows, cols, y);                       // X row-major, y one label per row
 *   std::vector<int32_t> labels = model.predict(Z, n, cols);
 *   mthb::Matrix p = model.predictProba(Z, n, cols);   // n x classes().size()
 *   model.predictProba(mthb::MatrixView::fromEigen(map), out, size);  // no copy, no allocation here
 *
 * Blocks of rows. Every training and prediction call takes a MatrixView
 * (data, rows, cols and the strides of rows and columns, in doubles): a
 * row-major or column-major block, a block inside a larger one, an Eigen
 * matrix or Map (fromEigen), a cv::Mat of CV_64FC1
 * (MatrixView::strided(m.ptr<double>(), m.rows, m.cols, m.step1(), 1)), all
 * read in place without a copy. Overloads take a row-major pointer, rows and
 * cols, or a vector of rows (copied into one block).
 *
 * Classes are the distinct labels, kept in ascending order; every per-class
 * column (predictProba, predictLogProba, logLikelihoods) and every per-class
 * query follows that order. A class may carry a name (fit's ClassNames); one
 * without is named by its label in decimal.
 *
 * Options: the feature sets (Sets::joint, the default; Sets::naive; or
 * groups of feature indices, Sets::groups) and the missing-value policy and
 * memory limit apply to the next fit; the prior strength and the class
 * priors apply to the next fit too, and to a fitted classifier at once: its
 * scoring models are derived again from the statistics it keeps (no row is
 * read again). Each setter is all or nothing: a refused value, or a fitted
 * classifier whose models cannot be derived with it (given class priors that
 * miss a class), throws and leaves the classifier as it was.
 *
 * Learning: fit learns afresh, partialFit adds rows (a new label adds a
 * class), merge adds what another classifier of the same width and feature
 * sets learnt (as if its rows had been learnt here); each is all or nothing.
 * A classifier loaded from a part of a training in parts may hold
 * statistics that cannot score yet: finalize derives its models, or throws
 * why it cannot.
 *
 * Threads. The const members only read the estimator, so once fitted or
 * loaded one Classifier may be used by any number of threads at once
 * through them (predict, predictProba, predictLogProba, logLikelihoods, save,
 * the queries) without a lock, as long as no thread changes it meanwhile.
 * The classifier starts no threads.
 *
 * Failures throw mthb::Error: the status, its name (mthb_statusName), the
 * estimator's sentence (the class, feature, row or file concerned) and its
 * failure record as data (Error::failure()), and for file operations the
 * file (Error::path()) and, for a failure of the operating system, its errno
 * (Error::systemError()).
 */
#ifndef MTHB_CLASSIFIER_HPP
#define MTHB_CLASSIFIER_HPP

#include <mthb/records.hpp>

#include <mthb/estimator.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace mthb {

/** A matrix of doubles, rows() x cols(), stored row-major: entry (i, j) is
 *  values()[i * cols() + j]. */
class Matrix {
public:
    Matrix() = default;
    Matrix(std::size_t rowCount, std::size_t colCount) : rows_(rowCount), cols_(colCount), values_(rowCount * colCount)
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

/**
 * A block of rows x cols doubles read in place (cmath_matrixView): element
 * (i, j) is data[i * rowStride + j * colStride], strides in doubles and of
 * either sign. It only points at the caller's storage, which must outlive
 * the calls it is given to.
 */
class MatrixView {
public:
    /** No rows. */
    MatrixView() noexcept : v_{nullptr, 0, 0, 0, 1} {}
    /** Row-major rows x cols at data. */
    MatrixView(const double *data, std::size_t rows, std::size_t cols) noexcept
        : v_{data, static_cast<intptr_t>(rows), static_cast<intptr_t>(cols), static_cast<intptr_t>(cols), 1}
    {
    }
    /** The values of a Matrix. */
    MatrixView(const Matrix &m) noexcept : MatrixView(m.data(), m.rows(), m.cols()) {}
    /** Any strides. */
    static MatrixView strided(const double *data, std::ptrdiff_t rows, std::ptrdiff_t cols, std::ptrdiff_t rowStride,
                              std::ptrdiff_t colStride) noexcept
    {
        MatrixView view;
        view.v_ = cmath_matrixView{data, rows, cols, rowStride, colStride};
        return view;
    }
    /** Column-major rows x cols at data (columns one after the other). */
    static MatrixView columnMajor(const double *data, std::size_t rows, std::size_t cols) noexcept
    {
        return strided(data, static_cast<std::ptrdiff_t>(rows), static_cast<std::ptrdiff_t>(cols), 1,
                       static_cast<std::ptrdiff_t>(rows));
    }
    /** An Eigen dense expression with direct access (Matrix, Map, Block, Ref
     *  of doubles), row- or column-major, with its inner and outer strides. */
    template <class Dense> static MatrixView fromEigen(const Dense &m) noexcept
    {
        static_assert(std::is_same<typename Dense::Scalar, double>::value, "a block of doubles");
        const std::ptrdiff_t inner = m.innerStride(), outer = m.outerStride();
        return Dense::IsRowMajor ? strided(m.data(), m.rows(), m.cols(), outer, inner)
                                 : strided(m.data(), m.rows(), m.cols(), inner, outer);
    }

    std::ptrdiff_t rows() const noexcept { return v_.rows; }
    std::ptrdiff_t cols() const noexcept { return v_.cols; }
    const cmath_matrixView &get() const noexcept { return v_; }

private:
    cmath_matrixView v_;
};

/** The scoring models of a ready classifier, one per class in class order
 *  (identifier the label), prepared, read only; valid until the classifier
 *  next changes. get() hands them to the scoring calls of mthb.h. */
class ModelsView {
public:
    explicit ModelsView(const cstd_vector_cmath_categoryModelBayesian *models) noexcept : v_(models) {}
    std::size_t size() const noexcept { return static_cast<std::size_t>(cstd_vector__sizeOf(v_)); }
    const cmath_categoryModelBayesian *begin() const noexcept
    {
        return static_cast<const cmath_categoryModelBayesian *>(cstd_vector__elementsOf(v_));
    }
    const cmath_categoryModelBayesian *end() const noexcept { return begin() + size(); }
    /** Model index, unchecked. */
    const cmath_categoryModelBayesian &operator[](std::size_t index) const noexcept { return begin()[index]; }
    const cstd_vector_cmath_categoryModelBayesian *get() const noexcept { return v_; }

private:
    const cstd_vector_cmath_categoryModelBayesian *v_;
};

namespace detail {

// A byte vector (a generic vector of element size 1) owned for one call.
class Bytes {
public:
    Bytes() { check(cstd_vector__constructWithVtable(&v_, 0, 1, nullptr), "cstd_vector__constructWithVtable"); }
    Bytes(const Bytes &) = delete;
    Bytes &operator=(const Bytes &) = delete;
    ~Bytes() { cstd_vector__destruct(&v_); }
    cstd_vector *get() noexcept { return &v_; }
    const void *data() const noexcept { return cstd_vector__elementsOf(&v_); }
    intptr_t size() const noexcept { return cstd_vector__sizeOf(&v_); }

private:
    cstd_vector v_;
};

// A block of the memory service released at the end of a scope.
struct ServiceBlock {
    void *data = nullptr;
    ServiceBlock() = default;
    ServiceBlock(const ServiceBlock &) = delete;
    ServiceBlock &operator=(const ServiceBlock &) = delete;
    ~ServiceBlock() { csys_memory_free_internal(&data); }
};

// Writes size bytes to path whole, by the rules of csys_output_open: a
// regular file is replaced through a temporary of its directory (its mode
// kept), a link written through, a device, FIFO or "-" (the standard
// output) written in place, a directory refused.
inline void writeFile(const char *op, const std::string &path, const void *data, intptr_t size)
{
    csys_output *out = nullptr;
    int32_t status = csys_output_open(path.c_str(), 0, nullptr, 0, &out);
    if (status < 0)
        throw Error::ofFile(status, op, path, "cannot open it for writing");
    status = csys_output_write(out, data, size);
    if (status < 0) {
        // A failed discard has done nothing: the second call does the work.
        if (csys_output_discard(&out) < 0)
            csys_output_discard(&out);
        throw Error::ofFile(status, op, path, "cannot write it");
    }
    status = csys_output_commit(&out);
    if (status < 0)
        throw Error::ofFile(status, op, path, "cannot finish writing it");
}

} // namespace detail

/**
 * A Bayesian classifier of multivariate normal densities with the interface
 * of an estimator: fit on a block of rows and their labels, then predict,
 * predictProba, predictLogProba and logLikelihoods on blocks of rows; merge,
 * save, load. See the top of this header.
 */
class Classifier {
public:
    /** The prior strength by default: the estimator's
     *  (CMATH_ESTIMATOR_DEFAULT_PRIOR_STRENGTH pseudo-samples per class). */
    static constexpr int32_t kDefaultPriorStrength = CMATH_ESTIMATOR_DEFAULT_PRIOR_STRENGTH;
    /** The memory limit by default (CMATH_ESTIMATOR_DEFAULT_MEMORY_LIMIT bytes). */
    static constexpr int64_t kDefaultMemoryLimit = CMATH_ESTIMATOR_DEFAULT_MEMORY_LIMIT;

    enum class Sets { joint, naive, groups };
    /** none: every class weighted alike; frequencies: each class's share of
     *  the rows learnt; given: probabilities by label. */
    enum class ClassPriors { none, frequencies, given };
    /** marginalise: a NaN value is a missing feature; error: it is refused. */
    enum class MissingValues { marginalise, error };
    /** Names of classes by label, for fit and partialFit. */
    using ClassNames = std::map<int32_t, std::string>;

    struct Options {
        Sets sets = Sets::joint;
        /** The sets of Sets::groups: feature indices, each at most once per set. */
        std::vector<std::vector<int32_t>> groups;
        /** Pseudo-samples of the prior of each class, >= 0 (0: no prior). */
        int32_t priorStrength = kDefaultPriorStrength;
        MissingValues missingValues = MissingValues::marginalise;
        /** The most bytes the statistics and models may take, and a file
         *  that load reads may hold (see cmath_estimator_setMemoryLimit). */
        int64_t memoryLimit = kDefaultMemoryLimit;
    };

    /** An empty classifier with the default options. */
    Classifier() { check(cmath_estimator_new(&e_), "cmath_estimator_new"); }
    explicit Classifier(const Options &options) : Classifier() { setOptions(options); }
    /** An independent copy: options, what was learnt, scoring models. */
    Classifier(const Classifier &other)
    {
        if (other.e_ == nullptr)
            check(cmath_estimator_new(&e_), "cmath_estimator_new");
        else
            check(cmath_estimator_newClone(&e_, other.e_), "cmath_estimator_newClone");
    }
    Classifier &operator=(const Classifier &other)
    {
        if (this != &other) {
            Classifier copy(other);
            swap(copy);
        }
        return *this;
    }
    /** Takes other's estimator; other is left empty, with the default options. */
    Classifier(Classifier &&other) noexcept : e_(other.e_) { other.e_ = nullptr; }
    Classifier &operator=(Classifier &&other) noexcept
    {
        if (this != &other) {
            Classifier taken(std::move(other));
            swap(taken);
        }
        return *this;
    }
    ~Classifier()
    {
        // A failed release has kept what it could not release: a second call
        // finishes the work.
        if (e_ != nullptr && cmath_estimator_delete(&e_) < 0)
            cmath_estimator_delete(&e_);
    }
    void swap(Classifier &other) noexcept { std::swap(e_, other.e_); }

    // ---- Options ----

    /** All options at once, all or nothing. */
    Classifier &setOptions(const Options &options)
    {
        return change("mthb::Classifier::setOptions", true, [&](cmath_estimator *e) {
            setSets(e, options.sets, options.groups);
            setPrior(e, options.priorStrength);
            setMissing(e, options.missingValues);
            setLimit(e, options.memoryLimit);
        });
    }
    /** The options as set (or as a loaded file gave them). */
    Options options() const
    {
        Options o;
        if (e_ == nullptr)
            return o;
        int32_t kind = 0, groups = 0, policy = 0;
        check(cmath_estimator_getFeatureSetsOption(e_, &kind, &groups, nullptr, nullptr),
              "cmath_estimator_getFeatureSetsOption");
        o.sets = kind == CMATH_FEATURE_SETS_NAIVE ? Sets::naive : kind == CMATH_FEATURE_SETS_GROUPS ? Sets::groups
                                                                                                    : Sets::joint;
        if (groups > 0) {
            std::vector<int32_t> sizes(static_cast<std::size_t>(groups));
            check(cmath_estimator_getFeatureSetsOption(e_, nullptr, &groups, sizes.data(), nullptr),
                  "cmath_estimator_getFeatureSetsOption");
            std::size_t total = 0;
            for (int32_t n : sizes)
                total += static_cast<std::size_t>(n);
            std::vector<int32_t> indices(total);
            check(cmath_estimator_getFeatureSetsOption(e_, nullptr, &groups, sizes.data(), indices.data()),
                  "cmath_estimator_getFeatureSetsOption");
            auto at = indices.begin();
            for (int32_t n : sizes) {
                o.groups.emplace_back(at, at + n);
                at += n;
            }
        }
        check(cmath_estimator_getPriorStrength(e_, &o.priorStrength), "cmath_estimator_getPriorStrength");
        check(cmath_estimator_getMissingValues(e_, &policy), "cmath_estimator_getMissingValues");
        o.missingValues = policy == CMATH_MISSING_ERROR ? MissingValues::error : MissingValues::marginalise;
        check(cmath_estimator_getMemoryLimit(e_, &o.memoryLimit), "cmath_estimator_getMemoryLimit");
        return o;
    }
    /** Sets::joint or Sets::naive (Sets::groups takes the groups below). */
    Classifier &setFeatureSets(Sets sets)
    {
        return change("mthb::Classifier::setFeatureSets", false, [&](cmath_estimator *e) { setSets(e, sets, {}); });
    }
    /** Sets::groups with these sets. */
    Classifier &setFeatureSets(const std::vector<std::vector<int32_t>> &groups)
    {
        return change("mthb::Classifier::setFeatureSets", false,
                      [&](cmath_estimator *e) { setSets(e, Sets::groups, groups); });
    }
    Classifier &setPriorStrength(int32_t pseudoSamples)
    {
        return change("mthb::Classifier::setPriorStrength", true,
                      [&](cmath_estimator *e) { setPrior(e, pseudoSamples); });
    }
    Classifier &setMissingValues(MissingValues policy)
    {
        return change("mthb::Classifier::setMissingValues", false,
                      [&](cmath_estimator *e) { setMissing(e, policy); });
    }
    Classifier &setMemoryLimit(int64_t bytes)
    {
        return change("mthb::Classifier::setMemoryLimit", false, [&](cmath_estimator *e) { setLimit(e, bytes); });
    }

    /** ClassPriors::none or ClassPriors::frequencies (ClassPriors::given takes
     *  the probabilities below). */
    Classifier &setClassPriors(ClassPriors kind)
    {
        static const char *const op = "mthb::Classifier::setClassPriors";
        if (kind == ClassPriors::given)
            throw Error(CSTD_STATUS_BAD_ARGUMENT, op,
                        "given class priors need their probabilities (a map or vector label -> probability)");
        return change(op, true, [&](cmath_estimator *e) {
            const int32_t status = cmath_estimator_setClassPriors(
                e, kind == ClassPriors::frequencies ? CMATH_CLASS_PRIORS_FREQUENCIES : CMATH_CLASS_PRIORS_UNIFORM,
                nullptr, nullptr, 0);
            if (status < 0)
                throw Error(status, op);
        });
    }
    /** Given priors, label -> probability (normalised over the classes; every
     *  class needs one). */
    Classifier &setClassPriors(const std::map<int32_t, double> &priors)
    {
        static const char *const op = "mthb::Classifier::setClassPriors";
        std::vector<int32_t> labels;
        std::vector<double> values;
        std::string listed;
        for (const auto &entry : priors) {
            labels.push_back(entry.first);
            values.push_back(entry.second);
            listed += (listed.empty() ? "class " : ", class ") + std::to_string(entry.first) + ": " +
                      std::to_string(entry.second);
        }
        const int32_t count = detail::count32(labels.size(), op, "class priors");
        return change(op, true, [&](cmath_estimator *e) {
            const int32_t status =
                cmath_estimator_setClassPriors(e, CMATH_CLASS_PRIORS_GIVEN, labels.data(), values.data(), count);
            if (status < 0)
                throw Error(status, op, "the class priors (" + listed + ") are refused");
        });
    }
    /** Given priors, priors[label] for the labels 0, 1, ... */
    Classifier &setClassPriors(const std::vector<double> &priors)
    {
        std::map<int32_t, double> byLabel;
        for (std::size_t k = 0; k < priors.size() && k <= static_cast<std::size_t>(INT32_MAX); ++k)
            byLabel[static_cast<int32_t>(k)] = priors[k];
        return setClassPriors(byLabel);
    }
    /** The kind of class priors set. */
    ClassPriors classPriors() const
    {
        int32_t kind = CMATH_CLASS_PRIORS_UNIFORM;
        if (e_ != nullptr)
            check(cmath_estimator_getClassPriorsOption(e_, &kind, nullptr, nullptr, nullptr),
                  "cmath_estimator_getClassPriorsOption");
        return kind == CMATH_CLASS_PRIORS_FREQUENCIES ? ClassPriors::frequencies
               : kind == CMATH_CLASS_PRIORS_GIVEN     ? ClassPriors::given
                                                      : ClassPriors::none;
    }
    /** The given class priors by label (empty unless ClassPriors::given). */
    std::map<int32_t, double> givenClassPriors() const
    {
        std::map<int32_t, double> out;
        int32_t count = 0;
        if (e_ == nullptr)
            return out;
        check(cmath_estimator_getClassPriorsOption(e_, nullptr, &count, nullptr, nullptr),
              "cmath_estimator_getClassPriorsOption");
        std::vector<int32_t> labels(static_cast<std::size_t>(count));
        std::vector<double> priors(labels.size());
        check(cmath_estimator_getClassPriorsOption(e_, nullptr, &count, labels.data(), priors.data()),
              "cmath_estimator_getClassPriorsOption");
        for (std::size_t k = 0; k < labels.size(); ++k)
            out[labels[k]] = priors[k];
        return out;
    }

    // ---- Learning ----

    /** Learns the rows afresh, y one label per row, names (optional) naming
     *  classes. */
    Classifier &fit(const MatrixView &X, const int32_t *y, const ClassNames &names = {})
    {
        return learn("mthb::Classifier::fit", cmath_estimator_fit, X, y, names);
    }
    Classifier &fit(const double *X, std::size_t rows, std::size_t cols, const int32_t *y)
    {
        return fit(MatrixView(X, rows, cols), y);
    }
    Classifier &fit(const std::vector<std::vector<double>> &X, const std::vector<int32_t> &y,
                    const ClassNames &names = {})
    {
        static const char *const op = "mthb::Classifier::fit";
        const Block block(op, X, 0, &y);
        return learn(op, cmath_estimator_fit, block.view(), y.data(), names);
    }
    /** Learns more rows (fit when the classifier is empty); a new label adds
     *  a class. */
    Classifier &partialFit(const MatrixView &X, const int32_t *y, const ClassNames &names = {})
    {
        return learn("mthb::Classifier::partialFit", cmath_estimator_partialFit, X, y, names);
    }
    Classifier &partialFit(const double *X, std::size_t rows, std::size_t cols, const int32_t *y)
    {
        return partialFit(MatrixView(X, rows, cols), y);
    }
    Classifier &partialFit(const std::vector<std::vector<double>> &X, const std::vector<int32_t> &y,
                           const ClassNames &names = {})
    {
        static const char *const op = "mthb::Classifier::partialFit";
        const Block block(op, X, 0, &y);
        return learn(op, cmath_estimator_partialFit, block.view(), y.data(), names);
    }
    /** Adds what other learnt (of the same width and feature sets, or this
     *  classifier empty), as if its rows had been learnt here, and derives
     *  the scoring models with this classifier's options; all or nothing
     *  (the work is done on a copy, taken on success). other may be *this. */
    Classifier &merge(const Classifier &other)
    {
        static const char *const op = "mthb::Classifier::merge";
        if (other.empty())
            return *this;
        Classifier next(*this);
        cmath_estimatorFailure why;
        if (cmath_estimator_merge(next.e_, other.e_, &why) < 0)
            throw Error(why, op);
        if (cmath_estimator_finalize(next.e_, &why) < 0)
            throw Error(why, op);
        swap(next);
        return *this;
    }
    /** Derives the scoring models from the statistics learnt, or throws why a
     *  class cannot score (the classifier then stays as it was). */
    Classifier &finalize()
    {
        cmath_estimatorFailure why;
        if (cmath_estimator_finalize(own(), &why) < 0)
            throw Error(why, "mthb::Classifier::finalize");
        return *this;
    }

    // ---- Prediction (const: see "Threads" at the top) ----
    //
    // Each comes in forms that return their result and in forms that write
    // into the caller's arrays (count entries there), for serving loops that
    // reuse their buffers: those allocate nothing in this layer.

    /** labels: X.rows() entries, the label of the most probable class of each
     *  row (the first in class order of equal ones). */
    void predict(const MatrixView &X, int32_t *labels, std::size_t count) const
    {
        static const char *const op = "mthb::Classifier::predict";
        const cmath_estimator *e = reading(op);
        requireRoom(op, X, 1, count, "labels");
        cmath_estimatorFailure why;
        if (cmath_estimator_predict(e, &X.get(), labels, &why) < 0)
            throw Error(why, op);
    }
    std::vector<int32_t> predict(const MatrixView &X) const
    {
        std::vector<int32_t> labels(rowsOf(X));
        predict(X, labels.data(), labels.size());
        return labels;
    }
    std::vector<int32_t> predict(const double *X, std::size_t rows, std::size_t cols) const
    {
        return predict(MatrixView(X, rows, cols));
    }
    std::vector<int32_t> predict(const std::vector<std::vector<double>> &X) const
    {
        const Block block("mthb::Classifier::predict", X, features(), nullptr);
        return predict(block.view());
    }

    /** probabilities: X.rows() x classes doubles, row-major, each row in class
     *  order, summing to 1; labels: null, or X.rows() predictions. */
    void predictProba(const MatrixView &X, double *probabilities, std::size_t count, int32_t *labels = nullptr,
                      std::size_t labelCount = 0) const
    {
        perClass("mthb::Classifier::predictProba", cmath_estimator_predictProba, X, probabilities, count, labels,
                 labelCount);
    }
    Matrix predictProba(const MatrixView &X) const
    {
        return perClass("mthb::Classifier::predictProba", cmath_estimator_predictProba, X);
    }
    Matrix predictProba(const double *X, std::size_t rows, std::size_t cols) const
    {
        return predictProba(MatrixView(X, rows, cols));
    }
    Matrix predictProba(const std::vector<std::vector<double>> &X) const
    {
        const Block block("mthb::Classifier::predictProba", X, features(), nullptr);
        return predictProba(block.view());
    }

    /** As predictProba, the natural logs computed as a log-softmax: finite
     *  where a probability underflows to 0. */
    void predictLogProba(const MatrixView &X, double *logProbabilities, std::size_t count, int32_t *labels = nullptr,
                         std::size_t labelCount = 0) const
    {
        perClass("mthb::Classifier::predictLogProba", cmath_estimator_predictLogProba, X, logProbabilities, count,
                 labels, labelCount);
    }
    Matrix predictLogProba(const MatrixView &X) const
    {
        return perClass("mthb::Classifier::predictLogProba", cmath_estimator_predictLogProba, X);
    }
    Matrix predictLogProba(const double *X, std::size_t rows, std::size_t cols) const
    {
        return predictLogProba(MatrixView(X, rows, cols));
    }
    Matrix predictLogProba(const std::vector<std::vector<double>> &X) const
    {
        const Block block("mthb::Classifier::predictLogProba", X, features(), nullptr);
        return predictLogProba(block.view());
    }

    /** X.rows() x classes log densities of each row under each class, without
     *  the class priors. */
    void logLikelihoods(const MatrixView &X, double *logLikelihoods, std::size_t count) const
    {
        perClass("mthb::Classifier::logLikelihoods", withoutLabels, X, logLikelihoods, count, nullptr, 0);
    }
    Matrix logLikelihoods(const MatrixView &X) const
    {
        return perClass("mthb::Classifier::logLikelihoods", withoutLabels, X);
    }
    Matrix logLikelihoods(const double *X, std::size_t rows, std::size_t cols) const
    {
        return logLikelihoods(MatrixView(X, rows, cols));
    }
    Matrix logLikelihoods(const std::vector<std::vector<double>> &X) const
    {
        const Block block("mthb::Classifier::logLikelihoods", X, features(), nullptr);
        return logLikelihoods(block.view());
    }

    // ---- What was learnt ----

    /** Nothing learnt. */
    bool empty() const noexcept { return state() == CMATH_ESTIMATOR_EMPTY; }
    /** Ready to predict (fitted, or loaded, with scoring models). */
    bool isFitted() const noexcept { return state() == CMATH_ESTIMATOR_READY; }
    /** The labels, ascending: the order of the classes everywhere. */
    std::vector<int32_t> classes() const
    {
        std::vector<int32_t> labels(classCount());
        if (!labels.empty())
            check(cmath_estimator_getClasses(e_, labels.data(), nullptr, nullptr), "cmath_estimator_getClasses");
        return labels;
    }
    /** The names of the classes, in class order. */
    std::vector<std::string> classNames() const
    {
        std::vector<std::string> names;
        for (std::size_t k = 0, K = classCount(); k < K; ++k) {
            const char *name = nullptr;
            check(cmath_estimator_getClassName(e_, static_cast<int32_t>(k), &name), "cmath_estimator_getClassName");
            names.emplace_back(name);
        }
        return names;
    }
    /** The rows each class learnt, in class order (no pseudo-samples). */
    std::vector<int64_t> sampleCounts() const
    {
        std::vector<int64_t> rows(classCount());
        if (!rows.empty())
            check(cmath_estimator_getClasses(e_, nullptr, rows.data(), nullptr), "cmath_estimator_getClasses");
        return rows;
    }
    /** The class prior of each class the scoring models use, in class order
     *  (0 before the models are derived). */
    std::vector<double> priors() const
    {
        std::vector<double> priors(classCount());
        if (!priors.empty())
            check(cmath_estimator_getClasses(e_, nullptr, nullptr, priors.data()), "cmath_estimator_getClasses");
        return priors;
    }
    /** The values per row the classifier reads (0 while empty). */
    std::size_t features() const
    {
        int32_t width = 0;
        if (e_ != nullptr)
            check(cmath_estimator_getFeatureCount(e_, &width), "cmath_estimator_getFeatureCount");
        return static_cast<std::size_t>(width);
    }
    /** The feature sets of the scoring models (the options' sets without the
     *  features left out). */
    std::vector<std::vector<int32_t>> featureSets() const
    {
        if (e_ == nullptr)
            return {};
        detail::FeatureSets sets;
        check(cmath_estimator_getFeatureSets(e_, sets.get()), "cmath_estimator_getFeatureSets");
        return sets.read();
    }
    /** The features left out as constant over the rows learnt, ascending. */
    std::vector<int32_t> droppedFeatures() const
    {
        int32_t count = 0;
        if (e_ == nullptr)
            return {};
        check(cmath_estimator_getLeftOut(e_, &count, nullptr), "cmath_estimator_getLeftOut");
        std::vector<int32_t> features(static_cast<std::size_t>(count));
        if (count > 0)
            check(cmath_estimator_getLeftOut(e_, &count, features.data()), "cmath_estimator_getLeftOut");
        return features;
    }
    /** The scoring models; throws Error(STATUS_NOT_FITTED) before there are any. */
    ModelsView models() const
    {
        const cstd_vector_cmath_categoryModelBayesian *models = nullptr;
        const int32_t status = e_ == nullptr ? STATUS_NOT_FITTED : cmath_estimator_getModels(e_, &models);
        if (status < 0)
            throw Error(status, "mthb::Classifier::models", "the classifier has no scoring models yet");
        return ModelsView(models);
    }
    /** The estimator, for any function of estimator.h (null only in a
     *  classifier moved from). */
    const cmath_estimator *get() const noexcept { return e_; }
    cmath_estimator *get() noexcept { return e_; }

    // ---- Storage ----

    /**
     * Writes the classifier to path in the stored format (a version-2 list of
     * docs/format.md, with the class names, the options its models were made
     * with and the features left out), through the system module's writer:
     * a regular file is replaced through a temporary of its directory (made
     * exclusively, never through a link, unnamed where the platform has one)
     * flushed to disk and renamed over it, keeping its mode, so a failed save
     * leaves it as it was; a symbolic link is written through; a device, a
     * FIFO or "-" (the standard output) is written in place; a directory is
     * refused. A hard-linked file gets the new contents under path alone.
     */
    void save(const std::string &path) const
    {
        static const char *const op = "mthb::Classifier::save";
        if (empty())
            throw Error(STATUS_NOT_FITTED, op, path + ": the classifier has learnt nothing to save");
        detail::Bytes bytes;
        const int32_t status = cmath_estimator_serialize(e_, bytes.get());
        if (status < 0)
            throw Error(status, op, path + ": cmath_estimator_serialize");
        detail::writeFile(op, path, bytes.data(), bytes.size());
    }

    /**
     * Reads a classifier that save or mthb-classify train wrote (also the
     * version-1 files of earlier releases), with its class names, real row
     * counts and options, from path ("-": the standard input). The file is
     * read in steps bounded by the bytes present and may hold at most
     * memoryLimit bytes; the estimator builds nothing sized by what the file
     * claims and refuses models beyond memoryLimit (the loaded classifier
     * keeps that limit). A file of statistics that cannot score yet (a part
     * of a training in parts) loads unready: finalize says why.
     */
    static Classifier load(const std::string &path, int64_t memoryLimit = kDefaultMemoryLimit)
    {
        static const char *const op = "mthb::Classifier::load";
        Classifier c;
        c.setMemoryLimit(memoryLimit);
        detail::ServiceBlock file;
        intptr_t size = 0;
        const intptr_t limit = memoryLimit > INTPTR_MAX ? INTPTR_MAX : static_cast<intptr_t>(memoryLimit);
        const int32_t status = csys_file_read(path.c_str(), limit, &file.data, &size);
        if (status == CSYS_STATUS_FILE_TOO_LARGE)
            throw Error::ofFile(status, op, path,
                                "larger than the memory limit of " + std::to_string(memoryLimit) + " bytes");
        if (status < 0)
            throw Error::ofFile(status, op, path, "cannot read it");
        cmath_estimatorFailure why;
        if (cmath_estimator_load(c.e_, file.data, size, &why) < 0)
            throw Error(why, op, path);
        return c;
    }

private:
    // A vector of rows copied into one row-major block, checked: every row of
    // the first row's width (no rows: of width empty, so that none is
    // refused) and, with labels, one label per row. The estimator judges the
    // width; nothing is sized by it.
    class Block {
    public:
        Block(const char *op, const std::vector<std::vector<double>> &X, std::size_t empty,
              const std::vector<int32_t> *labels)
            : rows_(X.size()), cols_(X.empty() ? empty : X[0].size())
        {
            if (labels && labels->size() != X.size())
                throw Error(STATUS_DIMENSION_MISMATCH, op,
                            std::to_string(X.size()) + " rows and " + std::to_string(labels->size()) + " labels");
            for (std::size_t i = 0; i < rows_; ++i)
                if (X[i].size() != cols_)
                    throw Error(STATUS_DIMENSION_MISMATCH, op,
                                "row " + std::to_string(i) + " has " + std::to_string(X[i].size()) +
                                    " values; expected " + std::to_string(cols_));
            values_.reserve(rows_ * cols_);
            for (const std::vector<double> &row : X)
                values_.insert(values_.end(), row.begin(), row.end());
        }
        MatrixView view() const noexcept { return MatrixView(values_.data(), rows_, cols_); }

    private:
        std::size_t rows_, cols_;
        std::vector<double> values_;
    };

    using PerClassCall = int32_t (*)(const cmath_estimator *, const cmath_matrixView *, double *, int32_t *,
                                     cmath_estimatorFailure *);

    static int32_t withoutLabels(const cmath_estimator *e, const cmath_matrixView *X, double *out, int32_t *,
                                 cmath_estimatorFailure *failure)
    {
        return cmath_estimator_logLikelihoods(e, X, out, failure);
    }

    int32_t state() const noexcept
    {
        int32_t s = CMATH_ESTIMATOR_EMPTY;
        if (e_ != nullptr)
            cmath_estimator_getState(e_, &s);
        return s;
    }

    std::size_t classCount() const
    {
        int32_t K = 0;
        if (e_ != nullptr)
            check(cmath_estimator_getClassCount(e_, &K), "cmath_estimator_getClassCount");
        return static_cast<std::size_t>(K);
    }

    static std::size_t rowsOf(const MatrixView &X) noexcept
    {
        return X.rows() > 0 ? static_cast<std::size_t>(X.rows()) : 0;
    }

    // The estimator, made anew in a classifier moved from.
    cmath_estimator *own()
    {
        if (e_ == nullptr)
            check(cmath_estimator_new(&e_), "cmath_estimator_new");
        return e_;
    }

    // The estimator to predict with; a classifier moved from has learnt nothing.
    const cmath_estimator *reading(const char *op) const
    {
        if (e_ == nullptr)
            throw Error(STATUS_NOT_FITTED, op, "the classifier has learnt nothing");
        return e_;
    }

    // An option changed all or nothing: on a copy, whose models are derived
    // again when derive and the classifier is ready, taken on success.
    template <class Set> Classifier &change(const char *op, bool derive, Set set)
    {
        Classifier next(*this);
        set(next.e_);
        if (derive && next.isFitted()) {
            cmath_estimatorFailure why;
            if (cmath_estimator_finalize(next.e_, &why) < 0)
                throw Error(why, op);
        }
        swap(next);
        return *this;
    }

    static void setSets(cmath_estimator *e, Sets sets, const std::vector<std::vector<int32_t>> &groups)
    {
        static const char *const op = "mthb::Classifier::setFeatureSets";
        std::vector<int32_t> indices, sizes;
        std::string listed;
        for (const std::vector<int32_t> &group : groups) {
            sizes.push_back(detail::count32(group.size(), op, "features in a group"));
            indices.insert(indices.end(), group.begin(), group.end());
            listed += "{";
            for (std::size_t j = 0; j < group.size(); ++j)
                listed += (j > 0 ? ", " : "") + std::to_string(group[j]);
            listed += "}";
        }
        const int32_t kind = sets == Sets::naive    ? CMATH_FEATURE_SETS_NAIVE
                             : sets == Sets::groups ? CMATH_FEATURE_SETS_GROUPS
                                                    : CMATH_FEATURE_SETS_JOINT;
        const int32_t count = sets == Sets::groups ? detail::count32(groups.size(), op, "groups") : 0;
        const int32_t status = cmath_estimator_setFeatureSets(e, kind, sets == Sets::groups ? indices.data() : nullptr,
                                                              sets == Sets::groups ? sizes.data() : nullptr, count);
        if (status < 0)
            throw Error(status, op, sets == Sets::groups ? "the groups " + listed + " are refused" : std::string());
    }
    static void setPrior(cmath_estimator *e, int32_t pseudoSamples)
    {
        const int32_t status = cmath_estimator_setPriorStrength(e, pseudoSamples);
        if (status < 0)
            throw Error(status, "mthb::Classifier::setPriorStrength",
                        "a prior strength of " + std::to_string(pseudoSamples) + " pseudo-samples is refused");
    }
    static void setMissing(cmath_estimator *e, MissingValues policy)
    {
        check(cmath_estimator_setMissingValues(
                  e, policy == MissingValues::error ? CMATH_MISSING_ERROR : CMATH_MISSING_MARGINALISE),
              "cmath_estimator_setMissingValues");
    }
    static void setLimit(cmath_estimator *e, int64_t bytes)
    {
        const int32_t status = cmath_estimator_setMemoryLimit(e, bytes);
        if (status < 0)
            throw Error(status, "mthb::Classifier::setMemoryLimit",
                        "a memory limit of " + std::to_string(bytes) + " bytes is refused");
    }

    using LearnCall = int32_t (*)(cmath_estimator *, const cmath_matrixView *, const int32_t *,
                                  const cmath_classNames *, cmath_estimatorFailure *);

    Classifier &learn(const char *op, LearnCall call, const MatrixView &X, const int32_t *y, const ClassNames &names)
    {
        std::vector<int32_t> labels;
        std::vector<const char *> texts;
        for (const auto &entry : names) {
            labels.push_back(entry.first);
            texts.push_back(entry.second.c_str());
        }
        const cmath_classNames given{detail::count32(labels.size(), op, "class names"), labels.data(), texts.data()};
        cmath_estimatorFailure why;
        if (call(own(), &X.get(), y, names.empty() ? nullptr : &given, &why) < 0)
            throw Error(why, op);
        return *this;
    }

    // Fails unless count entries hold perRow values of each row of X.
    static void requireRoom(const char *op, const MatrixView &X, std::size_t perRow, std::size_t count,
                            const char *what)
    {
        const std::size_t rows = rowsOf(X);
        if (perRow != 0 && rows > count / perRow)
            throw Error(CSTD_STATUS_BAD_ARGUMENT, op,
                        "room for " + std::to_string(count) + " " + what + "; the block of " + std::to_string(rows) +
                            " rows needs " + std::to_string(perRow) + " per row");
    }

    void perClass(const char *op, PerClassCall call, const MatrixView &X, double *out, std::size_t count,
                  int32_t *labels, std::size_t labelCount) const
    {
        const cmath_estimator *e = reading(op);
        requireRoom(op, X, classCount(), count, "values");
        if (labels != nullptr)
            requireRoom(op, X, 1, labelCount, "labels");
        cmath_estimatorFailure why;
        if (call(e, &X.get(), out, labels, &why) < 0)
            throw Error(why, op);
    }

    Matrix perClass(const char *op, PerClassCall call, const MatrixView &X) const
    {
        reading(op);
        Matrix out(rowsOf(X), classCount());
        perClass(op, call, X, out.data(), out.values().size(), nullptr, 0);
        return out;
    }

    cmath_estimator *e_ = nullptr;
};

} // namespace mthb

#endif // MTHB_CLASSIFIER_HPP
