// Failure-path cases of the stored format: at every failure point the injected
// status comes back and nothing leaks; a reader that fails leaves its storage
// unconstructed (the walk's leak count shows that nothing it built survives),
// and on success the record read equals the one written. Every case is walked
// with failing releases too: a reader undoes what it built through the frame.
#include <mthb/mthb.h>

#include "fixtures.hpp"
#include "sweep.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sweep {
namespace {

using testing_support::FaultPoint;

// A byte vector holding the given contents (the writers replace them).
struct ByteVector {
    cstd_vector v;
    explicit ByteVector(const std::string &contents = "previous contents")
    {
        // The vector is filled before any fault is armed. The element count passed on the next
        // line is contents.size(), so one element stands for one byte and embedded zeros count
        // like other bytes.
        EXPECT_EQ(0, cstd_vector__constructWithVtable(&v, 0, 1, nullptr));
        EXPECT_EQ(0, cstd_vector__assignElements(&v, contents.data(), static_cast<intptr_t>(contents.size())));
    }
    ~ByteVector() { EXPECT_EQ(0, cstd_vector__destruct(&v)); }
    ByteVector(const ByteVector &) = delete;
    ByteVector &operator=(const ByteVector &) = delete;
    // Copies the elements out by begin and length, not up to a terminator, because stored records
    // and lists of names may hold zero bytes. The result is independent of v, so it stays valid
    // while v is rewritten or destructed.
    std::string contents() const
    {
        const void *begin = nullptr;
        intptr_t n = 0;
        EXPECT_EQ(0, cstd_vector__getBeginSizeConst(&v, &begin, &n));
        return std::string(static_cast<const char *>(begin), static_cast<size_t>(n));
    }
};

// A density of `features` features trained on features + 3 samples.
void trainWide(cmath_PDFMultivariateNormal *d, int32_t features)
{
    // The factor 0x1p-24 scales a 24-bit draw, so the values lie in [1, 2). With features + 3 rows
    // the covariance can reach full rank: 40 features give 43 samples, and removing the mean still
    // leaves a rank of up to 42. The fixed seed makes repeated calls train the same density.
    train(d, randomRows(features + 3, features, 777, 1.0, 0x1p-24));
}

// Three names, each closed by a zero byte: 7 + 11 + 10 = 28. The explicit length is needed because
// a string built from the bare literal would stop after the first name. It is defined above
// registered, so it is initialized before the registration at the end runs.
const std::string kNames("setosa\0versicolor\0virginica\0", 28);

// Adds fifteen cases: a writer and two readers for each of two density widths, the same three for
// a single model, and the three list functions once with names and once without. Each case builds
// its fixture anew on every call, so one failure point cannot affect the next.
void addSerializeCases(std::vector<Case> &cases)
{
    // 40 features: matrices and the statistics check's scratch beyond the inline storage.
    for (int32_t features : {2, 40}) {
        const std::string fixture = "a density of " + std::to_string(features) + " features";
        // The lambda captures by value because it is stored in cases and runs after the loop
        // variables are gone. It returns the status of the armed call, and the expectations around
        // it record failures without leaving the function, so the cleanup at its end is still
        // reached.
        cases.push_back(Case{"cmath_PDFMultivariateNormal_serialize", fixture, [features](const FaultPoint &f) {
                                 cmath_PDFMultivariateNormal d;
                                 EXPECT_EQ(0, cmath_PDFMultivariateNormal_construct(&d));
                                 trainWide(&d, features);
                                 // bytes starts with 17 bytes of old text, so the comparison on
                                 // success also shows that the writer replaces the contents: a
                                 // writer that appended would leave the record 17 bytes too long.
                                 ByteVector bytes, expected("");
                                 // The reference is written before the faults are armed, by the
                                 // same function from the same density. A successful armed call
                                 // must reproduce it byte for byte.
                                 EXPECT_EQ(0, cmath_PDFMultivariateNormal_serialize(&d, &expected.v));
                                 const int32_t s = armed(f, [&] { return cmath_PDFMultivariateNormal_serialize(&d, &bytes.v); });
                                 if (s >= 0) {
                                     EXPECT_EQ(expected.contents(), bytes.contents());
                                 }
                                 // The density was built outside the armed call, so it is
                                 // destructed whatever the status. A writer that failed must
                                 // therefore have left it destructible.
                                 EXPECT_EQ(0, cmath_PDFMultivariateNormal_destruct(&d));
                                 return s;
                             },
                             true});
        for (bool bounded : {false, true})
        cases.push_back(Case{bounded ? "cmath_PDFMultivariateNormal_constructFromBytesBounded"
                                     : "cmath_PDFMultivariateNormal_constructFromBytes",
                             fixture, [features, bounded](const FaultPoint &f) {
                                 // read stays raw storage here, since the reader is what
                                 // constructs it. It must not be constructed beforehand, nor
                                 // destructed unless the read succeeds.
                                 cmath_PDFMultivariateNormal source, read;
                                 EXPECT_EQ(0, cmath_PDFMultivariateNormal_construct(&source));
                                 trainWide(&source, features);
                                 ByteVector bytes;
                                 EXPECT_EQ(0, cmath_PDFMultivariateNormal_serialize(&source, &bytes.v));
                                 const std::string b = bytes.contents();
                                 // The -1 marks a field that nobody has written. Finding
                                 // CMATH_FORMAT_OK later thus shows that the bounded reader set
                                 // the reason itself. The plain reader takes no problem, so
                                 // nothing is checked for it.
                                 cmath_formatProblem problem{-1, -1};
                                 const int32_t s = armed(f, [&] {
                                     const auto size = static_cast<intptr_t>(b.size());
                                     // The bounded reader is given the width of the record itself,
                                     // 2 or 40, and must accept it: the same bytes have to yield
                                     // an equal density through either reader.
                                     return bounded ? cmath_PDFMultivariateNormal_constructFromBytesBounded(&read, b.data(), size, features, &problem)
                                                    : cmath_PDFMultivariateNormal_constructFromBytes(&read, b.data(), size);
                                 });
                                 if (bounded) {
                                     // Checked for success and failure alike. The bytes come from
                                     // the writer and are well formed, so an injected failure
                                     // shows in the status while the reason stays CMATH_FORMAT_OK.
                                     EXPECT_EQ(CMATH_FORMAT_OK, problem.reason) << "a failure of a service is no format problem";
                                 }
                                 if (s >= 0) {
                                     // Compares the statistics alone, because the reader is
                                     // expected to leave the cache unfilled, as the next line
                                     // checks. The comparison is bitwise, so a value that changed
                                     // in its last bit on the way through the bytes would fail.
                                     EXPECT_TRUE(sameStatistics(read, source));
                                     EXPECT_EQ(0, read.inverseValid);
                                     EXPECT_EQ(0, cmath_PDFMultivariateNormal_destruct(&read));
                                 }
                                 EXPECT_EQ(0, cmath_PDFMultivariateNormal_destruct(&source));
                                 return s;
                             },
                             true});
    }

    cases.push_back(Case{"cmath_categoryModelBayesian_serialize", "2 sets, adapted", [](const FaultPoint &f) {
                             // Block destructs its model when the lambda returns, on success and
                             // failure alike, so this case needs no cleanup of its own. The sample
                             // is number 1, with identifier 4.
                             Block<cmath_categoryModelBayesian> model(1);
                             ByteVector bytes, expected("");
                             EXPECT_EQ(0, cmath_categoryModelBayesian_serialize(model.data(), &expected.v));
                             const int32_t s = armed(f, [&] { return cmath_categoryModelBayesian_serialize(model.data(), &bytes.v); });
                             if (s >= 0) {
                                 EXPECT_EQ(expected.contents(), bytes.contents());
                             }
                             return s;
                         },
                         true});
    for (bool bounded : {false, true})
    cases.push_back(Case{bounded ? "cmath_categoryModelBayesian_constructFromBytesBounded"
                                 : "cmath_categoryModelBayesian_constructFromBytes",
                         "2 sets, adapted", [bounded](const FaultPoint &f) {
                             Block<cmath_categoryModelBayesian> model(1);
                             ByteVector bytes;
                             EXPECT_EQ(0, cmath_categoryModelBayesian_serialize(model.data(), &bytes.v));
                             // The record is copied out before arming, so the armed call holds the
                             // read and nothing of the preparation, and b outlives the call that
                             // reads from it.
                             const std::string b = bytes.contents();
                             cmath_categoryModelBayesian read;
                             cmath_formatProblem problem{-1, -1};
                             const int32_t s = armed(f, [&] {
                                 const auto size = static_cast<intptr_t>(b.size());
                                 return bounded ? cmath_categoryModelBayesian_constructFromBytesBounded(&read, b.data(), size, 0, &problem)
                                                : cmath_categoryModelBayesian_constructFromBytes(&read, b.data(), size);
                             });
                             if (bounded) {
                                 EXPECT_EQ(CMATH_FORMAT_OK, problem.reason);
                             }
                             if (s >= 0) {
                                 // Here same also compares inverseValid of each density. This
                                 // works because the fixture has been adapted but never scored;
                                 // scoring it first could fill its caches, which a freshly read
                                 // density does not have.
                                 EXPECT_TRUE(same(read, model.items[0]));
                                 EXPECT_EQ(0, cmath_categoryModelBayesian_destruct(&read));
                             }
                             return s;
                         },
                         true});

    for (bool named : {true, false}) {
        const std::string fixture = std::string("3 models, ") + (named ? "with names" : "without names");
        cases.push_back(Case{"cmath_categoryModelBayesian_serializeList", fixture, [named](const FaultPoint &f) {
                                 // Samples 1 to 3 carry identifiers 4, 5 and 6 and differ in their
                                 // last adapted value (2, 3 and 4), so a list with models swapped
                                 // or repeated would not compare equal.
                                 Block<cmath_categoryModelBayesian> block(3);
                                 cstd_vector models;
                                 EXPECT_EQ(0, cstd_vector_cmath_categoryModelBayesian_constructEmpty(&models));
                                 // The fixture relies on the vector having elements of its own:
                                 // models is destructed explicitly below, while block destructs
                                 // its three samples separately when the lambda ends.
                                 EXPECT_EQ(0, cstd_vector__assignElements(&models, block.data(), 3));
                                 ByteVector names(kNames), bytes, expected("");
                                 // A null pointer selects the form without names. The names vector
                                 // is built in both forms, which keeps the fixture the same but
                                 // for this argument.
                                 const cstd_vector *n = named ? &names.v : nullptr;
                                 EXPECT_EQ(0, cmath_categoryModelBayesian_serializeList(&models, n, &expected.v));
                                 const int32_t s = armed(f, [&] { return cmath_categoryModelBayesian_serializeList(&models, n, &bytes.v); });
                                 if (s >= 0) {
                                     EXPECT_EQ(expected.contents(), bytes.contents());
                                 }
                                 // The names are input to the writer and must come back unchanged
                                 // even when the call fails halfway.
                                 EXPECT_EQ(kNames, names.contents());
                                 EXPECT_EQ(0, cstd_vector__destruct(&models));
                                 return s;
                             },
                             true});
        for (bool bounded : {false, true})
        cases.push_back(Case{bounded ? "cmath_categoryModelBayesian_constructListFromBytesBounded"
                                     : "cmath_categoryModelBayesian_constructListFromBytes",
                             fixture, [named, bounded](const FaultPoint &f) {
                                 Block<cmath_categoryModelBayesian> block(3);
                                 cstd_vector models, read;
                                 EXPECT_EQ(0, cstd_vector_cmath_categoryModelBayesian_constructEmpty(&models));
                                 EXPECT_EQ(0, cstd_vector__assignElements(&models, block.data(), 3));
                                 // namesRead is constructed before the call, unlike read, and
                                 // keeps its old text until the reader replaces it. That is why it
                                 // cleans up after itself on every path, while read is destructed
                                 // on success alone.
                                 ByteVector names(kNames), bytes, namesRead;
                                 EXPECT_EQ(0, cmath_categoryModelBayesian_serializeList(&models, named ? &names.v : nullptr, &bytes.v));
                                 const std::string b = bytes.contents();
                                 cmath_formatProblem problem{-1, -1};
                                 const int32_t s = armed(f, [&] {
                                     const auto size = static_cast<intptr_t>(b.size());
                                     return bounded ? cmath_categoryModelBayesian_constructListFromBytesBounded(&read, &namesRead.v, b.data(),
                                                                                                                size, 0, &problem)
                                                    : cmath_categoryModelBayesian_constructListFromBytes(&read, &namesRead.v, b.data(), size);
                                 });
                                 if (bounded) {
                                     EXPECT_EQ(CMATH_FORMAT_OK, problem.reason);
                                 }
                                 // Outside release mode a failed read must leave the caller's
                                 // names as they were, so the reader may replace them only once
                                 // nothing else can fail. With releaseMode set, this is not
                                 // demanded.
                                 if (s < 0 && !releaseMode) {
                                     EXPECT_EQ("previous contents", namesRead.contents()) << "names changed by a failed read";
                                 }
                                 if (s >= 0) {
                                     EXPECT_TRUE(sameElements<cmath_categoryModelBayesian>(read, models));
                                     // A list stored without names must clear the vector; leaving
                                     // the old text there would make the caller take it for names
                                     // of the models just read.
                                     EXPECT_EQ(named ? kNames : std::string(), namesRead.contents());
                                     EXPECT_EQ(0, cstd_vector__destruct(&read));
                                 }
                                 EXPECT_EQ(0, cstd_vector__destruct(&models));
                                 return s;
                             },
                             true});
    }
}

// The explanation reads the record as its reader does, into temporaries: a
// failure of a service is its status (the bytes are not judged), and on
// success the bytes are judged a record and nothing stays allocated.
void addExplainCases(std::vector<Case> &cases)
{
    // The bytes are a valid list with names, so the one acceptable verdict is CMATH_FORMAT_OK. The
    // kind is left open, which makes the function find out for itself what the record is.
    cases.push_back(Case{"cmath_format_explain", "3 models with names, any kind", [](const FaultPoint &f) {
                             Block<cmath_categoryModelBayesian> block(3);
                             cstd_vector models;
                             EXPECT_EQ(0, cstd_vector_cmath_categoryModelBayesian_constructEmpty(&models));
                             EXPECT_EQ(0, cstd_vector__assignElements(&models, block.data(), 3));
                             ByteVector names(kNames), bytes;
                             EXPECT_EQ(0, cmath_categoryModelBayesian_serializeList(&models, &names.v, &bytes.v));
                             const std::string b = bytes.contents();
                             cmath_formatProblem problem{-1, -1};
                             const int32_t s = armed(f, [&] {
                                 return cmath_format_explain(b.data(), static_cast<intptr_t>(b.size()), CMATH_FORMAT_KIND_ANY, 0,
                                                             &problem);
                             });
                             if (s >= 0) {
                                 EXPECT_EQ(CMATH_FORMAT_OK, problem.reason);
                             } else {
                                 // Unlike the bounded readers, which report CMATH_FORMAT_OK when a
                                 // service fails, the explanation must leave problem untouched
                                 // then: the -1 set above has to survive.
                                 EXPECT_EQ(-1, problem.reason) << "written on failure";
                             }
                             EXPECT_EQ(0, cstd_vector__destruct(&models));
                             return s;
                         },
                         true});
}

// Registration happens while this file's statics are initialized. The && fixes the order, and the
// second call runs only if the first returned true.
const bool registered = registerCases(addSerializeCases) && registerCases(addExplainCases);

} // namespace
} // namespace sweep
