// A directory of a test's own, and the special files a test makes inside it
// (FIFOs, device nodes), so that no test touches the machine's /dev.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace testing_support {

inline std::string readAll(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeAll(const std::string &path, const std::string &bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// A fresh directory under the test's temporary folder, removed with all it
// holds (links removed, not followed).
class ScratchDirectory {
public:
    explicit ScratchDirectory(const std::string &prefix)
    {
        std::string pattern = ::testing::TempDir() + prefix + "-XXXXXX";
        EXPECT_NE(nullptr, mkdtemp(pattern.data()));
        path_ = pattern;
    }
    ~ScratchDirectory()
    {
        nftw(
            path_.c_str(), [](const char *path, const struct stat *, int, FTW *) { return std::remove(path); }, 16,
            FTW_DEPTH | FTW_PHYS);
    }
    ScratchDirectory(const ScratchDirectory &) = delete;
    ScratchDirectory &operator=(const ScratchDirectory &) = delete;

    std::string operator/(const std::string &name) const { return path_ + "/" + name; }
    const std::string &path() const { return path_; }
    // The names it holds, sorted.
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        if (DIR *d = opendir(path_.c_str())) {
            while (const dirent *e = readdir(d))
                if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                    out.push_back(e->d_name);
            closedir(d);
        }
        std::sort(out.begin(), out.end());
        return out;
    }

private:
    std::string path_;
};

// A character device node at path (as root, on a file system that allows
// them): true when it was made and opens.
inline bool makeCharacterDevice(const std::string &path, unsigned major_, unsigned minor_)
{
    if (mknod(path.c_str(), S_IFCHR | 0666, makedev(major_, minor_)) != 0)
        return false;
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return false; // mounted nodev
    close(fd);
    return true;
}

// The other end of a FIFO, on a thread of its own: reads it to its end, or
// writes bytes into it and closes it.
class FifoPeer {
public:
    static FifoPeer reader(const std::string &path) { return FifoPeer(path, nullptr); }
    static FifoPeer writer(const std::string &path, const std::string &bytes) { return FifoPeer(path, &bytes); }
    FifoPeer(const FifoPeer &) = delete;
    FifoPeer &operator=(const FifoPeer &) = delete;
    ~FifoPeer()
    {
        if (thread_.joinable())
            thread_.join();
    }
    // What a reader read, once the FIFO's writer closed it.
    std::string finish()
    {
        thread_.join();
        return got_;
    }

private:
    FifoPeer(const std::string &path, const std::string *bytes)
        : thread_([this, path, toWrite = bytes ? *bytes : std::string(), writing = bytes != nullptr] {
              const int fd = open(path.c_str(), writing ? O_WRONLY : O_RDONLY);
              if (fd < 0)
                  return;
              if (writing) {
                  for (std::size_t at = 0; at < toWrite.size();) {
                      const ssize_t put = write(fd, toWrite.data() + at, toWrite.size() - at);
                      if (put <= 0)
                          break;
                      at += static_cast<std::size_t>(put);
                  }
              } else {
                  char buffer[4096];
                  for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;)
                      got_.append(buffer, static_cast<std::size_t>(got));
              }
              close(fd);
          })
    {
    }
    std::string got_;
    std::thread thread_;
};

} // namespace testing_support
