// mthb._core: the estimator of mthb/estimator.h for Python, and nothing more.
// One class over the opaque estimator, the file services of csys.h and the
// names of statuses; the package's Python layer adapts them to scikit-learn.
//
// Every call of the library runs without the GIL. Calls that only read a
// ready estimator (prediction, queries, saving) hold a shared lock of the
// estimator, calls that change it an exclusive one, so that Python threads
// may predict with one estimator at once while none of them can change it
// under the others' feet. Large blocks are scored over row chunks on threads
// started here (the library starts none); each row's result does not depend
// on the chunk it is scored in, so the output is the one of a single call.
#include <mthb/csys.h>
#include <mthb/estimator.h>
#include <mthb/mthb.h>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace py = pybind11;

namespace {

// ---- Failures ---------------------------------------------------------------

// A failed call, carrying the library's failure record to the translator,
// which raises it in Python as _core.LibraryFailure(fields).
struct Failure {
    cmath_estimatorFailure record;
};

cmath_estimatorFailure emptyFailure()
{
    cmath_estimatorFailure f;
    std::memset(&f, 0, sizeof f);
    f.cause = CMATH_CAUSE_NONE;
    f.classIndex = f.label = f.set = f.feature = f.otherFeature = -1;
    f.row = f.expected = f.found = f.offset = -1;
    return f;
}

// The record of a call that describes no failure of its own (the setters, the
// file services, a release): its status named and explained.
cmath_estimatorFailure plainFailure(int32_t status)
{
    cmath_estimatorFailure f = emptyFailure();
    f.status = status;
    f.cause = status == STATUS_NOT_FITTED ? CMATH_CAUSE_NOT_FITTED : CMATH_CAUSE_RESOURCES;
    std::snprintf(f.text, sizeof f.text, "%s: %s", mthb_statusName(status), mthb_statusMeaning(status));
    return f;
}

void check(int32_t status, const cmath_estimatorFailure &failure)
{
    if (status < 0)
        throw Failure{failure};
}

void checkStatus(int32_t status)
{
    if (status < 0)
        throw Failure{plainFailure(status)};
}

py::dict fieldsOf(const cmath_estimatorFailure &f)
{
    py::dict d;
    d["status"] = f.status;
    d["status_name"] = std::string(mthb_statusName(f.status));
    d["status_meaning"] = std::string(mthb_statusMeaning(f.status));
    d["errno"] = csys_statusSystemError(f.status);
    d["cause"] = f.cause;
    d["advice"] = f.advice;
    d["class_index"] = f.classIndex;
    d["label"] = f.label;
    d["set"] = f.set;
    d["feature"] = f.feature;
    d["other_feature"] = f.otherFeature;
    d["row"] = f.row;
    d["expected"] = f.expected;
    d["found"] = f.found;
    d["value"] = f.value;
    d["format_reason"] = f.formatReason;
    d["format_reason_text"] =
        f.cause == CMATH_CAUSE_BAD_FORMAT ? std::string(cmath_format_reasonText(f.formatReason)) : std::string();
    d["offset"] = f.offset;
    // The text is the library's, UTF-8 (names are checked UTF-8); decoded
    // with replacement all the same, so that a report never fails itself.
    d["text"] = py::reinterpret_steal<py::str>(
        PyUnicode_DecodeUTF8(f.text, static_cast<Py_ssize_t>(std::strlen(f.text)), "replace"));
    return d;
}

// Runs a release when the scope ends, however it ends (a C++ exception
// included), so that nothing the library handed out is left behind.
template <class Release>
class Releasing {
public:
    explicit Releasing(Release release) : release_(std::move(release)) {}
    Releasing(const Releasing &) = delete;
    Releasing &operator=(const Releasing &) = delete;
    ~Releasing() { release_(); }

private:
    Release release_;
};

// ---- Blocks of rows -------------------------------------------------------

// A block of rows as the library reads it, and the array that holds the data
// (the caller's own array whenever its doubles can be read in place).
struct Block {
    py::array array;
    cmath_matrixView view;
};

bool readableInPlace(const py::array &a)
{
    if (a.ndim() != 2 || !a.dtype().is(py::dtype::of<double>()))
        return false;
    const auto address = reinterpret_cast<std::uintptr_t>(a.data());
    return address % alignof(double) == 0 && a.strides(0) % static_cast<py::ssize_t>(sizeof(double)) == 0 &&
           a.strides(1) % static_cast<py::ssize_t>(sizeof(double)) == 0;
}

// Native doubles with strides of whole doubles (any order, any sign) are read
// in place; anything else is converted once to a C-ordered array of doubles.
Block blockOf(const py::object &X)
{
    py::array a = py::array::ensure(X);
    if (!a)
        throw py::type_error("X must be an array of numbers");
    if (!readableInPlace(a)) {
        a = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(a);
        if (!a)
            throw py::type_error("X must be an array of numbers");
    }
    if (a.ndim() != 2)
        throw py::value_error("X must be a two-dimensional array");
    const auto step = static_cast<py::ssize_t>(sizeof(double));
    cmath_matrixView view{static_cast<const double *>(a.data()), a.shape(0), a.shape(1), a.strides(0) / step,
                          a.strides(1) / step};
    return Block{std::move(a), view};
}

// Paths arrive as the bytes of os.fsencode; one with a zero byte would name
// another file than the caller's.
void checkPath(const std::string &path)
{
    if (path.find('\0') != std::string::npos)
        throw py::value_error("embedded null byte in the path");
}

cmath_matrixView rowsOf(const cmath_matrixView &X, intptr_t first, intptr_t count)
{
    return cmath_matrixView{count > 0 ? X.data + first * X.rowStride : X.data, count, X.cols, X.rowStride,
                            X.colStride};
}

// Labels are int32 already (the Python layer encodes them): no cast that
// could wrap a value is made here.
using Labels = py::array_t<int32_t, py::array::c_style>;

// Class names given with rows, from Python: (labels, names), names as UTF-8.
using GivenNames = std::optional<std::pair<std::vector<int32_t>, std::vector<std::string>>>;

struct Names {
    std::vector<int32_t> labels;
    std::vector<std::string> text;
    std::vector<const char *> pointers;
    cmath_classNames record{0, nullptr, nullptr};

    explicit Names(const GivenNames &given)
    {
        if (!given)
            return;
        labels = given->first;
        text = given->second;
        if (labels.size() != text.size())
            throw py::value_error("class names: as many labels as names are needed");
        for (const std::string &t : text)
            pointers.push_back(t.c_str());
        record = cmath_classNames{static_cast<int32_t>(labels.size()), labels.data(), pointers.data()};
    }
    const cmath_classNames *get() const { return record.count > 0 ? &record : nullptr; }
};

// ---- Rows scored on several threads ---------------------------------------

// Chunks hold whole multiples of this many rows, and a thread is started only
// for at least kRowsPerThread rows: below that, starting it costs more than
// the scoring it takes over.
constexpr intptr_t kChunkQuantum = 256;
constexpr intptr_t kRowsPerThread = 4096;

// Runs score(rows, first, failure) over X split into row chunks on up to
// threads threads, this one included. A failure is reported as one call on
// the whole block reports it: the rows up to the first failing chunk are
// scored again in one call, whose record names the first row at fault.
template <class Score>
void inChunks(const cmath_matrixView &X, int threads, Score score)
{
    const intptr_t n = X.rows;
    intptr_t parts = std::max<intptr_t>(1, std::min<intptr_t>(threads, n / kRowsPerThread));
    if (parts == 1) {
        cmath_estimatorFailure failure = emptyFailure();
        check(score(X, 0, &failure), failure);
        return;
    }
    intptr_t chunk = (n + parts - 1) / parts;
    chunk = (chunk + kChunkQuantum - 1) / kChunkQuantum * kChunkQuantum;
    parts = (n + chunk - 1) / chunk;
    std::vector<int32_t> status(static_cast<std::size_t>(parts), 0);
    std::vector<cmath_estimatorFailure> failures(static_cast<std::size_t>(parts), emptyFailure());
    auto run = [&](intptr_t p) {
        const intptr_t first = p * chunk;
        const std::size_t i = static_cast<std::size_t>(p);
        status[i] = score(rowsOf(X, first, std::min(chunk, n - first)), first, &failures[i]);
    };
    std::vector<std::thread> pool;
    pool.reserve(static_cast<std::size_t>(parts - 1));
    for (intptr_t p = 1; p < parts; ++p) {
        try {
            pool.emplace_back(run, p);
        } catch (const std::system_error &) {
            run(p); // no thread to be had: this one scores the chunk
        }
    }
    run(0);
    for (std::thread &t : pool)
        t.join();
    for (intptr_t p = 0; p < parts; ++p) {
        const std::size_t i = static_cast<std::size_t>(p);
        if (status[i] >= 0)
            continue;
        const intptr_t end = std::min(n, (p + 1) * chunk);
        cmath_estimatorFailure whole = emptyFailure();
        check(score(rowsOf(X, 0, end), 0, &whole), whole);
        // Scored in one call the rows passed (a transient failure, such as
        // memory): the chunk's own record, its row counted from the block.
        if (failures[i].row >= 0)
            failures[i].row += p * chunk;
        throw Failure{failures[i]};
    }
}

// ---- The estimator --------------------------------------------------------

enum class Learning { fit, partialFit, accumulate };
enum class Scores { probabilities, logProbabilities, logLikelihoods };

class Estimator {
public:
    Estimator() { checkStatus(cmath_estimator_new(&e_)); }
    ~Estimator()
    {
        // A failing release is finished by a second call.
        if (cmath_estimator_delete(&e_) < 0)
            cmath_estimator_delete(&e_);
    }
    Estimator(const Estimator &) = delete;
    Estimator &operator=(const Estimator &) = delete;

    // -- Options (changing calls)

    void setFeatureSets(int32_t kind, const std::vector<std::vector<int32_t>> &groups)
    {
        std::vector<int32_t> indices, sizes;
        for (const std::vector<int32_t> &g : groups) {
            sizes.push_back(static_cast<int32_t>(g.size()));
            indices.insert(indices.end(), g.begin(), g.end());
        }
        const bool given = kind == CMATH_FEATURE_SETS_GROUPS;
        changing([&] {
            checkStatus(cmath_estimator_setFeatureSets(e_, kind, given ? indices.data() : nullptr,
                                                       given ? sizes.data() : nullptr,
                                                       given ? static_cast<int32_t>(sizes.size()) : 0));
        });
    }

    // A setter of one value (the prior strength, the missing-value policy, the
    // memory limit).
    template <class T, int32_t (*Set)(cmath_estimator *, T)>
    void setScalar(T value)
    {
        changing([&] { checkStatus(Set(e_, value)); });
    }

    void setClassPriors(int32_t kind, const std::vector<int32_t> &labels, const std::vector<double> &priors)
    {
        if (labels.size() != priors.size())
            throw py::value_error("class priors: as many labels as priors are needed");
        const bool given = kind == CMATH_CLASS_PRIORS_GIVEN;
        changing([&] {
            checkStatus(cmath_estimator_setClassPriors(e_, kind, given ? labels.data() : nullptr,
                                                       given ? priors.data() : nullptr,
                                                       given ? static_cast<int32_t>(labels.size()) : 0));
        });
    }

    // -- Options as set, and what was learnt (reading calls)

    // One value of a getter of the estimator.
    template <class T, int32_t (*Get)(const cmath_estimator *, T *)>
    T scalar() const
    {
        T value{};
        reading([&] { checkStatus(Get(e_, &value)); });
        return value;
    }

    py::tuple featureSetsOption() const
    {
        int32_t kind = 0, count = 0;
        std::vector<int32_t> sizes, indices;
        reading([&] {
            checkStatus(cmath_estimator_getFeatureSetsOption(e_, &kind, &count, nullptr, nullptr));
            sizes.resize(static_cast<std::size_t>(count));
            checkStatus(cmath_estimator_getFeatureSetsOption(e_, nullptr, nullptr, sizes.data(), nullptr));
            std::size_t total = 0;
            for (int32_t s : sizes)
                total += static_cast<std::size_t>(s);
            indices.resize(total);
            checkStatus(cmath_estimator_getFeatureSetsOption(e_, nullptr, nullptr, sizes.data(), indices.data()));
        });
        std::vector<std::vector<int32_t>> groups;
        std::size_t at = 0;
        for (int32_t s : sizes) {
            groups.emplace_back(indices.begin() + static_cast<std::ptrdiff_t>(at),
                                indices.begin() + static_cast<std::ptrdiff_t>(at + static_cast<std::size_t>(s)));
            at += static_cast<std::size_t>(s);
        }
        return py::make_tuple(kind, groups);
    }

    py::tuple classPriorsOption() const
    {
        int32_t kind = 0, count = 0;
        std::vector<int32_t> labels;
        std::vector<double> priors;
        reading([&] {
            checkStatus(cmath_estimator_getClassPriorsOption(e_, &kind, &count, nullptr, nullptr));
            labels.resize(static_cast<std::size_t>(count));
            priors.resize(static_cast<std::size_t>(count));
            checkStatus(cmath_estimator_getClassPriorsOption(e_, nullptr, nullptr, labels.data(), priors.data()));
        });
        return py::make_tuple(kind, labels, priors);
    }

    // -- Learning (changing calls)

    void learn(Learning how, const py::object &X, const py::object &y,
               const GivenNames &names)
    {
        const Block block = blockOf(X);
        const Labels labels = Labels::ensure(y);
        if (!labels || labels.ndim() != 1 || labels.shape(0) != block.view.rows)
            throw py::value_error("y must hold one int32 label per row of X");
        const Names given(names);
        cmath_estimatorFailure failure = emptyFailure();
        changing([&] {
            int32_t s = 0;
            if (how == Learning::fit)
                s = cmath_estimator_fit(e_, &block.view, labels.data(), given.get(), &failure);
            else if (how == Learning::partialFit)
                s = cmath_estimator_partialFit(e_, &block.view, labels.data(), given.get(), &failure);
            else
                s = cmath_estimator_accumulate(e_, &block.view, labels.data(), given.get(), &failure);
            check(s, failure);
        });
    }

    template <Learning How>
    void learnAs(const py::object &X, const py::object &y, const GivenNames &names)
    {
        learn(How, X, y, names);
    }

    void merge(const Estimator &other)
    {
        cmath_estimatorFailure failure = emptyFailure();
        py::gil_scoped_release nogil;
        std::unique_lock<std::shared_mutex> mine(lock_, std::defer_lock);
        std::shared_lock<std::shared_mutex> theirs(other.lock_, std::defer_lock);
        // Two merges in opposite directions take the locks in one order.
        if (&other == this) {
            mine.lock();
        } else if (&other < this) {
            theirs.lock();
            mine.lock();
        } else {
            mine.lock();
            theirs.lock();
        }
        check(cmath_estimator_merge(e_, other.e_, &failure), failure);
    }

    void finalize()
    {
        cmath_estimatorFailure failure = emptyFailure();
        changing([&] { check(cmath_estimator_finalize(e_, &failure), failure); });
    }

    void reset()
    {
        changing([&] { checkStatus(cmath_estimator_reset(e_)); });
    }

    void load(const py::buffer &data)
    {
        const py::buffer_info info = data.request();
        if (info.ndim != 1 || info.itemsize != 1 || info.strides[0] != 1)
            throw py::value_error("load takes contiguous bytes");
        cmath_estimatorFailure failure = emptyFailure();
        changing([&] {
            check(cmath_estimator_load(e_, info.ptr, static_cast<intptr_t>(info.size), &failure), failure);
        });
    }

    // -- Prediction (reading calls)

    py::array predict(const py::object &X, int threads) const
    {
        const Block block = blockOf(X);
        py::array_t<int32_t> labels(block.view.rows);
        int32_t *out = labels.mutable_data();
        reading([&] {
            inChunks(block.view, threads,
                     [&](const cmath_matrixView &rows, intptr_t first, cmath_estimatorFailure *failure) {
                         return cmath_estimator_predict(e_, &rows, out + first, failure);
                     });
        });
        return std::move(labels);
    }

    // Probabilities, log-probabilities or log-likelihoods (rows x classes)
    // and, for the first two when asked, the predicted labels.
    template <Scores Kind>
    py::tuple scores(const py::object &X, int threads, bool withLabels) const
    {
        const Block block = blockOf(X);
        int32_t K = 0;
        reading([&] { checkStatus(cmath_estimator_getClassCount(e_, &K)); });
        py::array_t<double> values({static_cast<py::ssize_t>(block.view.rows), static_cast<py::ssize_t>(K)});
        py::object labels = py::none();
        int32_t *labelsOut = nullptr;
        if (withLabels && Kind != Scores::logLikelihoods) {
            py::array_t<int32_t> l(block.view.rows);
            labelsOut = l.mutable_data();
            labels = std::move(l);
        }
        double *out = values.mutable_data();
        reading([&] {
            inChunks(block.view, threads,
                     [&](const cmath_matrixView &rows, intptr_t first, cmath_estimatorFailure *failure) {
                         double *o = out + first * K;
                         int32_t *l = labelsOut != nullptr ? labelsOut + first : nullptr;
                         if constexpr (Kind == Scores::probabilities)
                             return cmath_estimator_predictProba(e_, &rows, o, l, failure);
                         else if constexpr (Kind == Scores::logProbabilities)
                             return cmath_estimator_predictLogProba(e_, &rows, o, l, failure);
                         else
                             return cmath_estimator_logLikelihoods(e_, &rows, o, failure);
                     });
        });
        return py::make_tuple(std::move(values), labels);
    }

    py::object logLikelihoods(const py::object &X, int threads) const
    {
        return scores<Scores::logLikelihoods>(X, threads, false)[0];
    }

    // (labels, rows, priors), one entry per class in class order.
    py::tuple classes() const
    {
        std::vector<int32_t> labels;
        std::vector<int64_t> rows;
        std::vector<double> priors;
        reading([&] {
            int32_t K = 0;
            checkStatus(cmath_estimator_getClassCount(e_, &K));
            labels.resize(static_cast<std::size_t>(K));
            rows.resize(static_cast<std::size_t>(K));
            priors.resize(static_cast<std::size_t>(K));
            checkStatus(cmath_estimator_getClasses(e_, labels.data(), rows.data(), priors.data()));
        });
        return py::make_tuple(py::array_t<int32_t>(static_cast<py::ssize_t>(labels.size()), labels.data()),
                              py::array_t<int64_t>(static_cast<py::ssize_t>(rows.size()), rows.data()),
                              py::array_t<double>(static_cast<py::ssize_t>(priors.size()), priors.data()));
    }

    std::vector<py::str> classNames() const
    {
        std::vector<std::string> names;
        reading([&] {
            int32_t K = 0;
            checkStatus(cmath_estimator_getClassCount(e_, &K));
            for (int32_t k = 0; k < K; ++k) {
                const char *name = nullptr;
                checkStatus(cmath_estimator_getClassName(e_, k, &name));
                names.emplace_back(name);
            }
        });
        std::vector<py::str> out;
        for (const std::string &n : names)
            out.push_back(py::reinterpret_steal<py::str>(
                PyUnicode_DecodeUTF8(n.data(), static_cast<Py_ssize_t>(n.size()), "replace")));
        return out;
    }

    std::vector<int32_t> leftOut() const
    {
        std::vector<int32_t> features;
        reading([&] {
            int32_t count = 0;
            checkStatus(cmath_estimator_getLeftOut(e_, &count, nullptr));
            features.resize(static_cast<std::size_t>(count));
            checkStatus(cmath_estimator_getLeftOut(e_, &count, features.data()));
        });
        return features;
    }

    std::vector<std::vector<int32_t>> featureSets() const
    {
        std::vector<std::vector<int32_t>> out;
        reading([&] {
            cstd_vector_vector32 sets;
            checkStatus(cstd_vector_vector32_construct(&sets, 0));
            const Releasing release([&] {
                if (cstd_vector_vector32_destruct(&sets) < 0)
                    cstd_vector_vector32_destruct(&sets); // a second call finishes a failed release
            });
            checkStatus(cmath_estimator_getFeatureSets(e_, &sets));
            out = setsOf(sets);
        });
        return out;
    }

    // The scoring models of a ready estimator: per class in class order, per
    // feature set, (features, rows learnt, mean, covariance), the prior folded
    // in as it scores.
    py::list densities() const
    {
        struct Density {
            std::vector<int32_t> features;
            int32_t count;
            std::vector<double> mean, covariance;
            int32_t d;
        };
        std::vector<std::vector<Density>> classes;
        reading([&] {
            const cstd_vector_cmath_categoryModelBayesian *models = nullptr;
            checkStatus(cmath_estimator_getModels(e_, &models));
            const auto *model = static_cast<const cmath_categoryModelBayesian *>(cstd_vector__elementsOf(models));
            for (intptr_t k = 0; k < cstd_vector__sizeOf(models); ++k) {
                const std::vector<std::vector<int32_t>> sets = setsOf(model[k].dependentFeatureSets);
                const auto *density =
                    static_cast<const cmath_PDFMultivariateNormal *>(cstd_vector__elementsOf(&model[k].densities));
                std::vector<Density> list;
                for (intptr_t i = 0; i < cstd_vector__sizeOf(&model[k].densities); ++i) {
                    const cmath_PDFMultivariateNormal &p = density[i];
                    Density out{sets[static_cast<std::size_t>(i)], p.sampleCount, {}, {}, p.covariance.rows};
                    for (int32_t a = 0; a < p.mean.rows; ++a)
                        out.mean.push_back(p.mean.rowPointers[a][0]);
                    for (int32_t a = 0; a < p.covariance.rows; ++a)
                        for (int32_t b = 0; b < p.covariance.cols; ++b)
                            out.covariance.push_back(p.covariance.rowPointers[a][b]);
                    list.push_back(std::move(out));
                }
                classes.push_back(std::move(list));
            }
        });
        py::list out;
        for (const std::vector<Density> &list : classes) {
            py::list sets;
            for (const Density &p : list) {
                const auto d = static_cast<py::ssize_t>(p.d);
                sets.append(py::make_tuple(p.features, p.count,
                                           py::array_t<double>(static_cast<py::ssize_t>(p.mean.size()), p.mean.data()),
                                           py::array_t<double>({d, d}, p.covariance.data())));
            }
            out.append(sets);
        }
        return out;
    }

    // -- Stored form (reading calls)

    py::bytes serialize() const
    {
        std::string bytes;
        reading([&] { bytes = storedForm(); });
        return py::bytes(bytes);
    }

    // Writes the stored form to path through the safe writer: a regular file
    // is replaced only once the whole record is on disk.
    void save(const std::string &path) const
    {
        checkPath(path);
        reading([&] {
            const std::string bytes = storedForm();
            csys_output *output = nullptr;
            checkStatus(csys_output_open(path.c_str(), 0, nullptr, 0, &output));
            // A write that fails leaves the target as it was: the commit then
            // removes the temporary and reports the write's failure.
            csys_output_write(output, bytes.data(), static_cast<intptr_t>(bytes.size()));
            checkStatus(csys_output_commit(&output));
        });
    }

private:
    static std::vector<std::vector<int32_t>> setsOf(const cstd_vector_vector32 &sets)
    {
        std::vector<std::vector<int32_t>> out;
        const cstd_vector32 *set = cstd_vector_vector32_setsOf(&sets);
        for (intptr_t s = 0; s < cstd_vector_vector32_sizeOf(&sets); ++s) {
            const uint32_t *indices = cstd_vector32_entriesOf(&set[s]);
            out.emplace_back(indices, indices + cstd_vector32_sizeOf(&set[s]));
        }
        return out;
    }

    // The record's bytes; the caller holds the lock.
    std::string storedForm() const
    {
        cstd_vector bytes;
        checkStatus(cstd_vector__constructWithVtable(&bytes, 0, 1, nullptr));
        const Releasing release([&] {
            if (cstd_vector__destruct(&bytes) < 0)
                cstd_vector__destruct(&bytes);
        });
        checkStatus(cmath_estimator_serialize(e_, &bytes));
        const char *begin = static_cast<const char *>(cstd_vector__elementsOf(&bytes));
        return std::string(begin, begin + cstd_vector__sizeOf(&bytes));
    }

    template <class Call>
    void changing(Call call)
    {
        py::gil_scoped_release nogil;
        std::unique_lock<std::shared_mutex> lock(lock_);
        call();
    }

    template <class Call>
    void reading(Call call) const
    {
        py::gil_scoped_release nogil;
        std::shared_lock<std::shared_mutex> lock(lock_);
        call();
    }

    cmath_estimator *e_ = nullptr;
    mutable std::shared_mutex lock_;
};

// A whole file read through the bounded reader: at most limit bytes.
py::bytes readFile(const std::string &path, int64_t limit)
{
    checkPath(path);
    void *data = nullptr;
    intptr_t size = 0;
    int32_t s = 0;
    {
        py::gil_scoped_release nogil;
        s = csys_file_read(path.c_str(), static_cast<intptr_t>(limit), &data, &size);
    }
    checkStatus(s);
    const Releasing release([&] { csys_memory_free_internal(&data); });
    return py::bytes(static_cast<const char *>(data), static_cast<py::size_t>(size));
}

} // namespace

PYBIND11_MODULE(_core, m)
{
    m.doc() = "The estimator of libmthb (mthb/estimator.h), bound for the mthb package.";

    static py::exception<std::exception> libraryFailure(m, "LibraryFailure");
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p)
                std::rethrow_exception(p);
        } catch (const Failure &f) {
            PyErr_SetObject(libraryFailure.ptr(), fieldsOf(f.record).ptr());
        }
    });

    m.attr("VERSION") = MTHB_VERSION_STRING;
    m.def("library_version", [] { return mthb_version(); }, "MTHB_VERSION_NUMBER of the library loaded.");
    m.def("status_name", [](int32_t s) { return std::string(mthb_statusName(s)); });
    m.def("status_meaning", [](int32_t s) { return std::string(mthb_statusMeaning(s)); });
    m.def("format_reason_text", [](int32_t r) { return std::string(cmath_format_reasonText(r)); });
    m.def("read_file", &readFile, py::arg("path"), py::arg("limit"),
          "The bytes of a whole file, refused beyond limit bytes.");

#define MTHB_CONSTANT(name, value) m.attr(name) = static_cast<int64_t>(value)
    MTHB_CONSTANT("DEFAULT_PRIOR_STRENGTH", CMATH_ESTIMATOR_DEFAULT_PRIOR_STRENGTH);
    MTHB_CONSTANT("DEFAULT_MEMORY_LIMIT", CMATH_ESTIMATOR_DEFAULT_MEMORY_LIMIT);
    MTHB_CONSTANT("FEATURE_SETS_JOINT", CMATH_FEATURE_SETS_JOINT);
    MTHB_CONSTANT("FEATURE_SETS_NAIVE", CMATH_FEATURE_SETS_NAIVE);
    MTHB_CONSTANT("FEATURE_SETS_GROUPS", CMATH_FEATURE_SETS_GROUPS);
    MTHB_CONSTANT("CLASS_PRIORS_UNIFORM", CMATH_CLASS_PRIORS_UNIFORM);
    MTHB_CONSTANT("CLASS_PRIORS_FREQUENCIES", CMATH_CLASS_PRIORS_FREQUENCIES);
    MTHB_CONSTANT("CLASS_PRIORS_GIVEN", CMATH_CLASS_PRIORS_GIVEN);
    MTHB_CONSTANT("MISSING_MARGINALISE", CMATH_MISSING_MARGINALISE);
    MTHB_CONSTANT("MISSING_ERROR", CMATH_MISSING_ERROR);
    MTHB_CONSTANT("STATE_EMPTY", CMATH_ESTIMATOR_EMPTY);
    MTHB_CONSTANT("STATE_STATISTICS", CMATH_ESTIMATOR_STATISTICS);
    MTHB_CONSTANT("STATE_READY", CMATH_ESTIMATOR_READY);
    MTHB_CONSTANT("CAUSE_NONE", CMATH_CAUSE_NONE);
    MTHB_CONSTANT("CAUSE_RESOURCES", CMATH_CAUSE_RESOURCES);
    MTHB_CONSTANT("CAUSE_BAD_ARGUMENT", CMATH_CAUSE_BAD_ARGUMENT);
    MTHB_CONSTANT("CAUSE_WIDTH", CMATH_CAUSE_WIDTH);
    MTHB_CONSTANT("CAUSE_NOT_FINITE", CMATH_CAUSE_NOT_FINITE);
    MTHB_CONSTANT("CAUSE_OUT_OF_RANGE", CMATH_CAUSE_OUT_OF_RANGE);
    MTHB_CONSTANT("CAUSE_CONSTANT_FEATURE", CMATH_CAUSE_CONSTANT_FEATURE);
    MTHB_CONSTANT("CAUSE_DUPLICATE_FEATURES", CMATH_CAUSE_DUPLICATE_FEATURES);
    MTHB_CONSTANT("CAUSE_TOO_FEW_SAMPLES", CMATH_CAUSE_TOO_FEW_SAMPLES);
    MTHB_CONSTANT("CAUSE_SINGULAR", CMATH_CAUSE_SINGULAR);
    MTHB_CONSTANT("CAUSE_NO_SAMPLES", CMATH_CAUSE_NO_SAMPLES);
    MTHB_CONSTANT("CAUSE_TOO_LARGE", CMATH_CAUSE_TOO_LARGE);
    MTHB_CONSTANT("CAUSE_BAD_NAME", CMATH_CAUSE_BAD_NAME);
    MTHB_CONSTANT("CAUSE_MISMATCH", CMATH_CAUSE_MISMATCH);
    MTHB_CONSTANT("CAUSE_BAD_FORMAT", CMATH_CAUSE_BAD_FORMAT);
    MTHB_CONSTANT("CAUSE_NOT_FITTED", CMATH_CAUSE_NOT_FITTED);
    MTHB_CONSTANT("CAUSE_NO_ROWS", CMATH_CAUSE_NO_ROWS);
    MTHB_CONSTANT("CAUSE_TOO_MANY_ROWS", CMATH_CAUSE_TOO_MANY_ROWS);
    MTHB_CONSTANT("ADVICE_PRIOR", CMATH_ADVICE_PRIOR);
    MTHB_CONSTANT("ADVICE_LEAVE_OUT", CMATH_ADVICE_LEAVE_OUT);
    MTHB_CONSTANT("ADVICE_NAIVE", CMATH_ADVICE_NAIVE);
    MTHB_CONSTANT("ADVICE_SMALLER_SETS", CMATH_ADVICE_SMALLER_SETS);
    MTHB_CONSTANT("ADVICE_MORE_ROWS", CMATH_ADVICE_MORE_ROWS);
    MTHB_CONSTANT("ADVICE_RESCALE", CMATH_ADVICE_RESCALE);
    MTHB_CONSTANT("STATUS_OUT_OF_MEMORY", CSYS_STATUS_OUT_OF_MEMORY);
    MTHB_CONSTANT("STATUS_NOT_FITTED", STATUS_NOT_FITTED);
#undef MTHB_CONSTANT

    py::class_<Estimator>(m, "Estimator", "One cmath_estimator: options, statistics and scoring models.")
        .def(py::init<>())
        .def("set_feature_sets", &Estimator::setFeatureSets, py::arg("kind"), py::arg("groups"))
        .def("set_prior_strength", &Estimator::setScalar<int32_t, cmath_estimator_setPriorStrength>)
        .def("set_class_priors", &Estimator::setClassPriors, py::arg("kind"), py::arg("labels"), py::arg("priors"))
        .def("set_missing", &Estimator::setScalar<int32_t, cmath_estimator_setMissingValues>)
        .def("set_memory_limit", &Estimator::setScalar<int64_t, cmath_estimator_setMemoryLimit>)
        .def("feature_sets_option", &Estimator::featureSetsOption)
        .def("prior_strength", &Estimator::scalar<int32_t, cmath_estimator_getPriorStrength>)
        .def("class_priors_option", &Estimator::classPriorsOption)
        .def("missing", &Estimator::scalar<int32_t, cmath_estimator_getMissingValues>)
        .def("memory_limit", &Estimator::scalar<int64_t, cmath_estimator_getMemoryLimit>)
        .def("fit", &Estimator::learnAs<Learning::fit>, py::arg("X"), py::arg("labels"), py::arg("names") = py::none())
        .def("partial_fit", &Estimator::learnAs<Learning::partialFit>, py::arg("X"), py::arg("labels"),
             py::arg("names") = py::none())
        .def("accumulate", &Estimator::learnAs<Learning::accumulate>, py::arg("X"), py::arg("labels"),
             py::arg("names") = py::none())
        .def("merge", &Estimator::merge)
        .def("finalize", &Estimator::finalize)
        .def("reset", &Estimator::reset)
        .def("load", &Estimator::load)
        .def("predict", &Estimator::predict, py::arg("X"), py::arg("threads") = 1)
        .def("predict_proba", &Estimator::scores<Scores::probabilities>, py::arg("X"), py::arg("threads") = 1,
             py::arg("labels") = false)
        .def("predict_log_proba", &Estimator::scores<Scores::logProbabilities>, py::arg("X"), py::arg("threads") = 1,
             py::arg("labels") = false)
        .def("log_likelihoods", &Estimator::logLikelihoods, py::arg("X"), py::arg("threads") = 1)
        .def("state", &Estimator::scalar<int32_t, cmath_estimator_getState>)
        .def("feature_count", &Estimator::scalar<int32_t, cmath_estimator_getFeatureCount>)
        .def("classes", &Estimator::classes)
        .def("class_names", &Estimator::classNames)
        .def("left_out", &Estimator::leftOut)
        .def("feature_sets", &Estimator::featureSets)
        .def("densities", &Estimator::densities)
        .def("serialize", &Estimator::serialize)
        .def("save", &Estimator::save, py::arg("path"));
}
