// The pieces of the stored format: the table-driven CRC-32 against its check
// value and a bitwise evaluation, and the rules for class names (UTF-8, one
// terminator per name, bounded length).
#include "serialize/format.hpp"

#include "serializeFixture.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

// The pointer leads into s, so s must outlive its use; the strings passed here live until the call
// has returned.
const uint8_t *bytesOf(const std::string &s) { return reinterpret_cast<const uint8_t *>(s.data()); }

TEST(Crc32, CheckValueAndBitwiseDefinition)
{
    // The check value of CRC-32/ISO-HDLC (zlib, PNG).
    EXPECT_EQ(0xCBF43926u, mthb::format::crc32(bytesOf("123456789"), 9));
    EXPECT_EQ(0u, mthb::format::crc32(nullptr, 0));
    std::mt19937 random(1);
    // The lengths 1, 8, 15 up to 295 grow by 7 and so take all remainders modulo 8, which would
    // reach the leftover bytes of a CRC taken in larger steps. The fixed seed repeats the same
    // bytes in every run.
    for (size_t n = 1; n < 300; n += 7) {
        std::vector<uint8_t> b(n);
        for (uint8_t &v : b)
            v = static_cast<uint8_t>(random());
        EXPECT_EQ(serialize_test::referenceCrc(b.data(), n), mthb::format::crc32(b.data(), n)) << n;
    }
}

TEST(Names, Utf8TerminatorsAndLength)
{
    const struct {
        const char *name;
        // Given with its length, since a zero byte would end a plain literal early: the names of
        // two, three and four bytes take 2 + 1 + 3 + 1 + 4 + 1 = 12.
        std::string block;
        uint32_t count;
        // True if the block holds exactly count terminated names of proper UTF-8, each of at most
        // 4096 bytes without its terminator. A surplus name is refused like a missing one.
        bool valid;
    } cases[] = {
        {"no names", "", 0, true},
        {"empty names", std::string("\0\0", 2), 2, true},
        {"ASCII", std::string("setosa\0versicolor\0", 18), 2, true},
        {"two, three and four bytes", std::string("\xC3\xA9\0\xE2\x82\xAC\0\xF0\x9F\x8C\xB8\0", 12), 3, true},
        {"the last code point", std::string("\xF4\x8F\xBF\xBF\0", 5), 1, true},
        {"4096 bytes", std::string(4096, 'a') + '\0', 1, true},
        {"4097 bytes", std::string(4097, 'a') + '\0', 1, false},
        {"one name short", std::string("a\0", 2), 2, false},
        {"one name more", std::string("a\0b\0", 4), 1, false},
        {"unterminated", std::string("a\0b", 3), 2, false},
        {"names for no model", std::string("a\0", 2), 0, false},
        {"a lone continuation byte", std::string("\x80\0", 2), 1, false},
        {"overlong slash", std::string("\xC0\xAF\0", 3), 1, false},
        {"overlong three bytes", std::string("\xE0\x80\xAF\0", 4), 1, false},
        {"overlong four bytes", std::string("\xF0\x80\x80\xAF\0", 5), 1, false},
        {"a surrogate", std::string("\xED\xB0\x80\0", 4), 1, false},
        {"above U+10FFFF", std::string("\xF4\x90\x80\x80\0", 5), 1, false},
        {"a byte never used", std::string("\xFF\0", 2), 1, false},
        {"a sequence cut by the terminator", std::string("\xE2\x82\0", 3), 1, false},
        {"a second byte that is no continuation", std::string("\xC3\x41\0", 3), 1, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.valid, mthb::format::validNames(bytesOf(c.block), c.block.size(), c.count)) << c.name;
}

} // namespace
