// The threads of the tools (labelled threads, so that the tsan preset runs
// them under ThreadSanitizer): the reader's parts parsed on a pool, train
// learning the parts of a large chunk on it, and predict scoring and writing
// blocks on it with the estimator shared, each giving what one thread gives.
#include "../cli/cliTesting.hpp"
#include "commands.h"
#include "scratch.hpp"
#include "reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::string scratch(const std::string &name)
{
    return ::testing::TempDir() + "tools_threads_" + std::to_string(getpid()) + "_" + name;
}

// Rows of 6 features in 3 named classes, with a few missing values unless
// they are to train on.
std::string rows(int count, bool missing = true)
{
    std::string text = "a,b,c,d,e,f,kind\n";
    char number[32];
    for (int i = 0; i < count; ++i) {
        const int c = (i * 7) % 3;
        for (int j = 0; j < 6; ++j) {
            if (missing && (i * 31 + j) % 97 == 0) {
                text += ",";
                continue;
            }
            std::snprintf(number, sizeof number, "%.6g,", c * 2.0 + j + ((i * 2654435761u + j * 40503u) % 1000) / 500.0);
            text += number;
        }
        text += c == 0 ? "alpha" : c == 1 ? "beta" : "gamma";
        text += "\n";
    }
    return text;
}

int run(std::vector<std::string> args)
{
    return cliTesting::run(std::move(args)).code;
}

} // namespace

TEST(ToolsThreads, TheReaderOnAPoolGivesOneThreadsChunks)
{
    const std::string path = scratch("read.csv");
    std::ofstream(path, std::ios::binary) << rows(40000);
    data_pool *pool = nullptr;
    ASSERT_EQ(0, data_pool_new(6, &pool));
    std::vector<double> values[2];
    std::vector<int32_t> labels[2];
    for (int k = 0; k < 2; ++k) {
        data_options options;
        data_options_default(&options);
        options.pool = k ? pool : nullptr;
        options.chunkBytes = 100000;
        data_reader *reader = nullptr;
        char message[512];
        ASSERT_EQ(0, data_open(path.c_str(), &options, &reader, message, sizeof message)) << message;
        for (;;) {
            data_chunk chunk;
            ASSERT_EQ(0, data_next(reader, &chunk, message, sizeof message)) << message;
            if (chunk.rows == 0)
                break;
            values[k].insert(values[k].end(), chunk.values, chunk.values + static_cast<size_t>(chunk.rows) * 6);
            labels[k].insert(labels[k].end(), chunk.labels, chunk.labels + chunk.rows);
        }
        data_close(&reader);
    }
    data_pool_delete(&pool);
    ASSERT_EQ(values[0].size(), 240000u);
    EXPECT_EQ(0, std::memcmp(values[0].data(), values[1].data(), values[0].size() * sizeof(double)));
    EXPECT_EQ(labels[0], labels[1]);
    std::remove(path.c_str());
}

TEST(ToolsThreads, PredictOnAPoolWritesOneThreadsBytes)
{
    const std::string train = scratch("train.csv"), data = scratch("predict.csv"), model = scratch("model"),
                      one = scratch("one.csv"), many = scratch("many.csv");
    std::ofstream(train, std::ios::binary) << rows(3000, false);
    std::ofstream(data, std::ios::binary) << rows(20000);
    ASSERT_EQ(0, run({"train", train, "-o", model, "--threads", "4"}));
    ASSERT_EQ(0, run({"predict", model, data, "-o", one, "--threads", "1"}));
    ASSERT_EQ(0, run({"predict", model, data, "-o", many, "--threads", "6"}));
    const std::string a = testing_support::readAll(one), b = testing_support::readAll(many);
    EXPECT_GT(a.size(), 20000u * 20);
    EXPECT_TRUE(a == b) << "the predictions of 6 threads differ from one thread's";
    for (const std::string &path : {train, data, model, one, many})
        std::remove(path.c_str());
}

TEST(ToolsThreads, TrainLearnsPartsOnAPoolAsOneThreadDoes)
{
    // 40000 rows make chunks of several parts of CLI_PART_ROWS rows, learnt
    // on the pool's threads into estimators of their own and merged in row
    // order: the model file is one thread's, byte for byte.
    const std::string data = scratch("parts.csv"), one = scratch("parts1.model"), many = scratch("parts6.model");
    std::ofstream(data, std::ios::binary) << rows(40000, false);
    ASSERT_EQ(0, run({"train", data, "-o", one, "--threads", "1"}));
    ASSERT_EQ(0, run({"train", data, "-o", many, "--threads", "6"}));
    const std::string a = testing_support::readAll(one), b = testing_support::readAll(many);
    EXPECT_GT(a.size(), 500u);
    EXPECT_TRUE(a == b) << "the model of 6 threads differs from one thread's";
    for (const std::string &path : {data, one, many})
        std::remove(path.c_str());
}
