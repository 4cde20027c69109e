// The model file: what is written reads back to the same predictions (names
// and the number of features included), every damaged or foreign file is
// refused in one line that says why, and the file is replaced only whole.
#include "cliTesting.hpp"
#include "messages.h"
#include "modelFile.h"
#include "safeFile.h"
#include "training.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using cliTesting::ScratchFolder;

// Trains in the constructor and destructs in the destructor, so a test owns the models for as long
// as the object lives. Pass it by reference, as write does: a copy would hand the same models to
// destruct twice.
struct Trained {
    cli_trainedClasses t{};
    Trained(const dataset *data, const char *sets)
    {
        // Zero-initialized, so the fields not set below, the pooling among them, keep their zero
        // values.
        cli_trainingOptions options{};
        options.sets = sets;
        options.prior = 3;
        int code = 0;
        cliTesting::captureStderr(
            [&] { code = cli_trainClasses(data, nullptr, &options, nullptr, &t); });
        // EXPECT and not ASSERT: a fatal assertion returns from the function, which GoogleTest
        // does not support in a constructor or destructor.
        EXPECT_EQ(code, CLI_EXIT_OK);
    }
    ~Trained() { EXPECT_EQ(cli_trainedClasses_destruct(&t), CLI_EXIT_OK); }
};

// Starts zeroed and is destructed on every path, so destruct has to accept a model whose read was
// refused as well as a filled one; read() below relies on this for each damaged file.
struct Model {
    cli_model m{};
    ~Model() { EXPECT_EQ(cli_model_destruct(&m), CLI_EXIT_OK); }
};

// Takes the whole path of a save: open, write the record, commit. Each step runs only if the one
// before succeeded, and the code of the first failure is returned.
int write(const std::string &path, Trained &trained, char *const *names, int32_t features)
{
    cli_safeFile file;
    size_t written = 0;
    int code = cli_safeFile_open(&file, path.c_str());
    if (code == CLI_EXIT_OK)
        code = cli_modelFile_write(&file, &trained.t.models, names, features, &written);
    if (code == CLI_EXIT_OK)
        code = cli_safeFile_commit(&file);
    // Runs on all paths, after a commit too; there it must leave the committed file in place,
    // which the tests confirm by reading the file back.
    cli_safeFile_discard(&file);
    return code;
}

// Returns a pointer into the vector's own storage: it is borrowed, and must not be used once the
// models are destructed.
const cmath_categoryModelBayesian *first(const cstd_vector_cmath_categoryModelBayesian *models)
{
    const void *begin = nullptr;
    EXPECT_GE(cstd_vector_cmath_categoryModelBayesian_getBeginConst(models, &begin), 0);
    return static_cast<const cmath_categoryModelBayesian *>(begin);
}

std::vector<double> classify(cstd_vector_cmath_categoryModelBayesian *models, const dataset &d)
{
    // Room for three probabilities per row, so this helper fits models of exactly three classes;
    // 150 rows take 450 values.
    std::vector<double> p(static_cast<size_t>(d.rows) * 3);
    // The list is prepared before it classifies, which is why the models are taken by non-const
    // pointer.
    EXPECT_GE(cmath_categoryModelBayesian_prepareList(models), 0);
    EXPECT_GE(cmath_categoryModelBayesian_classifyBatch(models, d.values, d.rows, d.features,
                                                        p.data(), nullptr),
              0);
    return p;
}

TEST(ModelFile, ReadsBackTheSamePredictionsAndNames)
{
    cliTesting::ExampleData iris("iris.csv");
    ScratchFolder folder;
    // Names that need quotes in CSV, and UTF-8.
    std::string n0 = "Iris, setosa", n1 = "Iris \"versicolor\"", n2 = "Iris virginica \xC3\xA9";
    char *names[] = {n0.data(), n1.data(), n2.data()};
    // The cast gives both elements of the braced list one type; a bare nullptr beside a string
    // literal would not let the loop deduce it. The folder lives outside the loop, so the second
    // pass also replaces an existing iris.model.
    for (const char *sets : {static_cast<const char *>(nullptr), "0;1"}) {
        SCOPED_TRACE(sets ? sets : "one joint set");
        Trained trained(&iris.d, sets);
        const std::string path = folder / "iris.model";
        ASSERT_EQ(write(path, trained, names, 4), CLI_EXIT_OK);
        Model model;
        ASSERT_EQ(cli_modelFile_read(path.c_str(), &model.m), CLI_EXIT_OK);
        ASSERT_EQ(model.m.classes, 3);
        EXPECT_EQ(model.m.classNames[0], n0);
        EXPECT_EQ(model.m.classNames[1], n1);
        EXPECT_EQ(model.m.classNames[2], n2);
        // Sets {0} {1} leave features 2 and 3 out: the file still says 4.
        EXPECT_EQ(model.m.features, 4);
        // Compares the doubles for equality, without a tolerance: the file has to carry the
        // models' numbers without rounding them.
        EXPECT_EQ(classify(&model.m.models, iris.d), classify(&trained.t.models, iris.d));
        // The record of the width is gone again, from the models written too.
        cli_featureSets back{};
        // Recovers the feature sets from the first model: one for the joint set, two for "0;1".
        // What it fills in is freed two lines on.
        ASSERT_EQ(cli_featureSets_fromModel(first(&model.m.models), &back), CLI_EXIT_OK);
        EXPECT_EQ(back.count, sets ? 2 : 1);
        cli_featureSets_free(&back);
        // The folder holds the model alone, so no temporary file has survived the commit.
        EXPECT_EQ(folder.entries(), std::vector<std::string>{"iris.model"});
    }
}

TEST(ModelFile, TheChecksumIsZlibs)
{
    const unsigned char check[] = "123456789";
    // 0xCBF43926 is the published check value of CRC-32 for these nine digits. The length is 9
    // because the array's tenth byte, the terminating zero, does not belong to the input.
    EXPECT_EQ(cli_crc32(check, 9), 0xCBF43926u);
}

// Reads path; returns the exit status and the message.
int read(const std::string &path, std::string *err)
{
    // Local to the call, so whatever a refused read left in it is destructed before the code is
    // returned.
    Model model;
    int code = 0;
    *err = cliTesting::captureStderr([&] { code = cli_modelFile_read(path.c_str(), &model.m); });
    return code;
}

void putLittleEndian(std::string &bytes, size_t at, uint32_t value)
{
    // The lowest byte goes first, whatever the byte order of the machine: 7 becomes 07 00 00 00.
    // The caller must make sure that at + 3 lies inside the string.
    for (int k = 0; k < 4; ++k)
        bytes[at + k] = static_cast<char>(value >> (8 * k));
}

TEST(ModelFile, RefusesEveryDamagedOrForeignFileInOneLine)
{
    cliTesting::ExampleData iris("iris.csv");
    ScratchFolder folder;
    Trained trained(&iris.d, nullptr);
    const std::string good = folder / "good.model", bad = folder / "bad.model";
    ASSERT_EQ(write(good, trained, iris.d.classNames, 4), CLI_EXIT_OK);
    const std::string bytes = cliTesting::readFile(good);
    // Guarantees that the byte at index 100, flipped further down, exists.
    ASSERT_GT(bytes.size(), 100u);
    const std::string prefix = "mthb-classify: " + bad + ": ";
    // Rewrites the bad file for each case and compares the whole of stderr, so a second line or a
    // different reason fails as well.
    const auto expectRefused = [&](const std::string &contents, const std::string &reason) {
        cliTesting::writeFile(bad, contents);
        std::string err;
        EXPECT_EQ(read(bad, &err), CLI_EXIT_BAD_INPUT);
        EXPECT_EQ(err, prefix + reason + " (STATUS_BAD_FORMAT)\n");
    };

    // Every truncation.
    for (size_t length = 0; length < bytes.size(); ++length) {
        SCOPED_TRACE(length);
        const std::string n = std::to_string(length);
        // The expected reason changes at lengths 1, 8 and 24. Ten bytes give "truncated: 10 bytes,
        // fewer than the 24 of a header"; from 24 on the header can be read, and the message
        // quotes the full size it announces.
        expectRefused(bytes.substr(0, length),
                      length == 0  ? "empty file, not an mthb model file"
                      : length < 8 ? "not an mthb model file"
                      : length < 24
                          ? "truncated: " + n + " bytes, fewer than the 24 of a header"
                          : "truncated: " + n + " of the " + std::to_string(bytes.size()) +
                                " bytes its header announces");
    }
    std::string flipped = bytes;
    // Inverts a single bit behind the 24-byte header, so the header still reads correctly and the
    // checksum has to catch the change.
    flipped[100] = static_cast<char>(flipped[100] ^ 0x10);
    expectRefused(flipped, "damaged: its checksum does not match its contents");
    std::string newer = bytes;
    // The checksum is left as it was and no longer fits, yet the version is the expected reason:
    // the reader must look at the version before the checksum, or newer files would be reported as
    // damaged.
    newer[8] = 2;
    expectRefused(newer,
                  "written in format version 2 by a newer mthb; this one reads versions up to 1");
    // The size quoted is that of the record, without the extra byte.
    expectRefused(bytes + "x", "bytes follow the end of its record (" +
                                   std::to_string(bytes.size()) + " bytes)");
    expectRefused("150,4,setosa,versicolor,virginica\n", "not an mthb model file");
    // A list claiming another number of models, under a checksum that fits.
    std::string recounted = bytes;
    // The number of models is stored right behind the header, at offset 24. The checksum in the
    // last four bytes covers all bytes before it, so it is computed after this change; otherwise
    // the file would be refused as damaged and the count never tested.
    putLittleEndian(recounted, 24, 7);
    putLittleEndian(
        recounted, recounted.size() - 4,
        cli_crc32(reinterpret_cast<const unsigned char *>(recounted.data()), recounted.size() - 4));
    expectRefused(recounted, "its contents are inconsistent");

    // One category model on its own is a record of another kind.
    cstd_vector single;
    ASSERT_GE(cstd_vector__constructWithVtable(&single, 0, 1, nullptr), 0);
    ASSERT_GE(cmath_categoryModelBayesian_serialize(first(&trained.t.models), &single), 0);
    const void *begin = nullptr;
    intptr_t size = 0;
    ASSERT_GE(cstd_vector__getBeginSizeConst(&single, &begin, &size), 0);
    // Copies the bytes into a string while the vector they point into is still alive; the destruct
    // has to come after.
    expectRefused(std::string(static_cast<const char *>(begin), static_cast<size_t>(size)),
                  "an mthb record of kind 2 (a single category model), not a list of models");
    EXPECT_GE(cstd_vector__destruct(&single), 0);

    std::string err;
    EXPECT_EQ(read(folder / "missing.model", &err), CLI_EXIT_BAD_INPUT);
    EXPECT_EQ(err, "mthb-classify: " + (folder / "missing.model") +
                       ": cannot open: No such file or directory\n");
    // A folder gets its own message. Only the end of it is compared, so the spelling of the path
    // does not matter.
    EXPECT_EQ(read(folder / "", &err), CLI_EXIT_BAD_INPUT);
    EXPECT_NE(err.find(": is a directory\n"), std::string::npos);
}

TEST(SafeFile, ReplacesOnlyWithACompleteFile)
{
    ScratchFolder folder;
    const std::string path = folder / "out";
    cliTesting::writeFile(path, "old");

    cli_safeFile file;
    ASSERT_EQ(cli_safeFile_open(&file, path.c_str()), CLI_EXIT_OK);
    fputs("half", file.file);
    // Dropping an uncommitted file must remove the temporary file and leave the old contents of
    // path untouched.
    cli_safeFile_discard(&file);
    EXPECT_EQ(cliTesting::readFile(path), "old");
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"out"});

    ASSERT_EQ(cli_safeFile_open(&file, path.c_str()), CLI_EXIT_OK);
    fputs("new", file.file);
    // Until the commit the new text lives in another file, so a reader of path still sees the old
    // contents.
    EXPECT_EQ(cliTesting::readFile(path), "old");
    ASSERT_EQ(cli_safeFile_commit(&file), CLI_EXIT_OK);
    EXPECT_EQ(cliTesting::readFile(path), "new");
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"out"});
}

TEST(SafeFile, NeverWritesThroughALinkOrIntoAFolder)
{
    ScratchFolder folder;
    const std::string path = folder / "out", victim = folder / "victim";
    cliTesting::writeFile(victim, "keep");
    // A link planted where the temporary file goes.
    const std::string temporary = path + ".tmp-" + std::to_string(getpid());
    // The name has to match the one cli_safeFile_open builds from the path and the process id. If
    // that scheme changes, the link no longer stands in the way, the open succeeds and this test
    // fails.
    ASSERT_EQ(symlink(victim.c_str(), temporary.c_str()), 0);
    cli_safeFile file;
    std::string err = cliTesting::captureStderr(
        [&] { EXPECT_EQ(cli_safeFile_open(&file, path.c_str()), CLI_EXIT_BAD_INPUT); });
    EXPECT_NE(err.find("cannot create"), std::string::npos) << err;
    // The open refuses a name that already exists instead of following the link, so the file
    // behind it keeps its contents.
    EXPECT_EQ(cliTesting::readFile(victim), "keep");

    ASSERT_EQ(mkdir((folder / "dir").c_str(), 0700), 0);
    // A folder as the target is refused at the open, before anything is written, and not first at
    // the commit.
    err = cliTesting::captureStderr(
        [&] { EXPECT_EQ(cli_safeFile_open(&file, (folder / "dir").c_str()), CLI_EXIT_BAD_INPUT); });
    EXPECT_NE(err.find("dir: is a directory"), std::string::npos) << err;
}

} // namespace
