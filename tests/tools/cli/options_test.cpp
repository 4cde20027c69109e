// The command line: subcommands, values, strict numbers and the options that
// belong to each subcommand.
#include "cliTesting.hpp"
#include "messages.h"
#include "options.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// One command line, without the program name, and the exit status it must give. check looks at the
// parsed options and runs only where success is both expected and reached; refused lines carry a
// check that does nothing.
struct Case {
    std::vector<std::string> args;
    int code;
    std::function<void(const cli_options &)> check;
};

// Parses args, which the options point into afterwards.
int parse(std::vector<std::string> &args, cli_options *options, std::string *err)
{
    // The program name goes in before any pointer is taken, because an insertion moves the strings
    // and would leave earlier pointers dangling.
    args.insert(args.begin(), "mthb-classify");
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    // Ends the array with a null pointer, as the argv of main does; the count passed on leaves it
    // out.
    argv.push_back(nullptr);
    int code = 0;
    *err = cliTesting::captureStderr(
        [&] { code = cli_parseOptions(static_cast<int>(args.size()), argv.data(), options); });
    return code;
}

TEST(Options, SubcommandsValuesAndStrictNumbers)
{
    const auto none = [](const cli_options &) {};
    // Some refused numbers would look valid if they were cut to the width of their type.
    // 18446744073709551616 is 2^64 and would wrap to seed 0; 4294967298 is 2^32 + 2 and would
    // become 2 folds, both of which are accepted when written directly. The range therefore has to
    // be checked before the value is narrowed.
    const std::vector<Case> cases = {
        // The subcommands; a first argument that is none of them is DATA of cv.
        {{"iris.csv"},
         CLI_EXIT_OK,
         [](const cli_options &o) {
             EXPECT_EQ(o.command, CLI_COMMAND_CV);
             EXPECT_STREQ(o.data, "iris.csv");
             // Nothing but the data file is given, so these are the defaults: 5 folds, seed 1 and
             // the default prior.
             EXPECT_EQ(o.folds, 5);
             EXPECT_EQ(o.seed, 1u);
             EXPECT_EQ(o.training.prior, CLI_DEFAULT_PRIOR);
         }},
        {{"cv", "--folds", "3", "d.csv"},
         CLI_EXIT_OK,
         [](const cli_options &o) {
             EXPECT_EQ(o.command, CLI_COMMAND_CV);
             EXPECT_EQ(o.folds, 3);
         }},
        {{"--folds=4", "d.csv", "--prior=0"},
         CLI_EXIT_OK,
         [](const cli_options &o) {
             // Values may be attached with an equals sign, and options may follow the data file.
             EXPECT_EQ(o.folds, 4);
             EXPECT_EQ(o.training.prior, 0);
         }},
        {{"train", "d.csv", "-o", "m"},
         CLI_EXIT_OK,
         [](const cli_options &o) {
             EXPECT_EQ(o.command, CLI_COMMAND_TRAIN);
             EXPECT_STREQ(o.output, "m");
         }},
        {{"train", "-om", "d.csv", "--naive"},
         CLI_EXIT_OK,
         [](const cli_options &o) {
             // The value of a short option may be attached to it: "-om" is "-o" with "m".
             EXPECT_STREQ(o.output, "m");
             EXPECT_EQ(o.training.naive, 1);
         }},
        {{"predict", "m", "d.csv"},
         CLI_EXIT_OK,
         [](const cli_options &o) {
             EXPECT_EQ(o.command, CLI_COMMAND_PREDICT);
             EXPECT_STREQ(o.model, "m");
             EXPECT_STREQ(o.data, "d.csv");
             // predict may go without -o and then leaves output null; train without -o is refused
             // further down.
             EXPECT_EQ(o.output, nullptr);
         }},
        {{"--", "-odd.csv"},
         CLI_EXIT_OK,
         [](const cli_options &o) { EXPECT_STREQ(o.data, "-odd.csv"); }},
        {{"--missing", "0,0.25,1", "d"},
         CLI_EXIT_OK,
         [](const cli_options &o) {
             // A fatal assertion, so that rates[1] is not read when fewer rates were parsed. It
             // leaves only this lambda, not the whole test.
             ASSERT_EQ(o.rateCount, 3);
             // 0.25 has an exact binary form, so comparing for equality is sound.
             EXPECT_EQ(o.rates[1], 0.25);
         }},
        // Bounds of the numbers, and one past them.
        {{"--seed", "18446744073709551615", "d"},
         CLI_EXIT_OK,
         [](const cli_options &o) { EXPECT_EQ(o.seed, UINT64_MAX); }},
        {{"--seed", "0", "d"}, CLI_EXIT_OK, [](const cli_options &o) { EXPECT_EQ(o.seed, 0u); }},
        {{"--seed", "18446744073709551616", "d"}, CLI_EXIT_BAD_INPUT, none},
        {{"--seed", "99999999999999999999999", "d"}, CLI_EXIT_BAD_INPUT, none},
        {{"--folds", "2", "d"}, CLI_EXIT_OK, [](const cli_options &o) { EXPECT_EQ(o.folds, 2); }},
        {{"--folds", "1", "d"}, CLI_EXIT_BAD_INPUT, none},
        {{"--folds", "1000000", "d"}, CLI_EXIT_OK, none},
        {{"--folds", "1000001", "d"}, CLI_EXIT_BAD_INPUT, none},
        {{"--folds", "4294967298", "d"}, CLI_EXIT_BAD_INPUT, none},
        {{"--prior", "1000000", "d"}, CLI_EXIT_OK, none},
        {{"--prior", "1000001", "d"}, CLI_EXIT_BAD_INPUT, none},
        // Signs, spaces, other bases, fractions and junk.
        {{"--seed", "-1", "d"}, CLI_EXIT_BAD_INPUT, none},
        {{"--seed", "+1", "d"}, CLI_EXIT_BAD_INPUT, none},
        {{"--seed", " 1", "d"}, CLI_EXIT_BAD_INPUT, none},
        {{"--seed", "0x10", "d"}, CLI_EXIT_BAD_INPUT, none},
        {{"--seed", "", "d"}, CLI_EXIT_BAD_INPUT, none},
        {{"--folds", "3x", "d"}, CLI_EXIT_BAD_INPUT, none},
        {{"--prior", "2.5", "d"}, CLI_EXIT_BAD_INPUT, none},
        {{"--prior", "1e3", "d"}, CLI_EXIT_BAD_INPUT, none},
        {{"--missing", "nan", "d"}, CLI_EXIT_BAD_INPUT, none},
        {{"--missing", "0,", "d"}, CLI_EXIT_BAD_INPUT, none},
        {{"--missing", "1.01", "d"}, CLI_EXIT_BAD_INPUT, none},
        {{"--missing", "0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0", "d"}, CLI_EXIT_BAD_INPUT, none},
        // Options of other subcommands, and malformed command lines.
        {{"train", "d", "-o", "m", "--missing", "0.5"}, CLI_EXIT_BAD_INPUT, none},
        {{"predict", "m", "d", "--prior", "3"}, CLI_EXIT_BAD_INPUT, none},
        {{"cv", "d", "-o", "m"}, CLI_EXIT_BAD_INPUT, none},
        {{"train", "d"}, CLI_EXIT_BAD_INPUT, none},
        {{"predict", "m"}, CLI_EXIT_BAD_INPUT, none},
        {{"predict", "m", "d", "e"}, CLI_EXIT_BAD_INPUT, none},
        {{"a.csv", "b.csv"}, CLI_EXIT_BAD_INPUT, none},
        {{}, CLI_EXIT_BAD_INPUT, none},
        {{"--naive", "--sets", "0", "d"}, CLI_EXIT_BAD_INPUT, none},
        {{"--densities", "--naive", "d"}, CLI_EXIT_BAD_INPUT, none},
        {{"--naive=1", "d"}, CLI_EXIT_BAD_INPUT, none},
        {{"--folds"}, CLI_EXIT_BAD_INPUT, none},
        {{"--nope", "d"}, CLI_EXIT_BAD_INPUT, none},
        {{"-x", "d"}, CLI_EXIT_BAD_INPUT, none},
    };
    // Each argument is quoted in the trace, so an empty one or one with a leading space can be
    // seen when a case fails.
    for (const auto &c : cases) {
        std::string joined;
        for (const auto &a : c.args)
            joined += "'" + a + "' ";
        SCOPED_TRACE(joined);
        // Given no values here: the defaults checked in the table have to come from the parse.
        cli_options o;
        std::string err;
        // A copy, since parse inserts the program name and the table is const. It must outlive the
        // check below, because the options point into these strings.
        std::vector<std::string> args = c.args;
        const int code = parse(args, &o, &err);
        EXPECT_EQ(code, c.code) << err;
        // A refused line must name the program in its message. The check is skipped when a line
        // that should parse did not, as its options may then be incomplete.
        if (c.code == CLI_EXIT_BAD_INPUT)
            EXPECT_NE(err.find("mthb-classify: "), std::string::npos);
        else if (code == CLI_EXIT_OK)
            c.check(o);
    }
}

TEST(Options, HelpAndVersionEndTheParse)
{
    // Whatever else the command line holds.
    for (const char *option : {"--help", "-h", "--version"}) {
        // "--folds x" is invalid and train has no output file, so the parse would fail if it went
        // on past the option under test.
        const auto r = cliTesting::run({"train", option, "--folds", "x"});
        EXPECT_EQ(r.code, CLI_EXIT_OK) << option;
        // The third character tells the options apart: 'v' for "--version", 'h' for "--help" and
        // the terminating zero for "-h". rfind with position 0 matches at the start of the output
        // only, so a result of 0 means the output begins with that text.
        EXPECT_EQ(
            r.out.rfind(option[2] == 'v' ? "mthb-classify (mthb) " : "usage: mthb-classify", 0), 0u)
            << r.out;
        EXPECT_EQ(r.err, "");
    }
}

TEST(Options, VersionIsTheLoadedLibrarys)
{
    const uint32_t v = mthb_version();
    // The number packs three parts as major * 10000 + minor * 100 + patch: 10203 reads as 1.2.3.
    const std::string expected = "mthb-classify (mthb) " + std::to_string(v / 10000) + "." +
                                 std::to_string(v / 100 % 100) + "." + std::to_string(v % 100) +
                                 "\n";
    EXPECT_EQ(cliTesting::run({"--version"}).out, expected);
    // The loaded library and the header this test was compiled with must be of the same version.
    EXPECT_EQ(v, static_cast<uint32_t>(MTHB_VERSION_NUMBER));
}

TEST(Options, HelpListsEverySubcommandAndOption)
{
    const auto r = cliTesting::run({"--help"});
    EXPECT_EQ(r.code, CLI_EXIT_OK);
    // Plain substring searches: the order and layout of the help may change, but these spellings,
    // "-o FILE" and "default 3" included, must stay in it.
    for (const char *word :
         {"train", "predict", "cv", "--sets", "--naive", "--densities", "--prior", "--folds",
          "--seed", "--missing", "-o FILE", "--version", "--help, -h", "default 3"})
        EXPECT_NE(r.out.find(word), std::string::npos) << word;
}

} // namespace
