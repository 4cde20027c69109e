// Consumes the installed package: mthb.hpp and, through mthb::mthb, the
// sibling libraries (the pattern's values are read with cstd.h directly); a
// Classifier fitted with class names is saved to the file argv[1] and loaded
// back through the system module's file services. The version find_package
// reported, the header's and the loaded library's agree.
#include <mthb/mthb.hpp>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char **argv)
{
    if (std::strcmp(MTHB_PACKAGE_VERSION, MTHB_VERSION_STRING) != 0 || mthb_version() != MTHB_VERSION_NUMBER) {
        std::fprintf(stderr, "C++ consumer: package %s, header %s, library %lu\n", MTHB_PACKAGE_VERSION,
                     MTHB_VERSION_STRING, static_cast<unsigned long>(mthb_version()));
        return 1;
    }
    try {
        mthb::CategoryModels models;
        models.pushBack(mthb::CategoryModel(7, {{0, 1}}));
        models.pushBack(mthb::CategoryModel(9, {{0, 1}}));
        const double samples[][3] = {{1.0, 2.0, 7}, {1.5, 2.5, 7}, {1.2, 1.8, 7}, {1.1, 2.6, 7},
                                     {5.0, 6.0, 9}, {5.6, 6.4, 9}, {4.8, 5.5, 9}, {5.3, 6.9, 9}};
        for (const auto &s : samples)
            mthb::check(cmath_categoryModelBayesian_adapt(&models[s[2] == 7 ? 0 : 1], mthb::Pattern{s[0], s[1]}.get()),
                        "cmath_categoryModelBayesian_adapt");
        const mthb::Pattern probe{5.1, 6.2};
        int32_t n = 0;
        mthb::check(cstd_vectord_getSize(&probe.record().values, &n), "cstd_vectord_getSize");
        const mthb::ClassifierResult result = mthb::classify(models, probe);
        std::printf("C++ consumer: %d values, category %d with probability %.4f\n", n, result.best(),
                    result[0].probability);
        if (n != 2 || result.best() != 9 || result[0].probability <= 0.5)
            return 1;

        if (argc < 2)
            return 1;
        double rows[8][2];
        int32_t labels[8];
        for (int i = 0; i < 8; ++i) {
            rows[i][0] = samples[i][0];
            rows[i][1] = samples[i][1];
            labels[i] = static_cast<int32_t>(samples[i][2]);
        }
        mthb::Classifier classifier;
        classifier.fit(mthb::MatrixView(&rows[0][0], 8, 2), labels, {{7, "low"}, {9, "high"}}).save(argv[1]);
        const mthb::Classifier loaded = mthb::Classifier::load(argv[1]);
        const std::vector<int32_t> predicted = loaded.predict(&rows[4][0], 1, 2);
        std::printf("C++ consumer: classes %s and %s, predicted %d\n", loaded.classNames()[0].c_str(),
                    loaded.classNames()[1].c_str(), predicted[0]);
        return (loaded.classNames() == std::vector<std::string>{"low", "high"} && predicted[0] == 9) ? 0 : 1;
    } catch (const mthb::Error &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
