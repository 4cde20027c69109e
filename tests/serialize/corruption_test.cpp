// Reading is parsing untrusted bytes: every truncated, corrupted, forged or
// oversized record is STATUS_BAD_FORMAT, with nothing left allocated, and a
// forged count makes the reader allocate nothing at all. Forged contents are
// sealed with a recomputed checksum so that they reach the checks behind it.
#include <mthb/mthb.h>

#include "serializeFixture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

using namespace serialize_test;
using testing_support::Density;
using testing_support::Model;
using testing_support::Models;

namespace {

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Record {
    const char *name;
    uint32_t kind;
    std::vector<uint8_t> bytes;
};

// Small records of each kind, written by the library.
const std::vector<Record> &samples()
{
    static const std::vector<Record> records = [] {
        std::vector<Record> out;
        Density d;
        EXPECT_EQ(0, d.train({{1, 2}, {2, 0.5}, {0, 1}, {3, 2.5}}));
        Bytes density;
        EXPECT_EQ(0, cmath_PDFMultivariateNormal_serialize(&d.d, &density.v));
        out.push_back({"density", kDensity, density.get()});

        Model m({{0, 1}, {2}}, 4);
        EXPECT_EQ(0, m.adapt({1, 2, 3}));
        EXPECT_EQ(0, m.adapt({2, 1, 5}));
        EXPECT_EQ(0, m.adapt({0, 4, 1}));
        Bytes model;
        EXPECT_EQ(0, cmath_categoryModelBayesian_serialize(&m.m, &model.v));
        out.push_back({"model", kModel, model.get()});

        Models list;
        list.add(m.m);
        m.m.identifier = 5;
        list.add(m.m);
        Bytes names(std::string("a\0bc\0", 5)), listBytes;
        EXPECT_EQ(0, cmath_categoryModelBayesian_serializeList(&list.v, &names.v, &listBytes.v));
        out.push_back({"model list", kModelList, listBytes.get()});
        return out;
    }();
    return records;
}

TEST(Corruption, TheSampleRecordsReadBack)
{
    for (const Record &r : samples())
        EXPECT_EQ(0, readLeakFree(r.kind, r.bytes)) << r.name;
}

TEST(Corruption, EveryTruncationIsRefused)
{
    for (const Record &r : samples())
        for (size_t length = 0; length < r.bytes.size(); ++length) {
            const std::vector<uint8_t> cut(r.bytes.begin(), r.bytes.begin() + static_cast<std::ptrdiff_t>(length));
            ASSERT_EQ(STATUS_BAD_FORMAT, readLeakFree(r.kind, cut)) << r.name << " cut to " << length;
        }
    cmath_PDFMultivariateNormal d;
    EXPECT_EQ(STATUS_BAD_FORMAT, cmath_PDFMultivariateNormal_constructFromBytes(&d, nullptr, 100));
}

// The CRC-32 detects every error confined to 32 consecutive bits, so each of
// these must be refused wherever it falls, header and checksum included.
TEST(Corruption, EveryFlippedByteBitAndShortBurstIsDetected)
{
    std::mt19937 random(11);
    for (const Record &r : samples()) {
        SCOPED_TRACE(r.name);
        const size_t n = r.bytes.size();
        for (size_t i = 0; i < n; ++i) {
            for (unsigned x = 1; x < 256; x += r.kind == kDensity ? 1 : 17) {
                std::vector<uint8_t> b = r.bytes;
                b[i] = static_cast<uint8_t>(b[i] ^ x);
                ASSERT_EQ(STATUS_BAD_FORMAT, readLeakFree(r.kind, b)) << "byte " << i << " xor " << x;
            }
            for (int bit = 0; bit < 8; ++bit) {
                std::vector<uint8_t> b = r.bytes;
                b[i] = static_cast<uint8_t>(b[i] ^ (1u << bit));
                ASSERT_EQ(STATUS_BAD_FORMAT, readLeakFree(r.kind, b)) << "bit " << bit << " of byte " << i;
            }
        }
        // Bursts of 2 to 32 bits: first and last bit flipped, any bits between.
        for (int t = 0; t < 2000; ++t) {
            const size_t length = 2 + random() % 31;
            const size_t start = random() % (8 * n - length + 1);
            std::vector<uint8_t> b = r.bytes;
            for (size_t k = 0; k < length; ++k)
                if (k == 0 || k == length - 1 || (random() & 1u) != 0)
                    b[(start + k) / 8] = static_cast<uint8_t>(b[(start + k) / 8] ^ (1u << ((start + k) % 8)));
            ASSERT_EQ(STATUS_BAD_FORMAT, readLeakFree(r.kind, b)) << length << " bits from bit " << start;
        }
    }
}

TEST(Corruption, TextModeTransfersBreakTheMagicNumber)
{
    for (const Record &r : samples()) {
        SCOPED_TRACE(r.name);
        std::vector<uint8_t> b = r.bytes;
        b.erase(b.begin() + 5); // CR LF became LF
        EXPECT_EQ(STATUS_BAD_FORMAT, readLeakFree(r.kind, b));
        b = r.bytes;
        b.insert(b.begin() + 6, '\r'); // LF became CR LF
        EXPECT_EQ(STATUS_BAD_FORMAT, readLeakFree(r.kind, b));
        b = r.bytes;
        b[0] &= 0x7F; // a 7-bit channel
        EXPECT_EQ(STATUS_BAD_FORMAT, readLeakFree(r.kind, b));
        b.assign(r.bytes.begin(), r.bytes.begin() + 7); // read up to Ctrl-Z
        EXPECT_EQ(STATUS_BAD_FORMAT, readLeakFree(r.kind, b));
    }
}

// Sets the little-endian field of width bytes at offset, then reseals.
std::vector<uint8_t> forgeField(std::vector<uint8_t> b, size_t offset, size_t width, uint64_t value)
{
    for (size_t k = 0; k < width; ++k)
        b[offset + k] = static_cast<uint8_t>(value >> (8 * k));
    return reseal(b);
}

TEST(Corruption, ForgedHeaderFieldsAreRefused)
{
    for (const Record &r : samples()) {
        SCOPED_TRACE(r.name);
        const uint64_t length = r.bytes.size() - 28;
        EXPECT_EQ(0, readLeakFree(r.kind, reseal(r.bytes))); // resealing alone changes nothing
        EXPECT_EQ(STATUS_BAD_FORMAT, readLeakFree(r.kind, forgeField(r.bytes, 8, 4, 0))) << "version 0";
        // Version 2 gives densities and models the same body; a list's body
        // gains fields, which a version-1 list lacks.
        EXPECT_EQ(r.kind == kModelList ? STATUS_BAD_FORMAT : 0, readLeakFree(r.kind, forgeField(r.bytes, 8, 4, 2)))
            << "version 2";
        EXPECT_EQ(STATUS_BAD_FORMAT, readLeakFree(r.kind, forgeField(r.bytes, 8, 4, 3))) << "a newer version";
        EXPECT_EQ(STATUS_BAD_FORMAT, readLeakFree(r.kind, forgeField(r.bytes, 12, 4, 4))) << "an unknown kind";
        for (uint32_t other : {kDensity, kModel, kModelList}) {
            if (other != r.kind) {
                EXPECT_EQ(STATUS_BAD_FORMAT, readLeakFree(other, r.bytes)) << "read as kind " << other;
            }
        }
        for (uint64_t forged : {length - 1, length + 1, length + 4, uint64_t(1) << 63, ~uint64_t(0)})
            EXPECT_EQ(STATUS_BAD_FORMAT, readLeakFree(r.kind, forgeField(r.bytes, 16, 8, forged))) << forged;
        std::vector<uint8_t> b = r.bytes;
        b.push_back(0);
        EXPECT_EQ(STATUS_BAD_FORMAT, readLeakFree(r.kind, b)) << "a byte after the record";
        b = r.bytes;
        b.insert(b.end() - 4, 0); // a byte inside the payload, length and checksum to match
        EXPECT_EQ(STATUS_BAD_FORMAT, readLeakFree(r.kind, forgeField(b, 16, 8, length + 1))) << "a trailing byte";
    }
}

uint64_t fieldAt(const std::vector<uint8_t> &b, size_t offset, size_t width)
{
    uint64_t v = 0;
    for (size_t k = 0; k < width; ++k)
        v |= static_cast<uint64_t>(b[offset + k]) << (8 * k);
    return v;
}

// Every count and length inside the sample model and list, made one larger and
// one smaller under a valid checksum: the bytes no longer hold what it counts.
TEST(Corruption, ForgedCountsInsideTheBodiesAreRefused)
{
    const struct {
        const char *name;
        size_t record; // in samples()
        size_t offset, width;
        uint64_t value; // as written, to check the layout this test assumes
    } fields[] = {
        // The model: sets {0, 1} and {2}, two densities of 2 and 1 features.
        {"set count", 1, 24 + 4, 4, 2},
        {"size of set 0", 1, 24 + 8, 4, 2},
        {"size of set 1", 1, 24 + 20, 4, 1},
        {"density count", 1, 24 + 28, 4, 2},
        {"dimension of density 0", 1, 24 + 40, 4, 2},
        {"dimension of density 1", 1, 24 + 92, 4, 1},
        // The list: two names, "a" and "bc", then two such models.
        {"model count", 2, 24 + 0, 4, 2},
        {"name bytes", 2, 24 + 4, 8, 5},
        {"set count of the second model", 2, 24 + 17 + 112 + 4, 4, 2},
    };
    for (const auto &c : fields) {
        const Record &r = samples()[c.record];
        SCOPED_TRACE(std::string(r.name) + ": " + c.name);
        ASSERT_EQ(c.value, fieldAt(r.bytes, c.offset, c.width));
        for (uint64_t forged : {c.value - 1, c.value + 1})
            EXPECT_EQ(STATUS_BAD_FORMAT, readLeakFree(r.kind, forgeField(r.bytes, c.offset, c.width, forged)))
                << forged;
    }
}

// ---- Forged contents under a valid checksum ----------------------------------------

struct Forgery {
    const char *name;
    std::vector<uint8_t> payload;
    int32_t status; // 0: statistics that training can produce, which must be accepted
};

std::vector<uint8_t> density(int32_t count, uint32_t d, const std::vector<double> &mean,
                             const std::vector<double> &upper)
{
    Forge f;
    return densityBody(f, 1, count, d, mean, upper).b;
}

TEST(Corruption, ForgedDensitiesReachTheStatisticsChecks)
{
    // The format stores one triangle of the covariance, so an asymmetric matrix
    // cannot be written at all; the statistics tests refuse it in memory.
    const Forgery cases[] = {
        {"valid", density(3, 2, {1, 2}, {1, 0.5, 1}), 0},
        {"one feature without information", density(3, 1, {1}, {kInf}), 0},
        {"a constant feature", density(3, 2, {1, 2}, {0, 0, 1}), 0},
        {"perfectly correlated (singular, positive semi-definite)", density(3, 2, {1, 2}, {1, 2, 4}), 0},
        {"untrained", density(0, 0, {}, {}), 0},
        {"trained over no feature", density(2, 0, {}, {}), 0},
        {"negative variance", density(3, 1, {1}, {-1}), STATUS_BAD_FORMAT},
        {"a correlation above 1", density(3, 2, {1, 2}, {1, 1.5, 1}), STATUS_BAD_FORMAT},
        {"indefinite with correlations below 1",
         density(3, 3, {0, 0, 0}, {1, 0.9, 0.9, 1, -0.9, 1}), STATUS_BAD_FORMAT},
        {"a constant feature that covaries", density(3, 2, {1, 2}, {0, 0.5, 1}), STATUS_BAD_FORMAT},
        {"NaN mean", density(3, 1, {kNaN}, {1}), STATUS_BAD_FORMAT},
        {"infinite mean", density(3, 1, {kInf}, {1}), STATUS_BAD_FORMAT},
        {"NaN covariance", density(3, 2, {1, 2}, {1, kNaN, 1}), STATUS_BAD_FORMAT},
        {"infinite variance beyond one feature", density(3, 2, {1, 2}, {kInf, 0, 1}), STATUS_BAD_FORMAT},
        {"negative infinite variance", density(3, 1, {1}, {-kInf}), STATUS_BAD_FORMAT},
        {"count 0 with a mean", density(0, 1, {1}, {1}), STATUS_BAD_FORMAT},
        {"negative count", density(-2, 1, {1}, {1}), STATUS_BAD_FORMAT},
        {"dimension larger than the values", density(3, 2, {1}, {1}), STATUS_BAD_FORMAT},
        {"dimension smaller than the values", density(3, 1, {1, 2}, {1, 0, 1}), STATUS_BAD_FORMAT},
        {"dimension beyond the matrices' limit", density(3, 46341, {1}, {1}), STATUS_BAD_FORMAT},
    };
    for (const Forgery &c : cases)
        EXPECT_EQ(c.status, readLeakFree(kDensity, record(kDensity, c.payload))) << c.name;
}

const auto model = modelBody;

TEST(Corruption, ForgedModelsAreRefused)
{
    const std::vector<uint8_t> d2 = density(3, 2, {1, 2}, {1, 0.5, 1});
    const std::vector<uint8_t> d1 = density(3, 1, {1}, {1});
    const std::vector<uint8_t> untrained = density(0, 0, {}, {});
    const Forgery cases[] = {
        {"valid", model({{0, 1}, {2}}, 2, {d2, d1}), 0},
        {"not adapted", model({{0, 1}, {2}}, 0, {}), 0},
        {"a set that never learnt", model({{0, 1}, {2}}, 2, {d2, untrained}), 0},
        {"a density of another size than its set", model({{0, 1, 2}, {2}}, 2, {d2, d1}), STATUS_BAD_FORMAT},
        {"a negative feature index", model({{0, -1}, {2}}, 2, {d2, d1}), STATUS_BAD_FORMAT},
        {"fewer densities than sets", model({{0, 1}, {2}}, 1, {d2}), STATUS_BAD_FORMAT},
        {"more densities than sets", model({{0, 1}}, 2, {d2, d1}), STATUS_BAD_FORMAT},
        {"a density count beyond the bytes", model({{0, 1}, {2}}, 2, {d2}), STATUS_BAD_FORMAT},
        {"an invalid density", model({{0}}, 1, {density(3, 1, {1}, {-1})}), STATUS_BAD_FORMAT},
    };
    for (const Forgery &c : cases)
        EXPECT_EQ(c.status, readLeakFree(kModel, record(kModel, c.payload))) << c.name;
}

// A list body: model count, name bytes, names, models.
std::vector<uint8_t> list(uint32_t count, const std::string &names, const std::vector<std::vector<uint8_t>> &models)
{
    Forge f;
    f.u32(count).u64(names.size()).text(names);
    for (const auto &m : models)
        f.bytes(m);
    return f.b;
}

TEST(Corruption, ForgedListsAndNamesAreRefused)
{
    const std::vector<uint8_t> m = model({{0}}, 1, {density(3, 1, {1}, {1})});
    const std::string longName = std::string(4097, 'x') + '\0';
    const Forgery cases[] = {
        {"valid", list(2, std::string("setosa\0virg\xC3\xADnica\0", 18), {m, m}), 0},
        {"without names", list(2, "", {m, m}), 0},
        {"empty", list(0, "", {}), 0},
        {"a name of 4096 bytes", list(1, std::string(4096, 'x') + '\0', {m}), 0},
        {"a name of 4097 bytes", list(1, longName, {m}), STATUS_BAD_FORMAT},
        {"fewer names than models", list(2, std::string("a\0", 2), {m, m}), STATUS_BAD_FORMAT},
        {"more names than models", list(1, std::string("a\0b\0", 4), {m}), STATUS_BAD_FORMAT},
        {"names without models", list(0, std::string("a\0", 2), {}), STATUS_BAD_FORMAT},
        {"an unterminated name", list(2, std::string("a\0b", 3), {m, m}), STATUS_BAD_FORMAT},
        {"an overlong encoding", list(1, std::string("\xC0\xAF\0", 3), {m}), STATUS_BAD_FORMAT},
        {"an encoded surrogate", list(1, std::string("\xED\xA0\x80\0", 4), {m}), STATUS_BAD_FORMAT},
        {"a truncated sequence", list(1, std::string("ab\xE2\x82\0", 5), {m}), STATUS_BAD_FORMAT},
        {"beyond U+10FFFF", list(1, std::string("\xF4\x90\x80\x80\0", 5), {m}), STATUS_BAD_FORMAT},
        {"more models than stored", list(3, "", {m, m}), STATUS_BAD_FORMAT},
        {"fewer models than stored", list(1, "", {m, m}), STATUS_BAD_FORMAT},
        {"an invalid model", list(1, "", {model({{-5}}, 0, {})}), STATUS_BAD_FORMAT},
    };
    for (const Forgery &c : cases)
        EXPECT_EQ(c.status, readLeakFree(kModelList, record(kModelList, c.payload))) << c.name;
}

// ---- Forged counts allocate nothing ------------------------------------------------

// Pads a payload with zeros to a record of 100 bytes.
std::vector<uint8_t> hundredBytes(uint32_t kind, Forge payload)
{
    payload.b.resize(100 - 28, 0);
    return record(kind, payload.b);
}

// A count is checked against the bytes left before it sizes anything: a forged
// count at the top of a record makes the reader ask for no memory at all, one
// inside a model costs no more than what the reader had built before it (here
// the vector of the one set read).
TEST(Corruption, ForgedCountsAllocateNothing)
{
    const struct {
        const char *name;
        uint32_t kind;
        std::vector<uint8_t> bytes;
        int64_t allocations;
    } cases[] = {
        {"a density of 2^31 features", kDensity, hundredBytes(kDensity, Forge().i32(1).i32(5).u32(1u << 31)), 0},
        {"a density of 46340 features", kDensity, hundredBytes(kDensity, Forge().i32(1).i32(5).u32(46340)), 0},
        {"a density of 40 features", kDensity, hundredBytes(kDensity, Forge().i32(1).i32(5).u32(40)), 0},
        {"a model of 2^31 sets", kModel, hundredBytes(kModel, Forge().i32(1).u32(1u << 31)), 0},
        {"a set of 2^31 - 1 indices", kModel, hundredBytes(kModel, Forge().i32(1).u32(1).u32(0x7FFFFFFF)), 1},
        {"a list of 2^32 - 1 models", kModelList, hundredBytes(kModelList, Forge().u32(~0u).u64(0)), 0},
        {"a list of 2^63 name bytes", kModelList, hundredBytes(kModelList, Forge().u32(1).u64(uint64_t(1) << 63)), 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(100u, c.bytes.size());
        const void *data = c.bytes.data();
        const int64_t before = testing_support::allocations();
        int32_t s = 0;
        if (c.kind == kDensity) {
            cmath_PDFMultivariateNormal d;
            s = cmath_PDFMultivariateNormal_constructFromBytes(&d, data, 100);
        } else if (c.kind == kModel) {
            cmath_categoryModelBayesian m;
            s = cmath_categoryModelBayesian_constructFromBytes(&m, data, 100);
        } else {
            cstd_vector models;
            s = cmath_categoryModelBayesian_constructListFromBytes(&models, nullptr, data, 100);
        }
        EXPECT_EQ(STATUS_BAD_FORMAT, s);
        EXPECT_EQ(c.allocations, testing_support::allocations() - before) << "blocks asked for";
    }
}

} // namespace
