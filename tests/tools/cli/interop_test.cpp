// Model files across the front ends of the library: what the C++ layer
// saves, and what the estimator writes for any front end (the C++ layer and
// the Python package save through it), predict reads with the classes and
// predictions of their writer; what train writes, the estimator loads with
// its class names.
#include "cliTesting.hpp"
#include "messages.h"

#include <mthb/estimator.h>
#include <mthb/mthb.hpp>

#include <gtest/gtest.h>

namespace {

using cliTesting::run;
using cliTesting::ScratchFolder;

// Iris as rows and labels.
struct Iris : cliTesting::ExampleData {
    Iris() : ExampleData("iris.csv") {}
    std::vector<std::vector<double>> rows() const
    {
        std::vector<std::vector<double>> X;
        for (int32_t i = 0; i < d.rows; ++i)
            X.emplace_back(d.values + static_cast<size_t>(i) * d.features,
                           d.values + static_cast<size_t>(i + 1) * d.features);
        return X;
    }
    std::vector<int32_t> labels() const { return std::vector<int32_t>(d.labels, d.labels + d.rows); }
};

// The predicted class of every line of predict's CSV.
std::vector<std::string> predictedClasses(const std::string &csv)
{
    std::vector<std::string> classes;
    const auto lines = cliTesting::lines(csv);
    for (size_t i = 1; i < lines.size(); ++i)
        classes.push_back(cliTesting::fields(lines[i]).at(0));
    return classes;
}

TEST(Interop, PredictReadsTheCppLayersModel)
{
    Iris iris;
    ScratchFolder folder;
    mthb::Classifier classifier;
    classifier.fit(iris.rows(), iris.labels());
    classifier.save(folder / "cpp.model");
    const auto expected = classifier.predict(iris.rows());
    const auto r = run({"predict", folder / "cpp.model", cliTesting::testData("iris_unlabelled.csv")});
    ASSERT_EQ(r.code, CLI_EXIT_OK) << r.err;
    const auto got = predictedClasses(r.out);
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i], std::to_string(expected[i])) << "row " << i;
}

TEST(Interop, PredictReadsTheEstimatorsRecordAndTheEstimatorTrains)
{
    // An estimator fitted in C with names, serialized, is a model file; and
    // the file of train loads into an estimator with its names, predicting
    // what predict writes.
    Iris iris;
    ScratchFolder folder;
    cmath_estimator *e = nullptr;
    ASSERT_GE(cmath_estimator_new(&e), 0);
    const cmath_matrixView X = {iris.d.values, iris.d.rows, iris.d.features, iris.d.features, 1};
    const int32_t labels[] = {0, 1, 2};
    const char *names[] = {"Iris setosa", "Iris versicolor", "Iris virginica"};
    const cmath_classNames given = {3, labels, names};
    ASSERT_GE(cmath_estimator_fit(e, &X, iris.d.labels, &given, nullptr), 0);
    cstd_vector bytes;
    ASSERT_GE(cstd_vector__constructWithVtable(&bytes, 0, 1, nullptr), 0);
    ASSERT_GE(cmath_estimator_serialize(e, &bytes), 0);
    const void *begin = nullptr;
    intptr_t size = 0;
    ASSERT_GE(cstd_vector__getBeginSizeConst(&bytes, &begin, &size), 0);
    cliTesting::writeFile(folder / "c.model", std::string(static_cast<const char *>(begin), static_cast<size_t>(size)));
    EXPECT_GE(cstd_vector__destruct(&bytes), 0);
    std::vector<int32_t> expected(static_cast<size_t>(iris.d.rows));
    ASSERT_GE(cmath_estimator_predict(e, &X, expected.data(), nullptr), 0);
    EXPECT_GE(cmath_estimator_delete(&e), 0);

    const auto r = run({"predict", folder / "c.model", cliTesting::testData("iris_unlabelled.csv")});
    ASSERT_EQ(r.code, CLI_EXIT_OK) << r.err;
    EXPECT_EQ(cliTesting::lines(r.out).at(0), "class,Iris setosa,Iris versicolor,Iris virginica");
    const auto got = predictedClasses(r.out);
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i], names[expected[i]]) << "row " << i;

    // The other way: train's file in the estimator.
    ASSERT_EQ(run({"train", cliTesting::exampleData("iris.csv"), "-o", folder / "t.model"}).code, CLI_EXIT_OK);
    const std::string file = cliTesting::readFile(folder / "t.model");
    ASSERT_GE(cmath_estimator_new(&e), 0);
    ASSERT_GE(cmath_estimator_load(e, file.data(), static_cast<intptr_t>(file.size()), nullptr), 0);
    const char *name = nullptr;
    ASSERT_GE(cmath_estimator_getClassName(e, 2, &name), 0);
    EXPECT_STREQ(name, "virginica");
    ASSERT_GE(cmath_estimator_predict(e, &X, expected.data(), nullptr), 0);
    EXPECT_GE(cmath_estimator_delete(&e), 0);
    const auto t = run({"predict", folder / "t.model", cliTesting::testData("iris_unlabelled.csv")});
    const auto fromTrain = predictedClasses(t.out);
    ASSERT_EQ(fromTrain.size(), expected.size());
    for (size_t i = 0; i < fromTrain.size(); ++i)
        EXPECT_EQ(fromTrain[i], iris.d.classNames[expected[i]]) << "row " << i;
}

} // namespace
