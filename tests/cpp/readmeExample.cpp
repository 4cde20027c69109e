/*
 * Fits a classifier on six samples, saves it to the working directory and classifies one probe
 * with the model loaded back, so the printed figures come from the file.
 */
#include <mthb/mthb.hpp>
#include <cstdio>

int main()
{
    const double X[] = {5.1, 1.4, 4.9, 1.5, 5.0, 1.3,  // three samples of class 0,
                        6.4, 4.5, 6.9, 4.9, 6.5, 4.6}; // three of class 1, row-major
    const int32_t y[] = {0, 0, 0, 1, 1, 1};
    const double probe[] = {6.7, 4.4};
    try {
        mthb::Classifier model;
        // Bare pointers carry no lengths: 6 rows of 2 values need 12 doubles in X and 6 labels in
        // y.
        model.fit(X, 6, 2, y).save("model.mthb");
        const mthb::Classifier loaded = mthb::Classifier::load("model.mthb");
        const mthb::Matrix p = loaded.predictProba(probe, 1, 2); // 1 x 2, in class order
        for (std::size_t k = 0; k < p.cols(); ++k)
            std::printf("class %d: probability %.4f\n", int(loaded.classes()[k]), p(0, k));
        std::printf("predicted: class %d\n", int(loaded.predict(probe, 1, 2)[0]));
    } catch (const mthb::Error &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
