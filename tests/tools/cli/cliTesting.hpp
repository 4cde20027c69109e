// Helpers of the tests of the cli modules: running the program in-process
// with its output captured, a scratch folder, data sets made in memory.
#pragma once

#include "commands.h"
#include "dataset.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace cliTesting {

inline std::string exampleData(const std::string &name)
{
    return std::string(MTHB_EXAMPLE_DATA_DIR) + "/" + name;
}

inline std::string testData(const std::string &name)
{
    return std::string(MTHB_CLI_TESTDATA_DIR) + "/" + name;
}

struct Run {
    int code;
    std::string out;
    std::string err;
};

// Runs mthb-classify with args, standard output and error captured; around
// receives the call (a callable returning the exit status) and returns what it
// returns, so a test can arm something around the run.
template <typename Around> Run runAround(std::vector<std::string> args, Around &&around)
{
    args.insert(args.begin(), "mthb-classify");
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int code = around([&] { return cli_run(static_cast<int>(args.size()), argv.data()); });
    fflush(stdout);
    fflush(stderr);
    Run r{code, testing::internal::GetCapturedStdout(), testing::internal::GetCapturedStderr()};
    return r;
}

// Runs mthb-classify with args, standard output and error captured.
inline Run run(std::vector<std::string> args)
{
    return runAround(std::move(args), [](auto &&call) { return call(); });
}

// Captures standard error around a call.
template <typename F> std::string captureStderr(F &&call)
{
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    call();
    fflush(stdout);
    fflush(stderr);
    testing::internal::GetCapturedStdout();
    return testing::internal::GetCapturedStderr();
}

// An example data set read by dataset_read, released with the object.
struct ExampleData {
    dataset d{};
    explicit ExampleData(const std::string &name)
    {
        char message[256] = "";
        EXPECT_EQ(dataset_read(exampleData(name).c_str(), &d, message, sizeof message), 0) << message;
    }
    ~ExampleData() { dataset_free(&d); }
    ExampleData(const ExampleData &) = delete;
    ExampleData &operator=(const ExampleData &) = delete;
};

inline std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::string &path, const std::string &bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        result.push_back(line);
    return result;
}

inline std::vector<std::string> fields(const std::string &line)
{
    std::vector<std::string> result;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, ',');)
        result.push_back(field);
    return result;
}

// A folder of its own for each test, removed with everything in it.
class ScratchFolder {
  public:
    ScratchFolder()
    {
        std::string pattern = testing::TempDir() + "mthb-cli-XXXXXX";
        char *made = mkdtemp(pattern.data());
        EXPECT_NE(made, nullptr);
        path_ = pattern;
    }
    ~ScratchFolder() { std::system(("rm -rf '" + path_ + "'").c_str()); }
    ScratchFolder(const ScratchFolder &) = delete;
    ScratchFolder &operator=(const ScratchFolder &) = delete;
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }
    // The names in the folder.
    std::vector<std::string> entries() const
    {
        std::vector<std::string> names;
        if (DIR *folder = opendir(path_.c_str())) {
            while (const dirent *entry = readdir(folder))
                if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                    names.push_back(entry->d_name);
            closedir(folder);
        }
        return names;
    }

  private:
    std::string path_;
};

// A labelled data set held in memory: rows of features values and a class.
class MemoryData {
  public:
    MemoryData(int32_t features, std::vector<std::string> classes,
               std::vector<std::vector<double>> rows, std::vector<int32_t> labels)
        : names_(std::move(classes)), values_(), labels_(std::move(labels))
    {
        for (const auto &r : rows)
            values_.insert(values_.end(), r.begin(), r.end());
        for (auto &n : names_)
            pointers_.push_back(n.data());
        std::memset(&d_, 0, sizeof d_);
        d_.rows = static_cast<int32_t>(rows.size());
        d_.features = features;
        d_.classes = static_cast<int32_t>(names_.size());
        d_.classNames = pointers_.data();
        d_.values = values_.data();
        d_.labels = labels_.data();
        d_.declaredRows = d_.rows;
    }
    const dataset *get() const { return &d_; }

  private:
    std::vector<std::string> names_;
    std::vector<char *> pointers_;
    std::vector<double> values_;
    std::vector<int32_t> labels_;
    dataset d_;
};

} // namespace cliTesting
