// mthb::Classifier's files: save writes every kind of target by the system
// module's rules (a regular file replaced keeping its mode, a link written
// through, a planted temporary not followed, a FIFO and a device written in
// place, a directory refused, nothing left behind), each made in a scratch
// directory; load is bounded by the bytes present and the memory limit (a
// forged model file whose feature index would size gigabytes, a device of
// endless zeros), reads a FIFO; every injected failure leaves the target
// and memory as they were; mthb-classify and the C++ layer read each
// other's model files with their class names.
#include <mthb/mthb.hpp>

#include "countingNew.hpp"
#include "datasets.hpp"
#include "faultWalk.hpp"
#include "scratch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using testing_support::readAll;
using testing_support::ScratchDirectory;
using testing_support::writeAll;

const testing_support::LabelledData &iris()
{
    static const testing_support::LabelledData data =
        testing_support::readLabelled(std::string(MTHB_TEST_DATA_DIR) + "/iris.csv");
    return data;
}

const mthb::Classifier::ClassNames kIrisNames = {{0, "setosa"}, {1, "versicolor"}, {2, "virginica"}};

mthb::Classifier fittedIris()
{
    mthb::Classifier c;
    c.fit(iris().rows, iris().labels, kIrisNames);
    return c;
}

mode_t modeOf(const std::string &path, bool follow = true)
{
    struct stat info;
    std::memset(&info, 0, sizeof info);
    EXPECT_EQ(0, follow ? stat(path.c_str(), &info) : lstat(path.c_str(), &info)) << path;
    return info.st_mode;
}

// The bytes a save writes, from a save of its own.
std::string savedBytes(const mthb::Classifier &c)
{
    ScratchDirectory s("mthb-cpp-bytes");
    c.save(s / "model");
    return readAll(s / "model");
}

TEST(SaveTest, everyKindOfTargetIsWrittenByTheRulesOfTheSafeWriter)
{
    const mthb::Classifier classifier = fittedIris();
    const std::string bytes = savedBytes(classifier);
    ASSERT_GT(bytes.size(), 24u);
    const std::string temporary = ".tmp-" + std::to_string(getpid());
    const mode_t mask = umask(022);

    struct Case {
        const char *name;
        std::function<bool(const ScratchDirectory &)> make; // false: cannot be made here
        std::vector<std::string> names;                    // what the directory holds afterwards
        std::function<void(const ScratchDirectory &)> check;
    };
    const Case cases[] = {
        {"a new file", [](const ScratchDirectory &) { return true; }, {"m"},
         [&](const ScratchDirectory &s) {
             EXPECT_EQ(bytes, readAll(s / "m"));
             EXPECT_EQ(0644u, modeOf(s / "m") & 07777);
         }},
        {"a regular file of mode 600",
         [](const ScratchDirectory &s) {
             writeAll(s / "m", "old");
             return chmod((s / "m").c_str(), 0600) == 0;
         },
         {"m"},
         [&](const ScratchDirectory &s) {
             EXPECT_EQ(bytes, readAll(s / "m"));
             EXPECT_EQ(0600u, modeOf(s / "m") & 07777);
         }},
        {"a symbolic link, written through",
         [](const ScratchDirectory &s) {
             writeAll(s / "target", "old");
             return symlink("target", (s / "m").c_str()) == 0;
         },
         {"m", "target"},
         [&](const ScratchDirectory &s) {
             EXPECT_TRUE(S_ISLNK(modeOf(s / "m", false)));
             EXPECT_EQ(bytes, readAll(s / "target"));
         }},
        {"a link planted at a temporary's name, not followed",
         [&](const ScratchDirectory &s) {
             writeAll(s / "m", "old");
             writeAll(s / "victim", "victim");
             return symlink("victim", (s / ("m" + temporary)).c_str()) == 0;
         },
         {"m", "m" + temporary, "victim"},
         [&](const ScratchDirectory &s) {
             EXPECT_EQ(bytes, readAll(s / "m"));
             EXPECT_EQ("victim", readAll(s / "victim"));
         }},
        {"a FIFO, written in place",
         [](const ScratchDirectory &s) { return mkfifo((s / "m").c_str(), 0600) == 0; }, {"m"},
         [](const ScratchDirectory &s) { EXPECT_TRUE(S_ISFIFO(modeOf(s / "m"))); }},
        {"a device node (null), written in place",
         [](const ScratchDirectory &s) { return testing_support::makeCharacterDevice(s / "m", 1, 3); }, {"m"},
         [](const ScratchDirectory &s) { EXPECT_TRUE(S_ISCHR(modeOf(s / "m"))); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDirectory s("mthb-cpp-save");
        if (!c.make(s)) {
            std::printf("skipped: %s cannot be made here\n", c.name);
            continue;
        }
        struct stat info;
        const bool fifo = lstat((s / "m").c_str(), &info) == 0 && S_ISFIFO(info.st_mode);
        std::unique_ptr<testing_support::FifoPeer> reader;
        if (fifo)
            reader.reset(new testing_support::FifoPeer(testing_support::FifoPeer::reader(s / "m")));
        classifier.save(s / "m");
        if (fifo) {
            EXPECT_EQ(bytes, reader->finish());
        }
        c.check(s);
        EXPECT_EQ(c.names, s.names());
    }
    // A directory is refused, and left as it was.
    ScratchDirectory s("mthb-cpp-save");
    ASSERT_EQ(0, mkdir((s / "m").c_str(), 0755));
    try {
        classifier.save(s / "m");
        ADD_FAILURE() << "saved over a directory";
    } catch (const mthb::Error &e) {
        EXPECT_EQ(CSYS_STATUS_SYSTEM(EISDIR), e.status());
    }
    EXPECT_TRUE(S_ISDIR(modeOf(s / "m")));
    EXPECT_EQ(std::vector<std::string>{"m"}, s.names());
    umask(mask);
}

// Every failure point of a save over an existing model leaves the model as
// it was and nothing else in its directory; no block of memory leaks.
TEST(SaveTest, everyInjectedFailureLeavesTheTargetAsItWas)
{
    const mthb::Classifier classifier = fittedIris();
    ScratchDirectory s("mthb-cpp-walk");
    const std::string path = s / "m";
    const int64_t points = testing_support::walkFaults([&](testing_support::FaultPoint &point) {
        writeAll(path, "old");
        int32_t status = 0;
        point.arm();
        try {
            classifier.save(path);
        } catch (const mthb::Error &e) {
            status = e.status();
        }
        point.disarm();
        if (status < 0) {
            EXPECT_EQ("old", readAll(path));
        }
        EXPECT_EQ(std::vector<std::string>{"m"}, s.names());
        return status;
    });
    EXPECT_GT(points, 2);
    const int64_t loads = testing_support::walkFaults([&](testing_support::FaultPoint &point) {
        int32_t status = 0;
        point.arm();
        try {
            const mthb::Classifier loaded = mthb::Classifier::load(path);
            point.disarm();
            EXPECT_EQ(classifier.classNames(), loaded.classNames());
        } catch (const mthb::Error &e) {
            status = e.status();
        }
        point.disarm();
        return status;
    });
    EXPECT_GT(loads, 2);
}

// Iris's three classes as a list of version 1 whose models have one more
// feature set, {2147483646}, its density over that one feature (of no
// information, as the width records of earlier tools were, or of variance
// 1), and a valid checksum: a few hundred bytes whose feature index would
// size tables of 2^31 entries.
std::string forgedModelFile(double variance)
{
    mthb::Classifier c;
    c.setPriorStrength(0).fit(iris().rows, iris().labels);
    mthb::CategoryModels models;
    for (const cmath_categoryModelBayesian &m : c.models()) {
        mthb::CategoryModel forged(m.identifier, {{0, 1, 2, 3}, {2147483646}});
        const auto *trained = static_cast<const cmath_PDFMultivariateNormal *>(cstd_vector__elementsOf(&m.densities));
        mthb::check(cstd_vector_cmath_PDFMultivariateNormal_pushBack(&forged.record().densities, trained), "pushBack");
        mthb::Density extra = mthb::Density::fromStatistics(50, {0.0}, {variance});
        extra.setIdentifier(m.identifier);
        mthb::check(cstd_vector_cmath_PDFMultivariateNormal_pushBack(&forged.record().densities, extra.get()),
                    "pushBack");
        models.pushBack(forged);
    }
    cstd_vector names, bytes;
    mthb::check(cstd_vector__constructWithVtable(&names, 0, 1, nullptr), "construct");
    mthb::check(cstd_vector__constructWithVtable(&bytes, 0, 1, nullptr), "construct");
    const char text[] = "setosa\0versicolor\0virginica";
    mthb::check(cstd_vector__insert(&names, 0, text, sizeof text), "insert");
    mthb::check(cmath_categoryModelBayesian_serializeList(models.get(), &names, &bytes), "serializeList");
    const std::string file(static_cast<const char *>(cstd_vector__elementsOf(&bytes)),
                           static_cast<std::size_t>(cstd_vector__sizeOf(&bytes)));
    cstd_vector__destruct(&names);
    cstd_vector__destruct(&bytes);
    return file;
}

// The most bytes held at once by call, from the memory service and from
// operator new together.
template <class Call> int64_t peakOf(Call call)
{
    counting_new::resetPeak();
    int64_t heapBefore = counting_new::peakBytes();
    const int64_t service = testing_support::peakBytesOf(call);
    return service + (counting_new::peakBytes() - heapBefore);
}

TEST(LoadTest, whatALoadHoldsIsBoundedByTheBytesPresentAndTheLimit)
{
    ScratchDirectory s("mthb-cpp-load");
    // The forged files load (their index is a width of 2^31 - 1 values),
    // holding a few kilobytes: nothing is sized by the index.
    for (double variance : {std::numeric_limits<double>::infinity(), 1.0}) {
        SCOPED_TRACE(variance);
        const std::string forged = forgedModelFile(variance);
        EXPECT_LT(forged.size(), 1000u);
        writeAll(s / "forged", forged);
        const int64_t peak = peakOf([&] {
            try {
                const mthb::Classifier loaded = mthb::Classifier::load(s / "forged");
                // Loaded: the rows it reads are 2^31 - 1 values wide; rows of
                // Iris's width are refused.
                EXPECT_EQ(static_cast<std::size_t>(INT32_MAX), loaded.features());
                EXPECT_EQ((std::vector<std::string>{"setosa", "versicolor", "virginica"}), loaded.classNames());
                try {
                    loaded.predict(iris().rows);
                    ADD_FAILURE() << "rows of 4 values predicted";
                } catch (const mthb::Error &e) {
                    EXPECT_EQ(STATUS_DIMENSION_MISMATCH, e.status());
                }
            } catch (const mthb::Error &e) {
                ADD_FAILURE() << e.what();
            }
        });
        EXPECT_LT(peak, int64_t{1} << 20) << peak << " bytes held";
    }

    // Endless zeros, under a limit of 1 MiB: refused having held about that.
    if (testing_support::makeCharacterDevice(s / "zero", 1, 5)) {
        const int64_t peak = peakOf([&] {
            try {
                mthb::Classifier::load(s / "zero", int64_t{1} << 20);
                ADD_FAILURE() << "endless zeros loaded";
            } catch (const mthb::Error &e) {
                EXPECT_EQ(CSYS_STATUS_FILE_TOO_LARGE, e.status());
                EXPECT_EQ(s / "zero", e.path());
            }
        });
        EXPECT_LT(peak, int64_t{3} << 20) << peak << " bytes held";
    } else {
        std::printf("skipped: no device node can be made here\n");
    }

    // A model larger than the limit is refused as such, a file larger than
    // it as a file.
    const mthb::Classifier classifier = fittedIris();
    const std::string bytes = savedBytes(classifier);
    writeAll(s / "model", bytes);
    try {
        mthb::Classifier::load(s / "model", static_cast<int64_t>(bytes.size()));
        ADD_FAILURE() << "loaded beyond the limit";
    } catch (const mthb::Error &e) {
        EXPECT_EQ(CSYS_STATUS_OUT_OF_MEMORY, e.status()) << e.what();
        EXPECT_EQ(CMATH_CAUSE_TOO_LARGE, e.failure().cause);
    }
    try {
        mthb::Classifier::load(s / "model", static_cast<int64_t>(bytes.size()) - 1);
        ADD_FAILURE() << "read beyond the limit";
    } catch (const mthb::Error &e) {
        EXPECT_EQ(CSYS_STATUS_FILE_TOO_LARGE, e.status()) << e.what();
    }

    // Through a FIFO, as from a pipe.
    ASSERT_EQ(0, mkfifo((s / "pipe").c_str(), 0600));
    testing_support::FifoPeer writer = testing_support::FifoPeer::writer(s / "pipe", bytes);
    const mthb::Classifier piped = mthb::Classifier::load(s / "pipe");
    EXPECT_EQ(classifier.classNames(), piped.classNames());
    EXPECT_EQ(classifier.predict(iris().rows), piped.predict(iris().rows));
}

#ifdef MTHB_CLASSIFY
// Runs mthb-classify with the arguments (quoted by the caller); true on exit
// 0. *said receives what it printed.
bool classify(const std::string &arguments, std::string *said)
{
    const std::string command = std::string("'") + MTHB_CLASSIFY + "' " + arguments + " 2>&1";
    said->clear();
    FILE *out = popen(command.c_str(), "r");
    if (out == nullptr)
        return false;
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, out)) > 0;)
        said->append(buffer, got);
    return pclose(out) == 0;
}

// The predicted class names of a predictions file (the first field of each
// row after the header), and the header.
std::vector<std::string> predictedNames(const std::string &file, std::string *header)
{
    std::istringstream in(readAll(file));
    std::string line;
    std::getline(in, *header);
    std::vector<std::string> names;
    while (std::getline(in, line))
        names.push_back(line.substr(0, line.find(',')));
    return names;
}

std::vector<std::string> namesOf(const mthb::Classifier &c, const std::vector<int32_t> &labels)
{
    const std::vector<int32_t> classes = c.classes();
    const std::vector<std::string> names = c.classNames();
    std::vector<std::string> out;
    for (int32_t label : labels)
        out.push_back(names[static_cast<std::size_t>(std::find(classes.begin(), classes.end(), label) - classes.begin())]);
    return out;
}

// A model written by mthb-classify train loads with its class names and
// predicts as mthb-classify predict does.
TEST(ProgramsTest, aModelOfMthbClassifyLoadsWithItsClassNames)
{
    ScratchDirectory s("mthb-cpp-programs");
    const std::string data = std::string(MTHB_EXAMPLE_DATA_DIR) + "/iris.csv";
    std::string said;
    ASSERT_TRUE(classify("train '" + data + "' -o '" + (s / "cli.model") + "'", &said)) << said;
    const mthb::Classifier fromCli = mthb::Classifier::load(s / "cli.model");
    EXPECT_EQ((std::vector<std::string>{"setosa", "versicolor", "virginica"}), fromCli.classNames());
    EXPECT_EQ((std::vector<int32_t>{0, 1, 2}), fromCli.classes());
    EXPECT_EQ(4u, fromCli.features());
    ASSERT_TRUE(classify("predict '" + (s / "cli.model") + "' '" + data + "' -o '" + (s / "cli.csv") + "'", &said))
        << said;
    std::string header;
    const std::vector<std::string> cliPredicted = predictedNames(s / "cli.csv", &header);
    EXPECT_EQ("class,setosa,versicolor,virginica", header);
    EXPECT_EQ(cliPredicted, namesOf(fromCli, fromCli.predict(iris().rows)));
}

// A model the C++ layer saves is read by mthb-classify predict with its
// class names, and predicts the same classes.
TEST(ProgramsTest, mthbClassifyReadsAModelTheCppLayerSaves)
{
    ScratchDirectory s("mthb-cpp-programs");
    // Unlabelled rows: a labelled file would have to name the model's classes.
    const std::string data = std::string(MTHB_TEST_DATA_DIR) + "/../tools/testdata/iris_unlabelled.csv";
    std::string said, header;
    mthb::Classifier cpp;
    cpp.fit(iris().rows, iris().labels, {{0, "Iris setosa"}, {1, "versicolor"}, {2, "virginica"}});
    cpp.save(s / "cpp.model");
    ASSERT_TRUE(classify("predict '" + (s / "cpp.model") + "' '" + data + "' -o '" + (s / "cpp.csv") + "'", &said))
        << said;
    ASSERT_EQ(std::string::npos, said.find("mthb-classify:")) << said;
    const std::vector<std::string> predicted = predictedNames(s / "cpp.csv", &header);
    EXPECT_EQ("class,Iris setosa,versicolor,virginica", header);
    EXPECT_EQ(namesOf(cpp, cpp.predict(iris().rows)), predicted);
}
#endif

} // namespace
