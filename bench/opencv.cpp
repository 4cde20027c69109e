// OpenCV's normal Bayes classifier, trained on the same samples as the category
// models of a case and predicting one sample per call, single-threaded.
#include "fixtures.hpp"
#include "suite.hpp"

#if defined(MTHB_BENCH_OPENCV)
#include <opencv2/core.hpp>
#include <opencv2/ml.hpp>
#endif

#include <exception>
#include <string>

namespace bench {

#if defined(MTHB_BENCH_OPENCV)
namespace {

// Everything up to the state loop is untimed set-up: the training samples are copied into OpenCV
// matrices and the classifier is trained once, so the figure covers predictProb alone. The case is
// built with S = 1, hence f is both the set size and the number of columns.
void classifyOpenCv(benchmark::State &state, int K, int f)
{
    try {
        cv::setNumThreads(0); // run every OpenCV function sequentially
        ModelCase &c = modelCase(K, 1, f);
        const int rows = static_cast<int>(c.trainValues.size());
        // The element types must match the at<float> and at<int> accesses below. OpenCV's
        // classifier takes single precision samples, so the doubles are narrowed here, and integer
        // responses make the labels classes.
        cv::Mat samples(rows, f, CV_32F), responses(rows, 1, CV_32S);
        for (int i = 0; i < rows; ++i) {
            for (int j = 0; j < f; ++j)
                samples.at<float>(i, j) = static_cast<float>(c.trainValues[static_cast<size_t>(i)][static_cast<size_t>(j)]);
            responses.at<int>(i, 0) = c.trainLabels[static_cast<size_t>(i)];
        }
        cv::Ptr<cv::ml::NormalBayesClassifier> model = cv::ml::NormalBayesClassifier::create();
        if (!model->train(cv::ml::TrainData::create(samples, cv::ml::ROW_SAMPLE, responses)))
            throw std::runtime_error("cv::ml::NormalBayesClassifier::train failed");
        std::vector<cv::Mat> tests;
        for (const auto &x : c.values) {
            // A fresh matrix for each sample is needed because copying a cv::Mat shares its
            // buffer; one reused row would leave every test equal to the last sample.
            cv::Mat row(1, f, CV_32F);
            for (int j = 0; j < f; ++j)
                row.at<float>(0, j) = static_cast<float>(x[static_cast<size_t>(j)]);
            tests.push_back(row);
        }
        cv::Mat outputs, probabilities;
        unsigned i = 0;
        for (auto _ : state) {
            const float label = model->predictProb(tests[i % kPatterns], outputs, probabilities);
            benchmark::DoNotOptimize(label);
            ++i;
        }
    } catch (const std::exception &e) {
        // A failed fixture or training ends up here, so the case is reported as an error and the
        // other cases still run.
        state.SkipWithError(e.what());
    }
}

} // namespace

void registerOpenCv()
{
    // The classifier fits one full covariance per class, which matches a model of a single set
    // only; {10, 3, 4} is therefore left out.
    for (const ModelShape &s : kClassifyShapes)
        if (s.S == 1)
            benchmark::RegisterBenchmark(("classify/" + shapeName(s.K, s.S, s.f) + "/opencv").c_str(), classifyOpenCv,
                                         s.K, s.f);
}
#else
// Keeps the call in main valid when the build has no OpenCV.
void registerOpenCv() {}
#endif

} // namespace bench
