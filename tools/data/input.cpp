// input.cpp - reading an input with pread (regular files) or read (pipes).
#include "input.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace data {

Input::~Input()
{
    if (owned_ && fd_ >= 0)
        ::close(fd_);
}

int Input::open(const std::string &path)
{
    if (path == "-") {
        fd_ = STDIN_FILENO;
    } else {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
        if (fd_ < 0)
            return errno;
        owned_ = true;
    }
    struct stat info;
    if (fstat(fd_, &info) != 0)
        return errno;
    if (S_ISDIR(info.st_mode))
        return EISDIR;
    seekable_ = S_ISREG(info.st_mode);
    size_ = seekable_ ? static_cast<int64_t>(info.st_size) : 0;
    return 0;
}

namespace {

// Reads n bytes whatever the calls split them into: at offset with pread,
// or in order with read when offset is -1. Returns the bytes read, fewer only
// at the end, or -1 with errno.
int64_t readFully(int fd, int64_t offset, char *to, int64_t n)
{
    int64_t done = 0;
    while (done < n) {
        const size_t want = static_cast<size_t>(n - done);
        const ssize_t got = offset < 0 ? ::read(fd, to + done, want)
                                       : pread(fd, to + done, want, static_cast<off_t>(offset + done));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (got == 0)
            break;
        done += got;
    }
    return done;
}

struct Parts {
    int fd;
    int64_t offset, n, parts;
    char *to;
    int64_t got[1024];
    int error[1024];
};

void readPart(void *context, int32_t k)
{
    Parts &p = *static_cast<Parts *>(context);
    const int64_t from = p.n / p.parts * k + p.n % p.parts * k / p.parts;
    const int64_t to = p.n / p.parts * (k + 1) + p.n % p.parts * (k + 1) / p.parts;
    p.got[k] = readFully(p.fd, p.offset + from, p.to + from, to - from);
    p.error[k] = p.got[k] < 0 ? errno : 0;
    if (p.got[k] >= 0)
        p.got[k] += from; // the end of what this part read
}

} // namespace

int64_t Input::read(int64_t offset, char *to, int64_t n, data_pool *pool)
{
    if (!seekable_) {
        // A pipe gives its bytes in order; reads may stop short anywhere.
        (void)offset;
        return readFully(fd_, -1, to, n);
    }
    const int32_t threads = data_pool_threads(pool);
    // Parts of at least 1 MiB: smaller ones cost more to hand out than to copy.
    int64_t parts = n / (1 << 20);
    if (parts > threads)
        parts = threads;
    if (parts <= 1)
        return readFully(fd_, offset, to, n);
    Parts p;
    p.fd = fd_;
    p.offset = offset;
    p.n = n;
    p.parts = parts;
    p.to = to;
    data_pool_run(pool, static_cast<int32_t>(parts), readPart, &p);
    // The bytes read are the contiguous ones from the start.
    int64_t end = 0;
    for (int64_t k = 0; k < parts; ++k) {
        if (p.got[k] < 0) {
            errno = p.error[k];
            return -1;
        }
        const int64_t from = n / parts * k + n % parts * k / parts;
        if (end < from)
            break;
        end = p.got[k];
    }
    return end;
}

} // namespace data
