// input.hpp - the bytes of one input (a file, or the standard input): read at
// any offset from a regular file, in parallel parts on the threads of a pool,
// or in order from a pipe.
#pragma once

#include "pool.h"

#include <cstdint>
#include <string>

namespace data {

class Input {
public:
    Input() = default;
    ~Input();
    Input(const Input &) = delete;
    Input &operator=(const Input &) = delete;

    // Opens path ("-": the standard input). Returns 0 or an errno; a
    // directory gives EISDIR.
    int open(const std::string &path);

    // A regular file, whose bytes can be read at any offset; its size.
    bool seekable() const { return seekable_; }
    int64_t size() const { return size_; }

    // Reads up to n bytes at offset into to; returns the bytes read (fewer
    // only at the end of the input), or -1 with errno. From a pipe the
    // offsets must follow each other. With a pool, a regular file's bytes are
    // read in one part per thread.
    int64_t read(int64_t offset, char *to, int64_t n, data_pool *pool);

private:
    int fd_ = -1;
    bool owned_ = false;
    bool seekable_ = false;
    int64_t size_ = 0;
};

} // namespace data
