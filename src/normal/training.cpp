// The training update: the exact merge of a density's statistics with those of a
// batch of samples (statisticsMerge.hpp). Every sample is checked and every
// statistic formed before anything is written, so a failure leaves the density
// as it was.
#include "normal/density.hpp"
#include "normal/statisticsMerge.hpp"

#include "frame/frame.hpp"
#include "frame/views.hpp"

#include <cmath>
#include <limits>

namespace {

// The usable samples of a batch (those that list no invalid feature), each
// checked as it is read: d values and either no uncertainty or d of them
// (STATUS_DIMENSION_MISMATCH), every value and uncertainty times 1 / x finite
// (STATUS_NOT_FINITE) but for the +infinity uncertainty of a one-feature
// sample, which marks the density as carrying no information. A checked pass
// reads each pattern through the container module's queries; a pass over a
// batch already read so reads the same answers through its inline views.
class PatternBatch : public mthb::SampleSource {
public:
    PatternBatch(const cmath_featurePattern *samples, int32_t count, int32_t d, double scale)
        : samples_(samples), count_(count), d_(d), scale_(scale)
    {
    }
    double scale() const override { return scale_; }

protected:
    int32_t run(Callback callback, void *context, mthb::Reading reading) const override
    {
        mthb::Frame<0> f;
        for (int32_t i = 0; i < count_; ++i) {
            Sample sample;
            MTHB_TRY(f, reading == mthb::Reading::Checked ? read(samples_[i], &sample) : view(samples_[i], &sample));
            if (!sample.usable)
                continue;
            const double *x = sample.values;
            const double *u = sample.uncertainties;
            for (int32_t k = 0; k < d_; ++k)
                if (!std::isfinite(x[k] * scale_))
                    MTHB_FAIL(f, STATUS_NOT_FINITE);
            if (u != nullptr && !(d_ == 1 && u[0] * scale_ == std::numeric_limits<double>::infinity()))
                for (int32_t k = 0; k < d_; ++k)
                    if (!std::isfinite(u[k] * scale_))
                        MTHB_FAIL(f, STATUS_NOT_FINITE);
            MTHB_TRY(f, callback(context, x, u));
        }
        return f.exit();
    }

private:
    struct Sample {
        bool usable = false; // lists no invalid feature
        const double *values = nullptr;
        const double *uncertainties = nullptr; // null: none
    };

    int32_t fits(int32_t values, int32_t uncertainties) const
    {
        return values != d_ || (uncertainties != 0 && uncertainties != d_) ? STATUS_DIMENSION_MISMATCH : 0;
    }

    int32_t read(const cmath_featurePattern &pattern, Sample *sample) const
    {
        mthb::Frame<0> f;
        int32_t invalid = 0, values = 0, uncertainties = 0;
        MTHB_TRY(f, cstd_vector32s_getSize(&pattern.invalidFeatures, &invalid));
        if (invalid != 0)
            return f.exit();
        MTHB_TRY(f, cstd_vectord_getSize(&pattern.values, &values));
        MTHB_TRY(f, cstd_vectord_getSize(&pattern.uncertainties, &uncertainties));
        MTHB_TRY(f, fits(values, uncertainties));
        MTHB_TRY(f, cstd_vectord_getBeginConst(&pattern.values, &sample->values));
        if (uncertainties != 0)
            MTHB_TRY(f, cstd_vectord_getBeginConst(&pattern.uncertainties, &sample->uncertainties));
        sample->usable = true;
        return f.exit();
    }

    int32_t view(const cmath_featurePattern &pattern, Sample *sample) const
    {
        mthb::Frame<0> f;
        if (cstd_vector32s_sizeOf(&pattern.invalidFeatures) != 0)
            return f.exit();
        int32_t values = 0, uncertainties = 0;
        MTHB_TRY(f, mthb::narrow(cstd_vectord_sizeOf(&pattern.values), &values));
        MTHB_TRY(f, mthb::narrow(cstd_vectord_sizeOf(&pattern.uncertainties), &uncertainties));
        MTHB_TRY(f, fits(values, uncertainties));
        sample->values = cstd_vectord_entriesOf(&pattern.values);
        if (uncertainties != 0)
            sample->uncertainties = cstd_vectord_entriesOf(&pattern.uncertainties);
        sample->usable = true;
        return f.exit();
    }

    const cmath_featurePattern *samples_;
    int32_t count_;
    int32_t d_;
    double scale_;
};

} // namespace

extern "C" {

MTHB_API int32_t cmath_PDFMultivariateNormal_updateWithDataNormalize(
    cmath_PDFMultivariateNormal *density, const cstd_vector_cmath_featurePattern *samples, double x)
{
    mthb::Frame<0> f;
    int32_t count = 0;
    MTHB_TRY(f, cstd_vector__getSize32(samples, &count));
    if (count == 0)
        return f.exit();
    const void *begin = nullptr;
    MTHB_TRY(f, cstd_vector__getBeginConst(samples, &begin));
    const auto *sample = static_cast<const cmath_featurePattern *>(begin);
    // The dimension of the update is the first sample's, usable or not.
    int32_t d = 0;
    MTHB_TRY(f, cstd_vectord_getSize(&sample[0].values, &d));
    if (density->sampleCount != 0) {
        int32_t dimension = 0;
        MTHB_TRY(f, mthb::checkShape(density, &dimension));
        if (d != dimension)
            MTHB_FAIL(f, STATUS_DIMENSION_MISMATCH);
    }
    // Each value is multiplied by the reciprocal of the divisor, computed once.
    const double scale = 1.0 / x;
    const PatternBatch batch(sample, count, d, scale);
    if (count == 1) {
        // One sample: the rank-one update in place, as adaptation makes it.
        MTHB_TRY(f, batch.forEach(
                        [&](const double *values, const double *uncertainties) {
                            return mthb::foldSample(density, values, uncertainties, d, scale);
                        }));
        return f.exit();
    }
    MTHB_TRY(f, mthb::foldSamples(density, batch, d));
    return f.exit();
}

} // extern "C"
