// mthb-cpp-example - the C++ layer mthb.hpp on a labelled CSV file (default:
// the wine data). Every third sample is held out; the rest trains
//   - mthb::Classifier with one set of all features (and the file's class
//     names), with one set per feature, with a prior of 3 pseudo-samples per
//     class, and with the training frequencies as class priors; the first is
//     saved, loaded back and must predict the same, with the same names;
//   - one density per class (the owners of the records), classified once more
//     with half of each pattern's features marked invalid, which the densities
//     marginalise out.
// Failures arrive as mthb::Error.
#include "dataset.h"
#include <mthb/mthb.hpp>

#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Data {
    dataset d{};
    ~Data() { dataset_free(&d); }
    std::vector<double> row(int32_t i) const
    {
        return std::vector<double>(d.values + i * d.features, d.values + (i + 1) * d.features);
    }
    static bool heldOut(int32_t i) { return i % 3 == 0; }
};

double accuracy(const std::vector<int32_t> &predicted, const std::vector<int32_t> &truth)
{
    std::size_t correct = 0;
    for (std::size_t i = 0; i < truth.size(); ++i)
        correct += predicted[i] == truth[i];
    return 100.0 * static_cast<double>(correct) / static_cast<double>(truth.size());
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
        std::vector<std::vector<double>> train, test;
        std::vector<int32_t> trainLabels, testLabels;
        for (int32_t i = 0; i < data.d.rows; ++i) {
            (Data::heldOut(i) ? test : train).push_back(data.row(i));
            (Data::heldOut(i) ? testLabels : trainLabels).push_back(data.d.labels[i]);
        }
        std::printf("%s: %d samples, %d features; every third sample held out\n", path, data.d.rows,
                    data.d.features);

        using Sets = mthb::Classifier::Sets;
        mthb::Classifier::ClassNames names;
        for (int32_t c = 0; c < data.d.classes; ++c)
            names[c] = data.d.classNames[c];
        mthb::Classifier joint, naive, prior;
        joint.fit(train, trainLabels, names);
        naive.setFeatureSets(Sets::naive).fit(train, trainLabels);
        prior.setPriorStrength(3).fit(train, trainLabels);
        std::printf("one set of all features                 %6.1f%%\n", accuracy(joint.predict(test), testLabels));
        std::printf("one set per feature                     %6.1f%%\n", accuracy(naive.predict(test), testLabels));
        std::printf("all features, prior of 3 pseudo-samples %6.1f%%\n", accuracy(prior.predict(test), testLabels));
        mthb::Classifier frequencies(joint);
        frequencies.setClassPriors(mthb::Classifier::ClassPriors::frequencies);
        std::printf("all features, frequencies as priors     %6.1f%%\n",
                    accuracy(frequencies.predict(test), testLabels));

        // The first held-out sample's probabilities, in class order.
        const mthb::Matrix p = joint.predictProba({test[0]});
        std::printf("held-out sample 0 (class %d):", testLabels[0]);
        for (std::size_t k = 0; k < p.cols(); ++k)
            std::printf(" %s %.4f", joint.classNames()[k].c_str(), p(0, k));
        std::printf("\n");

        // Saved and loaded back, the classifier predicts the same.
        const std::string file = "mthb-cpp-example.mthb";
        joint.save(file);
        const mthb::Classifier loaded = mthb::Classifier::load(file);
        std::remove(file.c_str());
        if (loaded.predictProba(test).values() != joint.predictProba(test).values() ||
            loaded.classNames() != joint.classNames()) {
            std::fprintf(stderr, "mthb-cpp-example: the loaded classifier predicts otherwise\n");
            return 1;
        }
        std::printf("saved and loaded: the same probabilities and class names\n");

        // One density per class, each trained with its class's batch at once.
        mthb::Densities densities;
        for (int32_t c = 0; c < data.d.classes; ++c) {
            mthb::Patterns batch;
            for (std::size_t i = 0; i < train.size(); ++i)
                if (trainLabels[i] == c)
                    batch.pushBack(mthb::Pattern(train[i]));
            mthb::Density density(c);
            density.update(batch);
            densities.pushBack(density);
        }
        int correct[2] = {0, 0};
        mthb::ClassifierResult result;
        for (std::size_t i = 0; i < test.size(); ++i) {
            mthb::Pattern pattern(test[i]);
            mthb::classify(densities, pattern, result);
            correct[0] += result.best() == testLabels[i];
            std::vector<int32_t> invalid; // every other feature, shifting with the sample
            for (int32_t f = static_cast<int32_t>(i % 2); f < data.d.features; f += 2)
                invalid.push_back(f);
            pattern.setInvalidFeatures(invalid);
            mthb::classify(densities, pattern, result);
            correct[1] += result.best() == testLabels[i];
        }
        const double total = static_cast<double>(test.size());
        std::printf("densities, all features                 %6.1f%%\n", 100.0 * correct[0] / total);
        std::printf("densities, half the features invalid    %6.1f%%\n", 100.0 * correct[1] / total);
    } catch (const mthb::Error &e) {
        std::fprintf(stderr, "mthb-cpp-example: %s\n", e.what());
        return 1;
    }
    return 0;
}
