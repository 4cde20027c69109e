// libFuzzer harness of the estimator's loader (cmath_estimator_load). The
// input is loaded, as it is and sealed (fuzzing.hpp), into an estimator that
// already holds a fitted classifier, under a memory limit of 64 MiB. Besides
// the sanitizers' reports, the harness stops on a broken promise: a refusal
// with another status than STATUS_BAD_FORMAT or the memory limit's, or
// without its description, or that changed the estimator; a block left
// allocated; an estimator loaded that cannot be saved, loaded back to the
// same record, asked what it learnt, or asked to predict (any status is
// fine, a crash is not).
#include <mthb/estimator.h>

#include "fuzzing.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using testing_support::liveBlocks;
using testing_support::require;
using testing_support::sealed;

const int64_t kMemoryLimit = int64_t{64} << 20;

std::vector<uint8_t> stored(const cmath_estimator *e)
{
    cstd_vector bytes;
    require(cstd_vector__constructWithVtable(&bytes, 0, 1, nullptr) >= 0, "bytes construct");
    require(cmath_estimator_serialize(e, &bytes) >= 0, "an estimator that cannot be saved");
    const auto *b = static_cast<const uint8_t *>(cstd_vector__elementsOf(&bytes));
    std::vector<uint8_t> out(b, b + cstd_vector__sizeOf(&bytes));
    require(cstd_vector__destruct(&bytes) >= 0, "bytes destruct");
    return out;
}

// A small classifier: two classes of three features.
void fitSmall(cmath_estimator *e)
{
    std::vector<double> values;
    std::vector<int32_t> labels;
    for (int i = 0; i < 24; ++i) {
        for (int j = 0; j < 3; ++j)
            values.push_back(std::sin(0.7 * i + j) + (i % 2) * j);
        labels.push_back(i % 2 == 0 ? 4 : -1);
    }
    const cmath_matrixView v{values.data(), 24, 3, 3, 1};
    require(cmath_estimator_fit(e, &v, labels.data(), nullptr, nullptr) >= 0, "the fixture fits");
}

// Asks a loaded estimator everything a caller could.
void exercise(const cmath_estimator *e)
{
    int32_t state = -1, width = -1, classes = -1, left = -1;
    require(cmath_estimator_getState(e, &state) >= 0 && state != CMATH_ESTIMATOR_EMPTY, "a load left it empty");
    require(cmath_estimator_getFeatureCount(e, &width) >= 0 && width > 0, "no width");
    require(cmath_estimator_getClassCount(e, &classes) >= 0 && classes > 0, "no class");
    for (int32_t k = 0; k < classes; ++k) {
        const char *name = nullptr;
        require(cmath_estimator_getClassName(e, k, &name) >= 0 && name != nullptr && name[0] != '\0', "a class name");
    }
    require(cmath_estimator_getLeftOut(e, &left, nullptr) >= 0, "left out");
    const std::vector<uint8_t> bytes = stored(e);
    cmath_estimator *again = nullptr;
    require(cmath_estimator_new(&again) >= 0, "new");
    require(cmath_estimator_setMemoryLimit(again, kMemoryLimit) >= 0, "limit");
    require(cmath_estimator_load(again, bytes.data(), static_cast<intptr_t>(bytes.size()), nullptr) >= 0,
            "a record the estimator wrote does not load");
    require(stored(again) == bytes, "a record loaded back is saved as other bytes");
    require(cmath_estimator_delete(&again) >= 0, "delete");
    if (state != CMATH_ESTIMATOR_READY || width > 4096)
        return;
    std::vector<double> rows(static_cast<size_t>(3 * width));
    for (size_t i = 0; i < rows.size(); ++i)
        rows[i] = i % 7 == 3 ? NAN : 0.25 * static_cast<double>(i % 5) - 0.5;
    std::vector<double> out(static_cast<size_t>(3 * classes));
    std::vector<int32_t> labels(3);
    const cmath_matrixView v{rows.data(), 3, width, width, 1};
    if (cmath_estimator_predictLogProba(e, &v, out.data(), labels.data(), nullptr) >= 0)
        for (double lp : out)
            require(std::isfinite(lp), "a log-probability that is not finite");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const int64_t before = liveBlocks();
    cmath_estimator *e = nullptr;
    require(cmath_estimator_new(&e) >= 0, "new");
    require(cmath_estimator_setMemoryLimit(e, kMemoryLimit) >= 0, "limit");
    fitSmall(e);
    for (const std::vector<uint8_t> &in : {std::vector<uint8_t>(data, data + size), sealed(data, size)}) {
        const std::vector<uint8_t> was = stored(e);
        cmath_estimatorFailure why;
        std::memset(&why, 0, sizeof why);
        const int32_t s = cmath_estimator_load(e, in.data(), static_cast<intptr_t>(in.size()), &why);
        if (s < 0) {
            require(s == STATUS_BAD_FORMAT || (s == CSYS_STATUS_OUT_OF_MEMORY && why.cause == CMATH_CAUSE_TOO_LARGE),
                    "a load refused with another status");
            require(why.status == s && why.cause != CMATH_CAUSE_NONE && why.text[0] != '\0', "an undescribed refusal");
            require(stored(e) == was, "a refused load changed the estimator");
            continue;
        }
        exercise(e);
    }
    require(cmath_estimator_delete(&e) >= 0, "delete");
    require(liveBlocks() == before, "blocks left allocated");
    return 0;
}
