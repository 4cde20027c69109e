// The number reader and writer against glibc's strtod, the reference the
// reader promises to match bit for bit: edge cases (subnormals, the limits of
// the exponent, halfway cases made exact in long double, long mantissas,
// hexadecimal, the spellings of infinity and NaN), random strings of many
// shapes, and random doubles written shortest and read back.
#include "numbers.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <random>
#include <string>

namespace {

uint64_t bitsOf(double v)
{
    uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

double fromBits(uint64_t b)
{
    double v;
    std::memcpy(&v, &b, sizeof v);
    return v;
}

struct Read {
    int kind;
    double value;
};

Read parse(const std::string &text)
{
    double value = -12345.0;
    const int kind = data_parseNumber(text.data(), text.data() + text.size(), &value);
    return {kind, value};
}

// strtod in the C locale, and whether it took the whole text.
bool reference(const std::string &text, double &value, bool &range)
{
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    char *end = nullptr;
    errno = 0;
    value = strtod_l(text.c_str(), &end, c);
    range = errno == ERANGE;
    return !text.empty() && end == text.c_str() + text.size() && !std::isspace(static_cast<unsigned char>(text[0]));
}

// The reader's verdict on text must be strtod's: the same bits for a finite
// result, missing for NaN, infinite or out of range for infinities, and bad
// for what strtod does not take whole.
void expectLikeStrtod(const std::string &text)
{
    double expected = 0.0;
    bool range = false;
    const bool whole = reference(text, expected, range);
    const Read got = parse(text);
    if (!whole) {
        EXPECT_EQ(DATA_NUMBER_BAD, got.kind) << "'" << text << "'";
        return;
    }
    if (std::isnan(expected)) {
        EXPECT_EQ(DATA_NUMBER_MISSING, got.kind) << text;
    } else if (std::isinf(expected)) {
        EXPECT_EQ(range ? DATA_NUMBER_OVERFLOW : DATA_NUMBER_INFINITE, got.kind) << text;
        EXPECT_EQ(expected, got.value) << text;
    } else {
        EXPECT_EQ(DATA_NUMBER_FINITE, got.kind) << text;
        EXPECT_EQ(bitsOf(expected), bitsOf(got.value)) << "'" << text << "': " << expected << " vs " << got.value;
    }
}

std::string printed17(double v)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

} // namespace

TEST(Numbers, EdgeCasesReadAsStrtodReadsThem)
{
    const char *const cases[] = {
        // plain forms
        "0", "-0", "1", "-1", "1.5", ".5", "5.", "-.5", "+7", "+.5", "00012", "1e5", "1E5", "1e+5", "1e-5", "1.e3",
        "123456789012345678901234567890", "0.000000000000000000000000000001",
        // the limits of double
        "1.7976931348623157e308", "1.7976931348623158e308", "1.7976931348623159e308", "-1.7976931348623159e308",
        "2.2250738585072014e-308", "2.2250738585072011e-308", "4.9406564584124654e-324", "4.9e-324", "5e-324",
        "2.4703282292062327e-324", "2.4703282292062328e-324", "1e-400", "-1e-400", "1e400", "1e-99999", "1e99999",
        "0e99999", "0x0p99999",
        // hexadecimal
        "0x1p3", "0X1.8P-2", "-0x1.fffffffffffffp1023", "0x1p-1074", "0x1p-1075", "0x.8p1", "0x10", "0x1.p0",
        // infinity and NaN, in any case
        "inf", "-INF", "Infinity", "-infinity", "iNfInItY", "nan", "NaN", "-nan", "NAN(123)", "nan(abc_9)",
        // not numbers, or not whole (an empty field is a missing value: below)
        " 1", "1 ", "1x", "x1", "1e", "1e+", "--1", "+-1", ".", "-", "+", "e5", "1,5", "0x", "0xg", "infinit",
        "nan(", "1.5.5", "1e5.5", "١",
        // long mantissas around a halfway point
        "9007199254740993", "9007199254740993.0000000000000000000000000000001", "9007199254740992.9999999999999999999",
        "2.2250738585072012e-308",
    };
    for (const char *text : cases)
        expectLikeStrtod(text);
    // A mantissa of 800 digits.
    std::string long_(800, '3');
    expectLikeStrtod("0." + long_);
    expectLikeStrtod(long_ + "e-800");
    expectLikeStrtod("1" + std::string(400, '0') + "e-400");
}

TEST(Numbers, MissingValuesAndTheirSpellings)
{
    const char *const missing[] = {"", "?", "NA", "na", "N/A", "n/a", "nan", "NaN", "-nan", "NAN(0x1)"};
    for (const char *text : missing) {
        const Read r = parse(text);
        EXPECT_EQ(DATA_NUMBER_MISSING, r.kind) << "'" << text << "'";
        EXPECT_TRUE(std::isnan(r.value)) << text;
    }
    for (const char *text : {"NAN?", "??", "N/", "NA1", "none"})
        EXPECT_EQ(DATA_NUMBER_BAD, parse(text).kind) << text;
}

TEST(Numbers, HalfwayCasesRoundAsStrtodRounds)
{
    // The exact midpoint of two neighbouring doubles (exact in long double),
    // and the decimals just beside it: ties go to even, the rest to nearest.
    std::mt19937_64 random(1);
    for (int k = 0; k < 3000; ++k) {
        uint64_t bits = random() & 0x7FEFFFFFFFFFFFFFull; // finite, positive
        if (k % 10 == 0)
            bits &= 0x000FFFFFFFFFFFFFull; // subnormal
        const double low = fromBits(bits), high = std::nextafter(low, INFINITY);
        const long double middle = (static_cast<long double>(low) + high) / 2;
        char text[1200];
        std::snprintf(text, sizeof text, "%.1100Le", middle);
        std::string exact = text;
        expectLikeStrtod(exact);
        // Trailing zeros cut, then one more digit below and above.
        const size_t e = exact.find('e');
        std::string mantissa = exact.substr(0, e), exponent = exact.substr(e);
        while (mantissa.back() == '0')
            mantissa.pop_back();
        expectLikeStrtod(mantissa + "1" + exponent);
        std::string below = mantissa;
        size_t at = below.size() - 1;
        while (below[at] == '0' || below[at] == '.')
            --at;
        below[at] = static_cast<char>(below[at] - 1);
        expectLikeStrtod(below + "9" + exponent);
    }
}

TEST(Numbers, RandomStringsOfManyShapes)
{
    std::mt19937_64 random(20240611);
    const auto digits = [&](int n) {
        std::string s;
        for (int k = 0; k < n; ++k)
            s.push_back(static_cast<char>('0' + random() % 10));
        return s;
    };
    for (int k = 0; k < 200000; ++k) {
        std::string text;
        const int sign = static_cast<int>(random() % 4);
        if (sign == 1)
            text += "-";
        else if (sign == 2)
            text += "+";
        const int shape = static_cast<int>(random() % 8);
        const int length = shape == 7 ? 300 + static_cast<int>(random() % 500) : 1 + static_cast<int>(random() % 25);
        std::string m = digits(length);
        if (shape >= 2) {
            const size_t point = random() % (m.size() + 1);
            m.insert(point, ".");
        }
        text += m;
        if (shape >= 4) {
            text += random() % 2 ? "e" : "E";
            const int e = static_cast<int>(random() % 700) - 350;
            if (e >= 0 && random() % 2)
                text += "+";
            text += std::to_string(e);
        }
        expectLikeStrtod(text);
        if (::testing::Test::HasFailure())
            break;
    }
}

TEST(Numbers, DoublesWrittenShortestReadBackExactly)
{
    std::mt19937_64 random(99);
    char text[DATA_NUMBER_TEXT + 1];
    for (int k = 0; k < 200000; ++k) {
        uint64_t bits = random();
        if (k % 7 == 0)
            bits &= 0x800FFFFFFFFFFFFFull; // subnormals and zeros
        const double v = fromBits(bits);
        if (!std::isfinite(v))
            continue;
        const size_t n = data_formatNumber(v, text);
        ASSERT_LE(n, static_cast<size_t>(DATA_NUMBER_TEXT));
        text[n] = '\0';
        const std::string written(text, n);
        double back = 0.0;
        bool range = false;
        ASSERT_TRUE(reference(written, back, range)) << written;
        ASSERT_EQ(bits, bitsOf(back)) << written;
        // Never longer than %.17g, which also reads back exactly.
        EXPECT_LE(n, printed17(v).size()) << written;
    }
    EXPECT_EQ("0.1", [&] {
        const size_t n = data_formatNumber(0.1, text);
        return std::string(text, n);
    }());
    EXPECT_EQ("1e-05", std::string(text, data_formatNumber(1e-5, text)));
    EXPECT_EQ("5e-324", std::string(text, data_formatNumber(4.9406564584124654e-324, text)));
}

TEST(Numbers, TheProcessLocaleChangesNothing)
{
    // A locale with a decimal comma, where the system has one.
    const char *const candidates[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "nl_NL.UTF-8"};
    const char *set = nullptr;
    for (const char *name : candidates)
        if ((set = std::setlocale(LC_NUMERIC, name)) != nullptr)
            break;
    if (!set)
        GTEST_SKIP() << "no locale with a decimal comma on this system";
    const Read r = parse("1.5");
    char text[DATA_NUMBER_TEXT];
    const std::string written(text, data_formatNumber(2.5, text));
    std::setlocale(LC_NUMERIC, "C");
    EXPECT_EQ(DATA_NUMBER_FINITE, r.kind);
    EXPECT_EQ(1.5, r.value);
    EXPECT_EQ("2.5", written);
}
