// What reading a stored record costs, for the figures of docs/format.md
// (sections 5 and 6). Not a Google Benchmark: each run is its own process, so
// that its peak resident memory is the read's alone.
//
//   mthb_read_cost expansion SETS
//       forges a model record of SETS empty feature sets with untrained
//       densities (16 bytes each, the cheapest well-formed content), reads it
//       and prints the file's size, the peak resident memory and their ratio.
//   mthb_read_cost density FEATURES [REPETITIONS]
//       writes a density of FEATURES features (an identity covariance, the
//       worst case of the statistics check: no pivot ends it early), then
//       prints the file's size, the median seconds of reading it and of
//       preparing it (its inverse), and the peak resident memory.
#include <mthb/mthb.h>

#include "referenceCrc.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

double peakMegabytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0; // kilobytes on Linux
}

void put32(std::vector<uint8_t> &b, uint32_t v)
{
    for (int k = 0; k < 4; ++k)
        b.push_back(static_cast<uint8_t>(v >> (8 * k)));
}

void check(int32_t status, const char *what)
{
    if (status < 0) {
        std::fprintf(stderr, "%s: %s\n", what, mthb_statusName(status));
        std::exit(1);
    }
}

int expansion(uint32_t sets)
{
    std::vector<uint8_t> b = {0x89, 'M', 'T', 'H', 'B', '\r', '\n', 0x1A};
    put32(b, 1);
    put32(b, 2);
    const uint64_t payload = 12 + 16 * static_cast<uint64_t>(sets);
    put32(b, static_cast<uint32_t>(payload));
    put32(b, static_cast<uint32_t>(payload >> 32));
    b.reserve(28 + payload);
    put32(b, 1);    // identifier
    put32(b, sets); // sets, each empty
    for (uint32_t i = 0; i < sets; ++i)
        put32(b, 0);
    put32(b, sets); // densities, each untrained: identifier, count 0, dimension 0
    for (uint32_t i = 0; i < sets; ++i) {
        put32(b, 0);
        put32(b, 0);
        put32(b, 0);
    }
    put32(b, testing_support::referenceCrc(b.data(), b.size()));
    const double before = peakMegabytes();
    cmath_categoryModelBayesian model;
    check(cmath_categoryModelBayesian_constructFromBytes(&model, b.data(), static_cast<intptr_t>(b.size())), "read");
    const double peak = peakMegabytes();
    check(cmath_categoryModelBayesian_destruct(&model), "destruct");
    const double file = static_cast<double>(b.size()) / (1024.0 * 1024.0);
    std::printf("sets %u  file %.1f MiB  peak RSS %.1f MiB (%.1f before the read)  read / file %.1f\n", sets, file,
                peak, before, (peak - before) / file);
    return 0;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

int density(int32_t n, int repetitions)
{
    std::vector<double> mean(static_cast<size_t>(n), 1.0), covariance(static_cast<size_t>(n) * n, 0.0);
    for (int32_t k = 0; k < n; ++k)
        covariance[static_cast<size_t>(k) * n + k] = 1.0;
    cmath_PDFMultivariateNormal d;
    check(cmath_PDFMultivariateNormal_constructFromStatistics(&d, n + 1, n, mean.data(), covariance.data()),
          "statistics");
    cstd_vector bytes;
    check(cstd_vector__constructWithVtable(&bytes, 0, 1, nullptr), "bytes");
    check(cmath_PDFMultivariateNormal_serialize(&d, &bytes), "write");
    check(cmath_PDFMultivariateNormal_destruct(&d), "destruct");
    const void *data = nullptr;
    intptr_t size = 0;
    check(cstd_vector__getBeginSizeConst(&bytes, &data, &size), "size");
    std::vector<double> reads, prepares;
    for (int r = 0; r < repetitions; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        check(cmath_PDFMultivariateNormal_constructFromBytes(&d, data, size), "read");
        const auto t1 = std::chrono::steady_clock::now();
        check(cmath_PDFMultivariateNormal_prepare(&d), "prepare");
        const auto t2 = std::chrono::steady_clock::now();
        check(cmath_PDFMultivariateNormal_destruct(&d), "destruct");
        reads.push_back(std::chrono::duration<double>(t1 - t0).count());
        prepares.push_back(std::chrono::duration<double>(t2 - t1).count());
    }
    std::printf("features %d  file %.2f MiB  read %.4f s  prepare %.4f s  peak RSS %.1f MiB\n", n,
                static_cast<double>(size) / (1024.0 * 1024.0), median(reads), median(prepares), peakMegabytes());
    check(cstd_vector__destruct(&bytes), "destruct");
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 3 && std::strcmp(argv[1], "expansion") == 0)
        return expansion(static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10)));
    if (argc >= 3 && std::strcmp(argv[1], "density") == 0)
        return density(static_cast<int32_t>(std::strtol(argv[2], nullptr, 10)), argc >= 4 ? std::atoi(argv[3]) : 3);
    std::fprintf(stderr, "usage: %s expansion SETS | density FEATURES [REPETITIONS]\n", argv[0]);
    return 2;
}
