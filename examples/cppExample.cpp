// mthb-cpp-example - the C++ layer mthb.hpp on a labelled CSV file (default:
// the wine data). Every third sample is held out; the rest trains
//   - category models with one set of all features and with one set per feature,
//   - one density per class,
// and the held-out samples are classified, the densities once more with half
// of each pattern's features marked invalid. Failures arrive as mthb::Error.
#include "dataset.h"
#include <mthb/mthb.hpp>

#include <cstdio>
#include <numeric>
#include <vector>

namespace {

struct Data {
    dataset d{};
    ~Data() { dataset_free(&d); }
    mthb::Pattern pattern(int32_t i) const
    {
        return mthb::Pattern(std::vector<double>(d.values + i * d.features, d.values + (i + 1) * d.features));
    }
    bool heldOut(int32_t i) const { return i % 3 == 0; }
};

// Category models over the given feature sets, taught sample by sample.
double modelAccuracy(const Data &data, const std::vector<std::vector<int32_t>> &sets)
{
    mthb::CategoryModels models;
    for (int32_t c = 0; c < data.d.classes; ++c)
        models.pushBack(mthb::CategoryModel(c, sets));
    for (int32_t i = 0; i < data.d.rows; ++i)
        if (!data.heldOut(i))
            // Elements of a Vector are the C records; mthb::check turns a status into an Error.
            mthb::check(cmath_categoryModelBayesian_adapt(&models[static_cast<std::size_t>(data.d.labels[i])],
                                                          data.pattern(i).get()),
                        "cmath_categoryModelBayesian_adapt");
    int correct = 0, total = 0;
    mthb::ClassifierResult result;
    for (int32_t i = 0; i < data.d.rows; ++i)
        if (data.heldOut(i)) {
            mthb::classify(models, data.pattern(i), result);
            correct += result.best() == data.d.labels[i];
            ++total;
        }
    return 100.0 * correct / total;
}

} // namespace

int main(int argc, char **argv)
{
    const char *path = argc > 1 ? argv[1] : "wine_data.csv";
    Data data;
    char message[512];
    if (dataset_read(path, &data.d, message, sizeof message) != 0) {
        std::fprintf(stderr, "mthb-cpp-example: %s\n", message);
        return 2;
    }
    try {
        std::vector<int32_t> all(static_cast<std::size_t>(data.d.features));
        std::iota(all.begin(), all.end(), 0);
        std::vector<std::vector<int32_t>> naive;
        for (int32_t f : all)
            naive.push_back({f});

        std::printf("%s: %d samples, %d features; every third sample held out\n", path, data.d.rows,
                    data.d.features);
        std::printf("category models, one set of all features  %6.1f%%\n", modelAccuracy(data, {all}));
        std::printf("category models, one set per feature      %6.1f%%\n", modelAccuracy(data, naive));

        // One density per class, each trained with its class's batch at once.
        mthb::Densities densities;
        for (int32_t c = 0; c < data.d.classes; ++c) {
            mthb::Patterns batch;
            for (int32_t i = 0; i < data.d.rows; ++i)
                if (!data.heldOut(i) && data.d.labels[i] == c)
                    batch.pushBack(data.pattern(i));
            mthb::Density density(c);
            density.update(batch);
            densities.pushBack(density);
        }
        int correct[2] = {0, 0}, total = 0;
        mthb::ClassifierResult result;
        for (int32_t i = 0; i < data.d.rows; ++i) {
            if (!data.heldOut(i))
                continue;
            mthb::Pattern pattern = data.pattern(i);
            mthb::classify(densities, pattern, result);
            correct[0] += result.best() == data.d.labels[i];
            std::vector<int32_t> invalid; // every other feature, shifting with the sample
            for (int32_t f = i % 2; f < data.d.features; f += 2)
                invalid.push_back(f);
            pattern.setInvalidFeatures(invalid);
            mthb::classify(densities, pattern, result);
            correct[1] += result.best() == data.d.labels[i];
            ++total;
        }
        std::printf("densities, all features                   %6.1f%%\n", 100.0 * correct[0] / total);
        std::printf("densities, half the features invalid      %6.1f%%\n", 100.0 * correct[1] / total);
    } catch (const mthb::Error &e) {
        std::fprintf(stderr, "mthb-cpp-example: %s\n", e.what());
        return 1;
    }
    return 0;
}
