// Every failure of a service under the commands: with the N-th call failing,
// for every N until a run succeeds, each command reports the injected status
// by name, exits with 1, leaks nothing and leaves the files it would write as
// they were.
#include "cliTesting.hpp"
#include "faultWalk.hpp"
#include "messages.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using cliTesting::ScratchFolder;

// Runs one command with the fault armed only around the call itself, so that setup and reading the
// results cannot use it up. Returns 0 on success, the injected status when the command failed as
// expected, and otherwise the exit code as it came.
int32_t runWithFault(const testing_support::FaultPoint &point, std::vector<std::string> args,
                     std::string *err)
{
    const cliTesting::Run run = cliTesting::runAround(std::move(args), [&](auto &&call) {
        point.arm();
        const int code = call();
        point.disarm();
        return code;
    });
    const int code = run.code;
    *err = run.err;
    // The fault was not reported, so there is no message to check; the 0 tells the walk that this
    // run succeeded.
    if (code == CLI_EXIT_OK)
        return 0;
    EXPECT_EQ(code, CLI_EXIT_FAILED_CALL) << *err;
    EXPECT_NE(err->find("CSYS_STATUS_INJECTED_FAULT (" +
                        std::to_string(CSYS_STATUS_INJECTED_FAULT) + ")"),
              std::string::npos)
        << *err;
    return code == CLI_EXIT_FAILED_CALL ? CSYS_STATUS_INJECTED_FAULT : code;
}

TEST(Faults, EveryCommandReportsEveryFailureAndLeaksNothing)
{
    ScratchFolder folder;
    const std::string data = cliTesting::testData("quoted_names.csv");
    ASSERT_EQ(cliTesting::run({"train", data, "-o", folder / "model"}).code, CLI_EXIT_OK);
    const std::string model = cliTesting::readFile(folder / "model");
    // A known content that shows later whether a run touched the output.
    cliTesting::writeFile(folder / "out", "previous");
    const std::vector<std::vector<std::string>> commands = {
        {"train", data, "-o", folder / "out"},
        {"train", "--densities", data, "-o", folder / "out"},
        {"train", "--sets", "0,1;2", data, "-o", folder / "out"},
        {"predict", folder / "model", data, "-o", folder / "out"},
        {"cv", "--folds", "2", "--missing", "0.5", data},
    };
    for (const auto &command : commands) {
        SCOPED_TRACE(command[0] + " " + command[1]);
        const int64_t points =
            testing_support::walkFaults([&](const testing_support::FaultPoint &point) {
                std::string err;
                const int32_t status = runWithFault(point, command, &err);
                if (status < 0) {
                    // A negative status is a failed run: the old output must still be there in
                    // full.
                    EXPECT_EQ(cliTesting::readFile(folder / "out"), "previous");
                } else if (command[0] != "cv") {
                    EXPECT_NE(cliTesting::readFile(folder / "out"), "previous");
                    // Put the known content back, or the next command's failing runs would be
                    // compared with this one's output. cv is excluded because it is given no -o.
                    cliTesting::writeFile(folder / "out", "previous");
                }
                auto names = folder.entries();
                std::sort(names.begin(), names.end());
                // Checked after failures and successes alike: a temporary file left behind would
                // appear as a third name.
                EXPECT_EQ(names, (std::vector<std::string>{"model", "out"}));
                return status;
            });
        // Guards against a walk that ends almost at once, which would pass without having tested
        // much.
        EXPECT_GT(points, 20);
    }
    EXPECT_EQ(cliTesting::readFile(folder / "model"), model);
}

} // namespace
