// Every status code that a public header of the library or of a sibling
// module defines is named by its macro's spelling and has a meaning of its
// own; codes are distinct; other codes are named as unknown with their value.
// The codes are read from the headers themselves, so a code added later
// without a name fails here.
#include <mthb/mthb.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace {

// "#define NAME ((int32_t)0x...)" of a status, from the headers of the
// library and of each sibling module.
std::map<std::string, int32_t> definedStatuses()
{
    const char *const headers[] = {
        "/include/mthb/mthb.h",
        "/include/mthb/estimator.h",
        "/include/mthb/serialize.h",
        "/siblings/sys/include/mthb/csys.h",
        "/siblings/stdv/include/mthb/cstd.h",
        "/siblings/mthc/include/mthb/cmath_nmmatrix.h",
        "/siblings/mthl/include/mthb/cmath_double.h",
    };
    const std::regex definition(R"(#define\s+(\w*STATUS_\w+)\s+\(\(int32_t\)\s*(0x[0-9A-Fa-f]+)\))");
    std::map<std::string, int32_t> codes;
    for (const char *header : headers) {
        std::ifstream in(std::string(MTHB_SOURCE_DIR) + header);
        EXPECT_TRUE(in.good()) << header;
        std::stringstream text;
        text << in.rdbuf();
        const std::string s = text.str();
        for (std::sregex_iterator m(s.begin(), s.end(), definition), end; m != end; ++m)
            codes[(*m)[1]] = static_cast<int32_t>(static_cast<uint32_t>(std::stoul((*m)[2], nullptr, 16)));
    }
    return codes;
}

TEST(StatusNames, EveryDefinedCodeHasItsMacroNameAndAMeaningOfItsOwn)
{
    const std::map<std::string, int32_t> codes = definedStatuses();
    // The library's ten, three of the system module, five of the containers,
    // four of the matrices.
    EXPECT_GE(codes.size(), 22u);
    std::set<int32_t> values;
    std::set<std::string> meanings;
    const std::string unknownMeaning = mthb_statusMeaning(static_cast<int32_t>(0x80001234));
    for (const auto &[name, code] : codes) {
        SCOPED_TRACE(name);
        EXPECT_LT(code, 0);
        EXPECT_TRUE(values.insert(code).second) << "a code defined twice";
        EXPECT_EQ(name, mthb_statusName(code));
        const std::string meaning = mthb_statusMeaning(code);
        EXPECT_NE(unknownMeaning, meaning);
        EXPECT_TRUE(meanings.insert(meaning).second) << "a meaning given twice: " << meaning;
    }
    EXPECT_STREQ("STATUS_DEGENERATE", mthb_statusName(STATUS_DEGENERATE));
}

TEST(StatusNames, OtherCodesAreNamedByTheirValue)
{
    EXPECT_STREQ("STATUS_OK", mthb_statusName(0));
    EXPECT_STREQ("success", mthb_statusMeaning(0));
    EXPECT_STREQ("unknown status 0x80001234", mthb_statusName(static_cast<int32_t>(0x80001234)));
    EXPECT_STREQ("unknown status 0x80000000", mthb_statusName(INT32_MIN));
    EXPECT_STREQ("unknown status 0xFFFFFFFF", mthb_statusName(-1));
    EXPECT_STREQ("success 0x0000002A", mthb_statusName(42));
    EXPECT_STREQ("a status of no module of this library", mthb_statusMeaning(-1));
    EXPECT_STREQ("a success: a sibling service's own success code", mthb_statusMeaning(42));
}

TEST(StatusNames, FailuresOfTheSystemAreNamedByTheirErrno)
{
    EXPECT_STREQ("CSYS_STATUS_SYSTEM(ENOSPC)", mthb_statusName(CSYS_STATUS_SYSTEM(ENOSPC)));
    EXPECT_STREQ("CSYS_STATUS_SYSTEM(EISDIR)", mthb_statusName(CSYS_STATUS_SYSTEM(EISDIR)));
    EXPECT_EQ(std::string("a failure of the operating system: ") + std::strerror(ENOSPC),
              mthb_statusMeaning(CSYS_STATUS_SYSTEM(ENOSPC)));
}

} // namespace
