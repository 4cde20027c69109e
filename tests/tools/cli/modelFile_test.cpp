// The model file: what train writes reads back to the same predictions and
// classes (names, labels, rows, the width and the options included), every
// damaged or foreign file is refused in one line that names it and gives the
// library's reason, and the file is replaced only whole.
#include "cliTesting.hpp"
#include "messages.h"
#include "modelFile.h"
#include "output.h"
#include "referenceCrc.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using cliTesting::ScratchFolder;

// An estimator, released with the object.
struct Estimator {
    cmath_estimator *e = nullptr;
    ~Estimator() { EXPECT_GE(cmath_estimator_delete(&e), 0); }
};

// Reads path; returns the exit status and the message.
int read(const std::string &path, Estimator &model, std::string *err)
{
    int code = 0;
    *err = cliTesting::captureStderr([&] { code = cli_modelFile_read(path.c_str(), &model.e); });
    return code;
}

std::vector<double> probabilities(const cmath_estimator *e, const dataset &d)
{
    int32_t classes = 0;
    EXPECT_GE(cmath_estimator_getClassCount(e, &classes), 0);
    std::vector<double> p(static_cast<size_t>(d.rows) * classes);
    const cmath_matrixView X = {d.values, d.rows, d.features, d.features, 1};
    EXPECT_GE(cmath_estimator_predictProba(e, &X, p.data(), nullptr, nullptr), 0);
    return p;
}

TEST(ModelFile, ReadsBackTheClassesTheWidthAndTheOptions)
{
    cliTesting::ExampleData iris("iris.csv");
    ScratchFolder folder;
    // Names that need quotes in CSV, and UTF-8.
    std::string text = cliTesting::readFile(cliTesting::exampleData("iris.csv"));
    text.replace(0, text.find('\n'), "150,4,\"Iris, setosa\",\"Iris \"\"versicolor\"\"\",Iris virginica \xC3\xA9");
    cliTesting::writeFile(folder / "named.csv", text);
    for (const char *sets : {"", "0;1"}) {
        SCOPED_TRACE(*sets ? sets : "one joint set");
        std::vector<std::string> args = {"train", folder / "named.csv", "-o", folder / "m", "--prior", "2",
                                         "--class-priors", "0.5,0.25,0.25"};
        if (*sets) {
            args.push_back("--sets");
            args.push_back(sets);
        }
        const auto trained = cliTesting::run(args);
        ASSERT_EQ(trained.code, CLI_EXIT_OK) << trained.err;
        Estimator model;
        std::string err;
        ASSERT_EQ(read(folder / "m", model, &err), CLI_EXIT_OK) << err;
        int32_t classes = 0, width = 0, prior = 0, kind = 0, given = 0;
        ASSERT_GE(cmath_estimator_getClassCount(model.e, &classes), 0);
        ASSERT_EQ(classes, 3);
        const char *expected[] = {"Iris, setosa", "Iris \"versicolor\"", "Iris virginica \xC3\xA9"};
        int32_t labels[3];
        int64_t rows[3];
        double priors[3];
        ASSERT_GE(cmath_estimator_getClasses(model.e, labels, rows, priors), 0);
        for (int32_t c = 0; c < 3; ++c) {
            const char *name = nullptr;
            ASSERT_GE(cmath_estimator_getClassName(model.e, c, &name), 0);
            EXPECT_STREQ(name, expected[c]);
            EXPECT_EQ(labels[c], c);
            EXPECT_EQ(rows[c], 50); // the rows learnt, without the prior's
        }
        EXPECT_EQ(priors[0], 0.5);
        EXPECT_EQ(priors[1], 0.25);
        // Sets {0} {1} leave features 2 and 3 out: the file still says 4.
        ASSERT_GE(cmath_estimator_getFeatureCount(model.e, &width), 0);
        EXPECT_EQ(width, 4);
        ASSERT_GE(cmath_estimator_getPriorStrength(model.e, &prior), 0);
        EXPECT_EQ(prior, 2);
        ASSERT_GE(cmath_estimator_getClassPriorsOption(model.e, &kind, &given, nullptr, nullptr), 0);
        EXPECT_EQ(kind, CMATH_CLASS_PRIORS_GIVEN);
        EXPECT_EQ(given, 3);
        // The file predicts what predict writes (the shortest digits read back).
        const auto p = probabilities(model.e, iris.d);
        const auto predicted = cliTesting::run({"predict", folder / "m", cliTesting::testData("iris_unlabelled.csv")});
        ASSERT_EQ(predicted.code, CLI_EXIT_OK) << predicted.err;
        const auto lines = cliTesting::lines(predicted.out);
        ASSERT_EQ(lines.size(), 151u);
        for (size_t i = 1; i < lines.size(); ++i) {
            // The last three fields (a quoted name may hold a comma).
            const auto f = cliTesting::fields(lines[i]);
            ASSERT_GE(f.size(), 4u);
            for (size_t c = 0; c < 3; ++c)
                EXPECT_EQ(std::strtod(f[f.size() - 3 + c].c_str(), nullptr), p[(i - 1) * 3 + c]) << lines[i];
        }
        EXPECT_EQ(folder.entries().size(), 2u);
    }
}

void putLittleEndian(std::string &bytes, size_t at, uint32_t value)
{
    for (int k = 0; k < 4; ++k)
        bytes[at + k] = static_cast<char>(value >> (8 * k));
}

TEST(ModelFile, RefusesEveryDamagedOrForeignFileInOneLine)
{
    ScratchFolder folder;
    const std::string good = folder / "good.model", bad = folder / "bad.model";
    ASSERT_EQ(cliTesting::run({"train", cliTesting::exampleData("iris.csv"), "-o", good}).code, CLI_EXIT_OK);
    const std::string bytes = cliTesting::readFile(good);
    ASSERT_GT(bytes.size(), 100u);
    const std::string prefix = "mthb-classify: " + bad + ": ";
    const auto expectRefused = [&](const std::string &contents, const std::string &reason) {
        cliTesting::writeFile(bad, contents);
        Estimator model;
        std::string err;
        EXPECT_EQ(read(bad, model, &err), CLI_EXIT_BAD_INPUT);
        EXPECT_EQ(model.e, nullptr);
        EXPECT_EQ(err, prefix + reason + " (STATUS_BAD_FORMAT)\n");
    };

    // Every truncation: the reason and where it lies are the library's.
    for (size_t length = 0; length < bytes.size(); ++length) {
        SCOPED_TRACE(length);
        const std::string n = std::to_string(length);
        expectRefused(bytes.substr(0, length),
                      length < 28 ? "too short: fewer than the 28 bytes of the smallest record, the file holds " + n
                                  : "truncated: the record announces more bytes than are present, at byte " + n);
    }
    std::string flipped = bytes;
    flipped[100] = static_cast<char>(flipped[100] ^ 0x10);
    expectRefused(flipped, "checksum mismatch: the bytes were damaged, at byte " + std::to_string(bytes.size() - 4));
    std::string newer = bytes;
    newer[8] = 3;
    expectRefused(newer, "written in a newer version of the format than this library reads, at byte 8");
    expectRefused(bytes + "x", "trailing bytes after the end of the record, at byte " + std::to_string(bytes.size()));
    expectRefused("150,4,setosa,versicolor,virginica\n", "not an mthb record: the magic number differs, at byte 0");
    // A count changed under a checksum that fits: refused for what it reads.
    std::string recounted = bytes;
    putLittleEndian(recounted, 24, 7);
    putLittleEndian(recounted, recounted.size() - 4,
                    testing_support::referenceCrc(reinterpret_cast<const uint8_t *>(recounted.data()),
                                                  recounted.size() - 4));
    {
        cliTesting::writeFile(bad, recounted);
        Estimator model;
        std::string err;
        EXPECT_EQ(read(bad, model, &err), CLI_EXIT_BAD_INPUT);
        EXPECT_EQ(err.rfind(prefix, 0), 0u) << err;
        EXPECT_EQ(err.find("checksum"), std::string::npos) << err;
        EXPECT_NE(err.find(" (STATUS_BAD_FORMAT)\n"), std::string::npos) << err;
        EXPECT_EQ(cliTesting::lines(err).size(), 1u) << err;
    }
    // A record of another kind under a checksum that fits.
    std::string kind = bytes;
    putLittleEndian(kind, 12, 2);
    putLittleEndian(kind, kind.size() - 4,
                    testing_support::referenceCrc(reinterpret_cast<const uint8_t *>(kind.data()), kind.size() - 4));
    expectRefused(kind, "a record of another kind than the one asked for, at byte 12");

    Estimator model;
    std::string err;
    EXPECT_EQ(read(folder / "missing.model", model, &err), CLI_EXIT_BAD_INPUT);
    EXPECT_EQ(err, "mthb-classify: " + (folder / "missing.model") + ": cannot open: No such file or directory\n");
    EXPECT_EQ(read(folder / "", model, &err), CLI_EXIT_BAD_INPUT);
    EXPECT_NE(err.find(": is a directory\n"), std::string::npos);
}

// A well-formed list (the library writes it, checksum and all) of one model
// per class over feature index, with a density of 5 rows for the classes
// trained and none for the others.
std::string listOf(uint32_t index, const std::vector<bool> &trained)
{
    const double mean = 0.0, variance = 1.0;
    const int32_t classes = static_cast<int32_t>(trained.size());
    cstd_vector_cmath_categoryModelBayesian models;
    cstd_vector_vector32 sets;
    cstd_vector32 *set = nullptr;
    cmath_categoryModelBayesian *model = nullptr;
    EXPECT_GE(cstd_vector_cmath_categoryModelBayesian_construct(&models, classes), 0);
    EXPECT_GE(cstd_vector_vector32_construct(&sets, 1), 0);
    EXPECT_GE(cstd_vector_vector32_getElement(&sets, 0, &set), 0);
    EXPECT_GE(cstd_vector32_pushBack(set, &index), 0);
    EXPECT_GE(cstd_vector_cmath_categoryModelBayesian_getBegin(&models, reinterpret_cast<void **>(&model)), 0);
    cstd_vector names, bytes;
    EXPECT_GE(cstd_vector__constructWithVtable(&names, 0, 1, nullptr), 0);
    for (int32_t c = 0; c < classes; ++c) {
        model[c].identifier = c;
        EXPECT_GE(cmath_categoryModelBayesian_setDependentFeatureSets(&model[c], &sets), 0);
        if (trained[c]) {
            cmath_PDFMultivariateNormal density;
            EXPECT_GE(cmath_PDFMultivariateNormal_constructFromStatistics(&density, 5, 1, &mean, &variance), 0);
            density.identifier = c;
            EXPECT_GE(cstd_vector_cmath_PDFMultivariateNormal_pushBack(&model[c].densities, &density), 0);
            EXPECT_GE(cmath_PDFMultivariateNormal_destruct(&density), 0);
        }
        const std::string name = "class" + std::to_string(c);
        intptr_t size = 0;
        EXPECT_GE(cstd_vector__getSize(&names, &size), 0);
        EXPECT_GE(cstd_vector__insert(&names, size, name.c_str(), static_cast<intptr_t>(name.size()) + 1), 0);
    }
    EXPECT_GE(cstd_vector__constructWithVtable(&bytes, 0, 1, nullptr), 0);
    EXPECT_GE(cmath_categoryModelBayesian_serializeList(&models, &names, &bytes), 0);
    const void *begin = nullptr;
    intptr_t size = 0;
    EXPECT_GE(cstd_vector__getBeginSizeConst(&bytes, &begin, &size), 0);
    const std::string record(static_cast<const char *>(begin), static_cast<size_t>(size));
    EXPECT_GE(cstd_vector__destruct(&bytes), 0);
    EXPECT_GE(cstd_vector__destruct(&names), 0);
    EXPECT_GE(cstd_vector_vector32_destruct(&sets), 0);
    EXPECT_GE(cstd_vector_cmath_categoryModelBayesian_destruct(&models), 0);
    return record;
}

TEST(ModelFile, WellFormedListsNoClassifierCanUseAreRefusedNamingTheFile)
{
    ScratchFolder folder;
    const struct {
        const char *name;
        uint32_t index;
        std::vector<bool> trained;
        std::string message;
    } cases[] = {
        // Feature 2147483646: rows of 2^31 - 1 values, beyond any data file.
        {"far", 2147483646u, {true},
         ": its models read rows of 2147483647 features, beyond the 100000 features a data file may hold; is it a "
         "model file of this program?\n"},
        // Feature 2^31 - 1: rows wider than any estimator reads.
        {"farthest", 2147483647u, {true},
         ": classes that no estimator can hold: the feature sets read 2147483648 values per row "
         "(STATUS_BAD_FORMAT)\n"},
        // A class that learnt nothing would score log 0 and could win.
        {"untrained", 0u, {true, false, true},
         ": classes that no estimator can hold: the class of label 1 has learnt nothing (STATUS_BAD_FORMAT)\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder / c.name;
        cliTesting::writeFile(path, listOf(c.index, c.trained));
        const auto r = cliTesting::run({"predict", path, cliTesting::exampleData("iris.csv")});
        EXPECT_EQ(r.code, CLI_EXIT_BAD_INPUT);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "mthb-classify: " + path + c.message);
    }
}

TEST(Output, ReplacesOnlyWithACompleteFile)
{
    ScratchFolder folder;
    const std::string path = folder / "out";
    cliTesting::writeFile(path, "old");

    cli_output file;
    ASSERT_EQ(cli_output_open(&file, path.c_str(), nullptr, 0), CLI_EXIT_OK);
    ASSERT_EQ(cli_output_write(&file, "half", 4), CLI_EXIT_OK);
    cli_output_discard(&file);
    EXPECT_EQ(cliTesting::readFile(path), "old");
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"out"});

    ASSERT_EQ(cli_output_open(&file, path.c_str(), nullptr, 0), CLI_EXIT_OK);
    // More than the buffer holds, in pieces.
    const std::string big(3u << 20, 'n');
    ASSERT_EQ(cli_output_write(&file, big.data(), 1000), CLI_EXIT_OK);
    ASSERT_EQ(cli_output_write(&file, big.data() + 1000, big.size() - 1000), CLI_EXIT_OK);
    EXPECT_EQ(cliTesting::readFile(path), "old");
    ASSERT_EQ(cli_output_commit(&file), CLI_EXIT_OK);
    EXPECT_EQ(cliTesting::readFile(path), big);
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"out"});
}

TEST(Output, RefusalsSayWhy)
{
    ScratchFolder folder;
    const std::string data = folder / "data.csv", victim = folder / "victim";
    cliTesting::writeFile(data, "a,y\n1,x\n");
    cliTesting::writeFile(victim, "keep");
    // A link planted where a named temporary would go changes nothing: the
    // temporary is unnamed, or created exclusively.
    const std::string out = folder / "out";
    ASSERT_EQ(symlink(victim.c_str(), (out + ".tmp-" + std::to_string(getpid())).c_str()), 0);
    cli_output file;
    ASSERT_EQ(cli_output_open(&file, out.c_str(), nullptr, 0), CLI_EXIT_OK);
    ASSERT_EQ(cli_output_write(&file, "new", 3), CLI_EXIT_OK);
    ASSERT_EQ(cli_output_commit(&file), CLI_EXIT_OK);
    EXPECT_EQ(cliTesting::readFile(victim), "keep");
    EXPECT_EQ(cliTesting::readFile(out), "new");

    ASSERT_EQ(mkdir((folder / "dir").c_str(), 0700), 0);
    const char *inputs[] = {data.c_str()};
    const struct {
        std::string path;
        std::string message;
    } cases[] = {
        {folder / "dir", "dir: is a directory\n"},
        {folder / "none/x", "none/x: cannot create: No such file or directory\n"},
        {data, "data.csv: is an input of this command; writing it would destroy it, so write to another file\n"},
    };
    for (const auto &c : cases) {
        std::string err = cliTesting::captureStderr(
            [&] { EXPECT_EQ(cli_output_open(&file, c.path.c_str(), inputs, 1), CLI_EXIT_BAD_INPUT); });
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
    }
    EXPECT_EQ(cliTesting::readFile(data), "a,y\n1,x\n");
}

} // namespace
