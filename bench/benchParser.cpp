// The tools' reading and writing: the data reader on a CSV file as pandas
// writes it, beside a plain std::from_chars loop over the same bytes (read
// from the same file in the same pieces), on one thread and on four; and the
// writer of predictions (shortest digits) beside the whole of `predict` at
// d = 8, one thread, both writing to /dev/null.
//   parse/<rows>x<d>/mthb, .../baseline      one core: target mthb/baseline <= 1.2
//   parseThreads/<rows>x<d>/mthb, .../single  four threads over one: target <= 1/3.5
//   predictWrite/<rows>x<d>/mthb, .../whole   formatting and writing over predict: <= 0.1
#include "suite.hpp"

#include "commands.h"
#include "predictions.h"
#include "reader.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace bench {

namespace {

constexpr int kParseRows = 1000000, kParseFeatures = 30;
constexpr int kPredictRows = 100000, kPredictFeatures = 8, kClasses = 5;

// A CSV file of rows x features values (%.7g, as mthb-mpi-make-data writes
// them) and a class name per row, made once in the temporary folder.
std::string csvFile(int rows, int features)
{
    const char *dir = std::getenv("TMPDIR");
    const std::string path = std::string(dir && *dir ? dir : "/tmp") + "/mthb_bench_" + std::to_string(rows) + "x" +
                             std::to_string(features) + "_" + std::to_string(getpid()) + ".csv";
    FILE *out = std::fopen(path.c_str(), "wb");
    if (!out)
        return "";
    for (int j = 0; j < features; ++j)
        std::fprintf(out, "x%d,", j);
    std::fputs("class\n", out);
    uint64_t state = 20240611;
    const auto uniform = [&] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<double>(state >> 11) / 9007199254740992.0;
    };
    for (int i = 0; i < rows; ++i) {
        const int c = static_cast<int>(uniform() * kClasses);
        for (int j = 0; j < features; ++j)
            std::fprintf(out, "%.7g,", 10.0 * (j % 4) + 1.5 * c * ((j % 3) + 1) + (1.0 + j % 5) * (uniform() - 0.5));
        std::fprintf(out, "class_%d\n", c);
    }
    std::fclose(out);
    return path;
}

// Runs call with the standard output sent to /dev/null (the summaries).
template <class Call>
int quietly(Call call)
{
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO), null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    close(null);
    const int code = call();
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    return code;
}

int runTool(std::vector<std::string> args)
{
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    return quietly([&] { return cli_run(static_cast<int>(args.size()), argv.data()); });
}

struct Files {
    std::string parse, predict, model;
    Files()
    {
        parse = csvFile(kParseRows, kParseFeatures);
        predict = csvFile(kPredictRows, kPredictFeatures);
        model = predict + ".model";
        if (runTool({"mthb-classify", "train", predict, "-o", model}) != 0)
            model.clear();
    }
    ~Files()
    {
        std::remove(parse.c_str());
        std::remove(predict.c_str());
        std::remove(model.c_str());
    }
};

Files &files()
{
    static Files f;
    return f;
}

// What any parser of the file must do: read its bytes (16 MiB pieces, as the
// reader reads them) and convert every number; the label, the last field of
// a line, is skipped.
// Its storage is its own each time, as a program reading the file once would
// have it, and holds the values of one piece at a time, as the reader's
// chunks do.
void parseBaseline(benchmark::State &state, const std::string &path)
{
    for (auto _ : state) {
        const size_t capacity = 16 << 20;
        std::unique_ptr<char[]> bytes(new char[capacity]);
        // At most one value per two bytes of a piece.
        std::unique_ptr<double[]> values(new double[capacity / 2]);
        char *const buffer = bytes.get();
        const int fd = open(path.c_str(), O_RDONLY);
        size_t carried = 0, count = 0, total = 0;
        bool header = true;
        for (;;) {
            const ssize_t got = read(fd, buffer + carried, capacity - carried);
            if (got <= 0)
                break;
            const char *p = buffer, *end = buffer + carried + got;
            const char *last = static_cast<const char *>(memrchr(p, '\n', static_cast<size_t>(end - p)));
            const char *stop = last ? last + 1 : p;
            if (header) {
                p = static_cast<const char *>(std::memchr(p, '\n', static_cast<size_t>(stop - p))) + 1;
                header = false;
            }
            count = 0;
            while (p < stop) {
                for (int j = 0; j < kParseFeatures; ++j) {
                    double v;
                    p = std::from_chars(p, stop, v).ptr + 1;
                    values[count++] = v;
                }
                p = static_cast<const char *>(std::memchr(p, '\n', static_cast<size_t>(stop - p))) + 1;
            }
            total += count;
            benchmark::DoNotOptimize(values.get());
            carried = static_cast<size_t>(end - stop);
            std::memmove(buffer, stop, carried);
        }
        close(fd);
        if (total != static_cast<size_t>(kParseRows) * kParseFeatures)
            state.SkipWithError("the baseline read another number of values");
    }
    reportSamples(state, kParseRows);
}

void parseMthb(benchmark::State &state, const std::string &path, int threads)
{
    data_pool *pool = nullptr;
    if (threads > 1 && data_pool_new(threads, &pool) != 0) {
        state.SkipWithError("no threads");
        return;
    }
    data_options options;
    data_options_default(&options);
    options.pool = pool;
    for (auto _ : state) {
        data_reader *reader = nullptr;
        char message[512];
        if (data_open(path.c_str(), &options, &reader, message, sizeof message) != 0) {
            state.SkipWithError(message);
            break;
        }
        int64_t rows = 0;
        for (;;) {
            data_chunk chunk;
            if (data_next(reader, &chunk, message, sizeof message) != 0) {
                state.SkipWithError(message);
                break;
            }
            if (chunk.rows == 0)
                break;
            benchmark::DoNotOptimize(chunk.values);
            rows += chunk.rows;
        }
        data_close(&reader);
        if (rows != kParseRows)
            state.SkipWithError("the reader read another number of rows");
    }
    data_pool_delete(&pool);
    reportSamples(state, kParseRows);
}

// The predictions of kPredictRows rows formatted and written: the writer's
// part of predict.
void predictWriter(benchmark::State &state)
{
    std::vector<double> p(static_cast<size_t>(kPredictRows) * kClasses);
    std::vector<int32_t> best(kPredictRows);
    uint64_t s = 7;
    for (size_t i = 0; i < best.size(); ++i) {
        double sum = 0;
        for (int c = 0; c < kClasses; ++c) {
            s = s * 6364136223846793005ull + 1442695040888963407ull;
            // Probabilities as predict writes them: one near 1, others tiny.
            const double v = std::exp(-40.0 * static_cast<double>(s >> 11) / 9007199254740992.0);
            p[i * kClasses + c] = v;
            sum += v;
        }
        for (int c = 0; c < kClasses; ++c)
            p[i * kClasses + c] /= sum;
        best[i] = static_cast<int32_t>(i % kClasses);
    }
    std::vector<cli_text> fields(kClasses);
    for (int c = 0; c < kClasses; ++c) {
        fields[static_cast<size_t>(c)] = cli_text{};
        cli_text_csvField(&fields[static_cast<size_t>(c)], ("class_" + std::to_string(c)).c_str());
    }
    cli_text text{};
    const int fd = open("/dev/null", O_WRONLY);
    for (auto _ : state) {
        // In blocks of 512 rows, as predict formats them.
        for (int first = 0; first < kPredictRows; first += 512) {
            text.used = 0;
            const int rows = first + 512 < kPredictRows ? 512 : kPredictRows - first;
            cli_text_predictions(&text, fields.data(), kClasses, p.data() + static_cast<size_t>(first) * kClasses,
                                 best.data() + first, rows);
            if (write(fd, text.bytes, text.used) < 0)
                state.SkipWithError("cannot write /dev/null");
        }
    }
    close(fd);
    cli_text_free(&text);
    for (cli_text &f : fields)
        cli_text_free(&f);
    reportSamples(state, kPredictRows);
}

// The whole of `mthb-classify predict MODEL DATA -o /dev/null --threads 1`.
void predictWhole(benchmark::State &state)
{
    Files &f = files();
    if (f.model.empty()) {
        state.SkipWithError("no model");
        return;
    }
    for (auto _ : state) {
        if (runTool({"mthb-classify", "predict", f.model, f.predict, "-o", "/dev/null", "--threads", "1"}) != 0)
            state.SkipWithError("predict failed");
    }
    reportSamples(state, kPredictRows);
}

} // namespace

void registerParser()
{
    const std::string shape = std::to_string(kParseRows) + "x" + std::to_string(kParseFeatures);
    const std::string predictShape = std::to_string(kPredictRows) + "x" + std::to_string(kPredictFeatures);
    benchmark::RegisterBenchmark(("parse/" + shape + "/baseline").c_str(),
                                 [](benchmark::State &s) { parseBaseline(s, files().parse); })
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("parse/" + shape + "/mthb").c_str(),
                                 [](benchmark::State &s) { parseMthb(s, files().parse, 1); })
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("parseThreads/" + shape + "/single").c_str(),
                                 [](benchmark::State &s) { parseMthb(s, files().parse, 1); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("parseThreads/" + shape + "/mthb").c_str(),
                                 [](benchmark::State &s) { parseMthb(s, files().parse, 4); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("predictWrite/" + predictShape + "/mthb").c_str(), predictWriter)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("predictWrite/" + predictShape + "/whole").c_str(), predictWhole)
        ->Unit(benchmark::kMillisecond);
}

} // namespace bench
