// Why a reader refuses bytes: cmath_format_explain and the Bounded readers
// give the reason and offset of the first check that fails, the same for the
// explanation and the reader, leaving nothing allocated; a dimension bound
// refuses a density from its header, before its statistics are read.
#include <mthb/mthb.h>

#include "serializeFixture.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <set>
#include <string>

using namespace serialize_test;
using testing_support::Density;
using testing_support::Model;
using testing_support::Models;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Trains a density on four samples of two features, which gives a valid record of 80 bytes: 24 of
// header, 12 of fixed fields, 2 mean and 3 covariance values of 8 bytes, and 4 of checksum. The
// tests damage copies of it.
std::vector<uint8_t> writtenDensity()
{
    Density d;
    EXPECT_EQ(0, d.train({{1, 2}, {2, 0.5}, {0, 1}, {3, 2.5}}));
    Bytes b;
    EXPECT_EQ(0, cmath_PDFMultivariateNormal_serialize(&d.d, &b.v));
    return b.get();
}

// Builds a valid list of one model with the sets {0, 1} and {2}, adapted twice so that its
// densities carry statistics. The bound test relies on its largest density having 2 features.
std::vector<uint8_t> writtenList()
{
    Model m({{0, 1}, {2}}, 4);
    EXPECT_EQ(0, m.adapt({1, 2, 3}));
    EXPECT_EQ(0, m.adapt({2, 1, 5}));
    Models list;
    list.add(m.m);
    // The length is given because the string constructor would otherwise stop at the zero byte and
    // lose the terminator that ends the name.
    Bytes names(std::string("a\0", 2)), b;
    EXPECT_EQ(0, cmath_categoryModelBayesian_serializeList(&list.v, &names.v, &b.v));
    return b.get();
}

// Overwrites four bytes with value, lowest byte first, in the copy taken by value: 3 at offset 8
// becomes 03 00 00 00. The caller keeps offset + 4 within the size, and reseals the result if the
// checksum is to match again.
std::vector<uint8_t> with(std::vector<uint8_t> b, size_t offset, uint32_t value)
{
    for (size_t k = 0; k < 4; ++k)
        b[offset + k] = static_cast<uint8_t>(value >> (8 * k));
    return b;
}

// Forges a sealed density record with identifier 1. The values are the mean, then the upper
// triangle of the covariance row by row; their number is not checked against d, so a record can
// claim more features than it holds.
std::vector<uint8_t> densityRecord(int32_t count, uint32_t d, const std::vector<double> &values)
{
    Forge f;
    f.i32(1).i32(count).u32(d);
    for (double v : values)
        f.f64(v);
    return record(kDensity, f.b);
}

// A model record of the given sets and densities (bodies).
std::vector<uint8_t> modelRecord(const std::vector<std::vector<int32_t>> &sets, uint32_t densityCount,
                                 const std::vector<std::vector<uint8_t>> &densities)
{
    return record(kModel, modelBody(sets, densityCount, densities));
}

// Cuts the 24 bytes of header and the 4 of checksum off a record, leaving what a model record
// embeds for a density. The record must hold at least 28 bytes.
std::vector<uint8_t> body(const std::vector<uint8_t> &record) { return {record.begin() + 24, record.end() - 4}; }

// Hands the bytes to the bounded reader of the given kind and returns its status; a kind other
// than density or model goes to the list reader. What a successful read has built is destructed
// here, so a caller can compare block counts before and after. After a failed read there is no
// constructed object to destruct.
int32_t boundedRead(uint32_t kind, const std::vector<uint8_t> &bytes, int32_t bound, cmath_formatProblem *problem)
{
    const void *data = bytes.empty() ? nullptr : bytes.data();
    const auto size = static_cast<intptr_t>(bytes.size());
    int32_t s = 0;
    if (kind == kDensity) {
        cmath_PDFMultivariateNormal d;
        s = cmath_PDFMultivariateNormal_constructFromBytesBounded(&d, data, size, bound, problem);
        if (s >= 0) {
            EXPECT_EQ(0, cmath_PDFMultivariateNormal_destruct(&d));
        }
    } else if (kind == kModel) {
        cmath_categoryModelBayesian m;
        s = cmath_categoryModelBayesian_constructFromBytesBounded(&m, data, size, bound, problem);
        if (s >= 0) {
            EXPECT_EQ(0, cmath_categoryModelBayesian_destruct(&m));
        }
    } else {
        cstd_vector models;
        Bytes names;
        s = cmath_categoryModelBayesian_constructListFromBytesBounded(&models, &names.v, data, size, bound, problem);
        if (s >= 0) {
            EXPECT_EQ(0, cstd_vector__destruct(&models));
        }
    }
    return s;
}

// Runs a table of valid and damaged records through the explanation, asked for the row's kind and
// then for any kind, and through the reader. All must name the same reason and offset. A record of
// another kind skips the middle call, as it is in order when any kind will do.
TEST(Explain, EachRefusalHasItsReasonAndOffsetForTheExplanationAndTheReader)
{
    const std::vector<uint8_t> density = writtenDensity(), list = writtenList();
    const size_t n = density.size();
    std::vector<uint8_t> flipped = density, longer = density, shorter(density.begin(), density.end() - 1),
                         text = {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l'}, lf = density, inside = density;
    // Byte 30 lies in the sample count, yet the refusal is expected at the checksum, offset n - 4:
    // a wrong checksum cannot tell which byte changed.
    flipped[30] ^= 0x10;
    longer.push_back(0);
    // Byte 5 is the CR of the signature's CR LF pair. Without it the LF moves to offset 5, the
    // first byte to differ.
    lf.erase(lf.begin() + 5);
    inside.insert(inside.end() - 4, 0); // one byte more in the payload, length and checksum to match
    // The stored length at offset 16 becomes 53 instead of 52 and the checksum is made right
    // again, so the surplus byte is found only where the density's own body ends.
    inside = reseal(with(inside, 16, static_cast<uint32_t>(n - 28 + 1)));
    const std::vector<uint8_t> d1 = body(densityRecord(3, 1, {1, 1}));
    const struct {
        const char *name;
        uint32_t kind; // the reader that is asked
        std::vector<uint8_t> bytes;
        int32_t reason;
        // Counted from the start of the record, or -1 for valid or too short bytes. In 24 + 20 the
        // 24 is the header, and the 20 are a model's identifier (4), set count (4), first set (8)
        // and the second set's length (4), which leads to the index -2.
        int64_t offset;
    } cases[] = {
        {"a density", kDensity, density, CMATH_FORMAT_OK, -1},
        {"a list", kModelList, list, CMATH_FORMAT_OK, -1},
        {"no bytes", kDensity, {}, CMATH_FORMAT_TOO_SHORT, -1},
        {"a header cut short", kDensity, std::vector<uint8_t>(density.begin(), density.begin() + 20),
         CMATH_FORMAT_TOO_SHORT, -1},
        {"a text file", kDensity, text, CMATH_FORMAT_NOT_MTHB, 0},
        {"CR LF turned into LF", kDensity, lf, CMATH_FORMAT_NOT_MTHB, 5},
        {"version 0", kDensity, reseal(with(density, 8, 0)), CMATH_FORMAT_BAD_VERSION, 8},
        {"version 3", kDensity, reseal(with(density, 8, 3)), CMATH_FORMAT_NEWER_VERSION, 8},
        {"kind 4", kDensity, reseal(with(density, 12, 4)), CMATH_FORMAT_UNKNOWN_KIND, 12},
        {"a density read as a list", kModelList, density, CMATH_FORMAT_OTHER_KIND, 12},
        {"cut by a byte", kDensity, shorter, CMATH_FORMAT_TRUNCATED, static_cast<int64_t>(n - 1)},
        {"a byte after the record", kDensity, longer, CMATH_FORMAT_TRAILING_BYTES, static_cast<int64_t>(n)},
        {"a flipped bit", kDensity, flipped, CMATH_FORMAT_CHECKSUM, static_cast<int64_t>(n - 4)},
        {"a byte after the body", kDensity, inside, CMATH_FORMAT_TRAILING_BYTES, static_cast<int64_t>(n - 4)},
        {"a density body of 8 bytes", kDensity, record(kDensity, Forge().i32(1).i32(2).b), CMATH_FORMAT_COUNT, 24},
        {"40 features in 8 bytes", kDensity, densityRecord(3, 40, {1}), CMATH_FORMAT_COUNT, 32},
        {"2^31 features", kDensity, densityRecord(3, 1u << 31, {1}), CMATH_FORMAT_DIMENSION_LIMIT, 32},
        {"a negative count", kDensity, densityRecord(-1, 1, {1, 1}), CMATH_FORMAT_BAD_STATISTICS, 28},
        {"count 0 with statistics", kDensity, densityRecord(0, 1, {1, 1}), CMATH_FORMAT_BAD_STATISTICS, 32},
        {"a NaN mean", kDensity, densityRecord(3, 1, {kNaN, 1}), CMATH_FORMAT_BAD_STATISTICS, 24},
        {"a negative index", kModel, modelRecord({{0}, {-2}}, 0, {}), CMATH_FORMAT_BAD_SET, 24 + 20},
        {"one density for two sets", kModel, modelRecord({{0}, {1}}, 1, {d1}), CMATH_FORMAT_BAD_MODEL, 24 + 24},
        {"a density of another size than its set", kModel, modelRecord({{0, 1}}, 1, {d1}), CMATH_FORMAT_BAD_MODEL,
         24 + 24 + 8},
        {"more densities than the bytes hold", kModel, modelRecord({{0}, {1}}, 2, {}), CMATH_FORMAT_COUNT,
         24 + 24},
        {"a name that is no UTF-8", kModelList,
         record(kModelList, Forge().u32(2).u64(5).text(std::string("ok\0\xC0\0", 5)).b), CMATH_FORMAT_BAD_NAME,
         24 + 12 + 3},
        {"one name for two models", kModelList, record(kModelList, Forge().u32(2).u64(2).text(std::string("a\0", 2)).b),
         CMATH_FORMAT_BAD_NAME, 24 + 12 + 2},
        {"two models in 20 bytes", kModelList, record(kModelList, Forge().u32(2).u64(0).u64(0).b), CMATH_FORMAT_COUNT,
         24},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const void *data = c.bytes.empty() ? nullptr : c.bytes.data();
        const auto size = static_cast<intptr_t>(c.bytes.size());
        const int64_t live = testing_support::liveBlocks();
        // -9 is neither a reason nor an offset that the table expects, so a call that leaves the
        // problem unfilled is noticed.
        cmath_formatProblem problem{-9, -9};
        ASSERT_EQ(0, cmath_format_explain(data, size, static_cast<int32_t>(c.kind), 0, &problem));
        EXPECT_EQ(c.reason, problem.reason) << cmath_format_reasonText(problem.reason);
        EXPECT_EQ(c.offset, problem.offset);
        // The record's own kind, asked for, gives the same answer but for a
        // record of another kind.
        if (c.reason != CMATH_FORMAT_OTHER_KIND) {
            cmath_formatProblem any{-9, -9};
            ASSERT_EQ(0, cmath_format_explain(data, size, CMATH_FORMAT_KIND_ANY, 0, &any));
            EXPECT_EQ(c.reason, any.reason);
            EXPECT_EQ(c.offset, any.offset);
        }
        cmath_formatProblem read{-9, -9};
        // The readers return one status for all of these refusals; only the problem tells them
        // apart.
        EXPECT_EQ(c.reason == CMATH_FORMAT_OK ? 0 : STATUS_BAD_FORMAT, boundedRead(c.kind, c.bytes, 0, &read));
        EXPECT_EQ(c.reason, read.reason);
        EXPECT_EQ(c.offset, read.offset);
        EXPECT_EQ(live, testing_support::liveBlocks()) << "blocks left allocated";
    }
}

// The bound refuses the density from its header: nothing is asked of the
// memory service for it, and its statistics are never looked at (these are
// invalid, which a bound above them shows).
TEST(Explain, ADimensionBoundRefusesADensityBeforeItsStatistics)
{
    // Three means of 0, then the triangle 1 2 0, 1 0, 1: a covariance of 2 between two features of
    // variance 1.
    const std::vector<uint8_t> invalid = densityRecord(3, 3, {0, 0, 0, 1, 2, 0, 1, 0, 1}); // correlation 2
    const std::vector<uint8_t> list = writtenList();
    const struct {
        const char *name;
        uint32_t kind;
        const std::vector<uint8_t> &bytes;
        // The largest dimension accepted, so 3 features pass a bound of 3 and fail later on their
        // statistics. 0 stands for the format's own limit.
        int32_t bound;
        int32_t reason;
    } cases[] = {
        {"3 features, bound 2", kDensity, invalid, 2, CMATH_FORMAT_DIMENSION_LIMIT},
        {"3 features, bound 3", kDensity, invalid, 3, CMATH_FORMAT_BAD_STATISTICS},
        {"3 features, the format's limit", kDensity, invalid, 0, CMATH_FORMAT_BAD_STATISTICS},
        {"3 features, a bound above the format's limit", kDensity, invalid, INT32_MAX, CMATH_FORMAT_BAD_STATISTICS},
        {"a list of a 2-feature density, bound 1", kModelList, list, 1, CMATH_FORMAT_DIMENSION_LIMIT},
        {"a list of a 2-feature density, bound 2", kModelList, list, 2, CMATH_FORMAT_OK},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        cmath_formatProblem problem{};
        ASSERT_EQ(0, cmath_format_explain(c.bytes.data(), static_cast<intptr_t>(c.bytes.size()), 0, c.bound,
                                          &problem));
        EXPECT_EQ(c.reason, problem.reason);
        // This counts requests, not live blocks, so a block asked for and released again within
        // the read would show too. It is taken after the explanation to cover the reader alone.
        const int64_t before = testing_support::allocations();
        EXPECT_EQ(c.reason == CMATH_FORMAT_OK ? 0 : STATUS_BAD_FORMAT, boundedRead(c.kind, c.bytes, c.bound, &problem));
        EXPECT_EQ(c.reason, problem.reason);
        if (c.kind == kDensity && c.reason == CMATH_FORMAT_DIMENSION_LIMIT) {
            EXPECT_EQ(before, testing_support::allocations()) << "storage asked for a refused density";
        }
    }
}

TEST(Explain, ArgumentsAndTexts)
{
    const std::vector<uint8_t> density = writtenDensity();
    const auto size = static_cast<intptr_t>(density.size());
    cmath_formatProblem problem{-9, -9};
    EXPECT_EQ(CSTD_STATUS_BAD_ARGUMENT, cmath_format_explain(density.data(), size, 0, 0, nullptr));
    EXPECT_EQ(CSTD_STATUS_BAD_ARGUMENT, cmath_format_explain(density.data(), size, 4, 0, &problem));
    EXPECT_EQ(CSTD_STATUS_BAD_ARGUMENT, cmath_format_explain(density.data(), size, -1, 0, &problem));
    EXPECT_EQ(CSTD_STATUS_BAD_ARGUMENT, cmath_format_explain(density.data(), size, 0, -1, &problem));
    // The bad arguments above must leave the problem as it was, without a reason that a caller
    // could take for a finding about the bytes.
    EXPECT_EQ(-9, problem.reason) << "written on failure";
    EXPECT_EQ(CSTD_STATUS_BAD_ARGUMENT, boundedRead(kDensity, density, -1, &problem));

    // Every reason has a text of its own; other codes are named unknown.
    std::set<std::string> texts;
    // The loop needs the codes to run without gaps from OK to BAD_CLASSES. A reason added after
    // BAD_CLASSES must replace it here and in the check of the first unknown code below.
    for (int32_t reason = CMATH_FORMAT_OK; reason <= CMATH_FORMAT_BAD_CLASSES; ++reason) {
        const std::string text = cmath_format_reasonText(reason);
        EXPECT_NE("an unknown reason", text) << reason;
        EXPECT_TRUE(texts.insert(text).second) << "a text given twice: " << text;
    }
    EXPECT_STREQ("an unknown reason", cmath_format_reasonText(CMATH_FORMAT_BAD_CLASSES + 1));
    EXPECT_STREQ("an unknown reason", cmath_format_reasonText(-1));
}

} // namespace
