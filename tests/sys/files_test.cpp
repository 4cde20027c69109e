// Files written safely and read in bounded steps: each kind of target made in
// a scratch directory of the test's own (regular files old and new, links,
// hard links, FIFOs, device nodes made with mknod, directories), never the
// machine's /dev; an output that names an input; failures and kills that
// leave the target as it was; the fault-injection walk of every call.
#include <mthb/csys.h>
#include "faultWalk.hpp"
#include "limits.hpp"
#include "scratch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using testing_support::readAll;
using testing_support::writeAll;

// A directory of the test's own, removed with what it holds.
struct Scratch : testing_support::ScratchDirectory {
    Scratch() : ScratchDirectory("csys-files") {}
};

// A character device node in the scratch directory, or "" when it cannot
// be made.
std::string deviceNode(const Scratch &scratch, const char *name, unsigned major_, unsigned minor_)
{
    const std::string path = scratch / name;
    return testing_support::makeCharacterDevice(path, major_, minor_) ? path : "";
}

struct stat statOf(const std::string &path, bool follow = true)
{
    struct stat info;
    std::memset(&info, 0, sizeof info);
    EXPECT_EQ(0, follow ? stat(path.c_str(), &info) : lstat(path.c_str(), &info)) << path;
    return info;
}

// Writes bytes to path as one output: open, write, commit. Returns the first
// failing status (or 0) and the kind the output had.
int32_t writeWhole(const std::string &path, const std::string &bytes, int32_t *kind = nullptr, int32_t flags = 0,
                   std::vector<const char *> inputs = {})
{
    csys_output *out = nullptr;
    int32_t status = csys_output_open(path.c_str(), flags, inputs.data(), static_cast<int32_t>(inputs.size()), &out);
    if (status < 0)
        return status;
    if (kind) {
        EXPECT_EQ(0, csys_output_getKind(out, kind));
    }
    status = csys_output_write(out, bytes.data(), static_cast<intptr_t>(bytes.size()));
    if (status < 0) {
        EXPECT_EQ(0, csys_output_discard(&out));
        return status;
    }
    return csys_output_commit(&out);
}

const std::string kOld = "old contents\n";
const std::string kNew = "new contents, longer than the old\n";

} // namespace

TEST(Output, RegularFilesAreReplacedWholeKeepingTheirMode)
{
    Scratch s;
    const mode_t mask = umask(022);
    // A new path: created with 0666 less the umask, nothing else in the folder.
    int32_t kind = 0;
    ASSERT_EQ(0, writeWhole(s / "new", kNew, &kind));
    EXPECT_EQ(CSYS_OUTPUT_CREATES, kind);
    EXPECT_EQ(kNew, readAll(s / "new"));
    EXPECT_EQ(0644u, statOf(s / "new").st_mode & 07777);

    // Existing files of modes 600 and 444 keep them (root may replace a
    // read-only file, as it may open it for writing); the inode is new.
    for (mode_t mode : {0600u, 0444u, 0751u}) {
        SCOPED_TRACE(mode);
        writeAll(s / "old", kOld);
        ASSERT_EQ(0, chmod((s / "old").c_str(), mode));
        const ino_t before = statOf(s / "old").st_ino;
        if (geteuid() != 0 && (mode & 0200) == 0) {
            EXPECT_EQ(CSYS_STATUS_SYSTEM(EACCES), writeWhole(s / "old", kNew));
            EXPECT_EQ(kOld, readAll(s / "old"));
            continue;
        }
        ASSERT_EQ(0, writeWhole(s / "old", kNew, &kind));
        EXPECT_EQ(CSYS_OUTPUT_REPLACES, kind);
        EXPECT_EQ(kNew, readAll(s / "old"));
        EXPECT_EQ(mode, statOf(s / "old").st_mode & 07777);
        EXPECT_NE(before, statOf(s / "old").st_ino);
        unlink((s / "old").c_str());
    }
    EXPECT_EQ((std::vector<std::string>{"new"}), s.names());
    umask(mask);
}

TEST(Output, AReadOnlyFileOfAnotherUserIsRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    Scratch s;
    writeAll(s / "model", kOld);
    ASSERT_EQ(0, chmod((s / "model").c_str(), 0444));
    ASSERT_EQ(0, chmod(s.path().c_str(), 0777));
    // A child that is nobody: the directory lets it create files, the file
    // does not let it write.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(3);
        const int32_t status = writeWhole(s / "model", kNew);
        _exit(status == CSYS_STATUS_SYSTEM(EACCES) ? 0 : 1);
    }
    int waited = 0;
    ASSERT_EQ(child, waitpid(child, &waited, 0));
    ASSERT_TRUE(WIFEXITED(waited));
    EXPECT_EQ(0, WEXITSTATUS(waited)) << "1: not refused with EACCES; 3: could not become nobody";
    EXPECT_EQ(kOld, readAll(s / "model"));
    EXPECT_EQ((std::vector<std::string>{"model"}), s.names());
}

TEST(Output, LinksAreWrittenThroughAndHardLinksSplit)
{
    Scratch s;
    ASSERT_EQ(0, mkdir((s / "sub").c_str(), 0755));
    writeAll(s / "sub/target", kOld);
    ASSERT_EQ(0, symlink("sub/target", (s / "link").c_str()));
    ASSERT_EQ(0, symlink("link", (s / "chain").c_str()));
    ASSERT_EQ(0, symlink("sub/missing", (s / "dangling").c_str()));

    // Through one link and through a chain: the target's contents change, the
    // links stay links.
    for (const char *name : {"link", "chain"}) {
        SCOPED_TRACE(name);
        int32_t kind = 0;
        ASSERT_EQ(0, writeWhole(s / name, kNew + name, &kind));
        EXPECT_EQ(CSYS_OUTPUT_REPLACES, kind);
        EXPECT_TRUE(S_ISLNK(statOf(s / name, false).st_mode));
        EXPECT_EQ(kNew + name, readAll(s / "sub/target"));
    }
    // A dangling link: the file it names is created.
    int32_t kind = 0;
    ASSERT_EQ(0, writeWhole(s / "dangling", kNew, &kind));
    EXPECT_EQ(CSYS_OUTPUT_CREATES, kind);
    EXPECT_TRUE(S_ISLNK(statOf(s / "dangling", false).st_mode));
    EXPECT_EQ(kNew, readAll(s / "sub/missing"));

    // A hard link: the path gets the new file, the other name keeps the old one.
    writeAll(s / "first", kOld);
    ASSERT_EQ(0, link((s / "first").c_str(), (s / "second").c_str()));
    ASSERT_EQ(0, writeWhole(s / "second", kNew));
    EXPECT_EQ(kNew, readAll(s / "second"));
    EXPECT_EQ(kOld, readAll(s / "first"));
    EXPECT_EQ(1u, statOf(s / "first").st_nlink);

    EXPECT_EQ((std::vector<std::string>{"chain", "dangling", "first", "link", "second", "sub"}), s.names());
    EXPECT_EQ(CSYS_STATUS_SYSTEM(ELOOP), [&] {
        symlink("loop2", (s / "loop1").c_str());
        symlink("loop1", (s / "loop2").c_str());
        return writeWhole(s / "loop1", kNew);
    }());
}

TEST(Output, SpecialFilesAreWrittenInPlaceNeverReplaced)
{
    Scratch s;
    ASSERT_EQ(0, mkfifo((s / "fifo").c_str(), 0600));
    ASSERT_EQ(0, symlink("fifo", (s / "to-fifo").c_str()));
    for (const char *name : {"fifo", "to-fifo"}) {
        SCOPED_TRACE(name);
        auto reader = testing_support::FifoPeer::reader(s / "fifo");
        int32_t kind = 0;
        ASSERT_EQ(0, writeWhole(s / name, kNew, &kind));
        EXPECT_EQ(CSYS_OUTPUT_IN_PLACE, kind);
        EXPECT_EQ(kNew, reader.finish());
        EXPECT_TRUE(S_ISFIFO(statOf(s / "fifo").st_mode));
    }

    // Device nodes like /dev/null and /dev/full, made here (root only).
    const std::string null = deviceNode(s, "null", 1, 3), full = deviceNode(s, "full", 1, 7);
    if (null.empty() || full.empty())
        GTEST_SKIP() << "no device nodes in the scratch directory (needs root and a file system without nodev)";
    const struct stat made = statOf(null);
    ASSERT_EQ(0, symlink("null", (s / "to-null").c_str()));
    for (const std::string &path : {null, s / "to-null"}) {
        int32_t kind = 0;
        ASSERT_EQ(0, writeWhole(path, kNew, &kind)) << path;
        EXPECT_EQ(CSYS_OUTPUT_IN_PLACE, kind);
    }
    EXPECT_EQ(CSYS_STATUS_SYSTEM(ENOSPC), writeWhole(full, kNew));
    for (const char *name : {"null", "full"}) {
        const struct stat info = statOf(s / name);
        EXPECT_TRUE(S_ISCHR(info.st_mode)) << name << " was replaced";
        EXPECT_EQ(made.st_mode, info.st_mode) << name;
    }
    EXPECT_EQ((std::vector<std::string>{"fifo", "full", "null", "to-fifo", "to-null"}), s.names());
}

TEST(Output, DirectoriesAndMissingFoldersAreRefused)
{
    Scratch s;
    ASSERT_EQ(0, mkdir((s / "dir").c_str(), 0755));
    ASSERT_EQ(0, symlink("dir", (s / "to-dir").c_str()));
    const struct {
        std::string path;
        int32_t status;
    } cases[] = {
        {s / "dir", CSYS_STATUS_SYSTEM(EISDIR)},
        {s / "to-dir", CSYS_STATUS_SYSTEM(EISDIR)},
        {s / "dir/", CSYS_STATUS_SYSTEM(EISDIR)},
        {s / "no-such-folder/file", CSYS_STATUS_SYSTEM(ENOENT)},
        {"", CSYS_STATUS_BAD_ARGUMENT},
    };
    for (const auto &c : cases) {
        csys_output *out = nullptr;
        EXPECT_EQ(c.status, csys_output_open(c.path.c_str(), 0, nullptr, 0, &out)) << c.path;
        EXPECT_EQ(nullptr, out);
    }
    EXPECT_EQ(ENOENT, csys_statusSystemError(CSYS_STATUS_SYSTEM(ENOENT)));
    EXPECT_EQ(0, csys_statusSystemError(CSYS_STATUS_BAD_ARGUMENT));
    EXPECT_EQ((std::vector<std::string>{"dir", "to-dir"}), s.names());
}

TEST(Output, AnOutputThatIsAnInputIsRefused)
{
    Scratch s;
    writeAll(s / "data", kOld);
    ASSERT_EQ(0, symlink("data", (s / "link").c_str()));
    ASSERT_EQ(0, link((s / "data").c_str(), (s / "hard").c_str()));
    writeAll(s / "other", kOld);
    const std::string spelled = s.path() + "/./data";
    for (const std::string &output : {s / "data", s / "link", s / "hard", spelled}) {
        SCOPED_TRACE(output);
        EXPECT_EQ(CSYS_STATUS_SAME_FILE, writeWhole(output, kNew, nullptr, 0, {"model", (s / "data").c_str()}));
        EXPECT_EQ(kOld, readAll(s / "data"));
    }
    // Other files, and inputs that name nothing, are no conflict.
    EXPECT_EQ(0, writeWhole(s / "other", kNew, nullptr, 0, {(s / "data").c_str(), (s / "none").c_str()}));
    EXPECT_EQ(kNew, readAll(s / "other"));
    EXPECT_EQ((std::vector<std::string>{"data", "hard", "link", "other"}), s.names());
}

TEST(Output, AFailedOrAbandonedOutputLeavesTheTargetAsItWas)
{
    Scratch s;
    for (int32_t flags : {0, CSYS_OUTPUT_NAMED_TEMPORARY}) {
        SCOPED_TRACE(flags);
        writeAll(s / "model", kOld);
        csys_output *out = nullptr;
        ASSERT_EQ(0, csys_output_open((s / "model").c_str(), flags, nullptr, 0, &out));
        ASSERT_EQ(0, csys_output_write(out, kNew.data(), static_cast<intptr_t>(kNew.size())));
        EXPECT_EQ(0, csys_output_discard(&out));
        EXPECT_EQ(nullptr, out);
        EXPECT_EQ(kOld, readAll(s / "model"));
        EXPECT_EQ((std::vector<std::string>{"model"}), s.names());
        // The named temporary is there while the output is open, and only then.
        ASSERT_EQ(0, csys_output_open((s / "model").c_str(), flags, nullptr, 0, &out));
        EXPECT_EQ(flags != 0 ? 2u : 1u, s.names().size());
        ASSERT_EQ(0, csys_output_write(out, kNew.data(), static_cast<intptr_t>(kNew.size())));
        ASSERT_EQ(0, csys_output_commit(&out));
        EXPECT_EQ(kNew, readAll(s / "model"));
        EXPECT_EQ((std::vector<std::string>{"model"}), s.names());
    }
    EXPECT_EQ(CSYS_STATUS_BAD_ARGUMENT, csys_output_commit(nullptr));
}

TEST(Output, AKilledWriterLeavesNoUnnamedTemporary)
{
    // A child opens the output, writes and is killed before the commit: with
    // the unnamed temporary nothing is left; the named one is left behind.
    for (int32_t flags : {0, CSYS_OUTPUT_NAMED_TEMPORARY}) {
        SCOPED_TRACE(flags);
        Scratch s;
        writeAll(s / "model", kOld);
        int ready[2];
        ASSERT_EQ(0, pipe(ready));
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            csys_output *out = nullptr;
            if (csys_output_open((s / "model").c_str(), flags, nullptr, 0, &out) < 0 ||
                csys_output_write(out, kNew.data(), static_cast<intptr_t>(kNew.size())) < 0)
                _exit(1);
            const char byte = 1;
            if (write(ready[1], &byte, 1) != 1)
                _exit(1);
            pause();
            _exit(0);
        }
        close(ready[1]);
        char byte = 0;
        ASSERT_EQ(1, read(ready[0], &byte, 1));
        close(ready[0]);
        kill(child, SIGKILL);
        int waited = 0;
        waitpid(child, &waited, 0);
        EXPECT_EQ(kOld, readAll(s / "model"));
        const std::vector<std::string> names = s.names();
        if (flags == 0) {
            EXPECT_EQ((std::vector<std::string>{"model"}), names);
        } else {
            ASSERT_EQ(2u, names.size());
            EXPECT_EQ(0u, names[1].rfind("model.tmp-", 0)) << names[1];
        }
    }
}

TEST(Output, StandardOutputIsWrittenInPlace)
{
    Scratch s;
    const int saved = dup(STDOUT_FILENO);
    ASSERT_GE(saved, 0);
    std::fflush(stdout);
    const int file = open((s / "captured").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(file, 0);
    dup2(file, STDOUT_FILENO);
    close(file);
    int32_t kind = 0;
    const int32_t status = writeWhole("-", kNew, &kind);
    // The standard output stays open.
    const bool open = fcntl(STDOUT_FILENO, F_GETFD) != -1;
    dup2(saved, STDOUT_FILENO);
    close(saved);
    EXPECT_EQ(0, status);
    EXPECT_EQ(CSYS_OUTPUT_IN_PLACE, kind);
    EXPECT_TRUE(open);
    EXPECT_EQ(kNew, readAll(s / "captured"));
}

TEST(Output, EveryFaultEndsCleanly)
{
    // open, write, commit with the N-th service call failing: the injected
    // status comes back, no block is held, and the target is the old file or
    // the new one, never anything else, with no temporary left.
    Scratch s;
    for (int32_t flags : {0, CSYS_OUTPUT_NAMED_TEMPORARY}) {
        const int64_t points = testing_support::walkFaults([&](const testing_support::FaultPoint &f) {
            writeAll(s / "model", kOld);
            f.arm();
            int32_t status = writeWhole(s / "model", kNew, nullptr, flags);
            f.disarm();
            const std::string now = readAll(s / "model");
            EXPECT_EQ(status < 0 ? kOld : kNew, now) << "point " << f.n();
            EXPECT_EQ((std::vector<std::string>{"model"}), s.names()) << "point " << f.n();
            return status;
        });
        EXPECT_GE(points, 3) << "open, write, commit";
    }
    // A discard that fails (releases walked) did nothing: it can be repeated.
    writeAll(s / "model", kOld);
    csys_output *out = nullptr;
    ASSERT_EQ(0, csys_output_open((s / "model").c_str(), 0, nullptr, 0, &out));
    csys_faultInjection_arm(1, CSYS_STATUS_INJECTED_FAULT, CSYS_FAULT_RELEASES);
    EXPECT_EQ(CSYS_STATUS_INJECTED_FAULT, csys_output_discard(&out));
    csys_faultInjection_disarm();
    EXPECT_NE(nullptr, out);
    EXPECT_EQ(0, csys_output_discard(&out));
    EXPECT_EQ(kOld, readAll(s / "model"));
}

TEST(FileRead, WholeFilesPipesAndRefusals)
{
    Scratch s;
    std::string big(200000, 'x');
    for (size_t k = 0; k < big.size(); ++k)
        big[k] = static_cast<char>('a' + k % 26);
    writeAll(s / "big", big);
    writeAll(s / "empty", "");
    ASSERT_EQ(0, mkfifo((s / "fifo").c_str(), 0600));
    const auto read = [](const std::string &path, intptr_t limit, std::string *bytes) {
        void *data = nullptr;
        intptr_t size = -1;
        const int32_t status = csys_file_read(path.c_str(), limit, &data, &size);
        if (status >= 0) {
            EXPECT_EQ('\0', static_cast<char *>(data)[size]) << "a zero byte after the bytes";
            bytes->assign(static_cast<char *>(data), static_cast<size_t>(size));
            EXPECT_EQ(0, csys_memory_free_internal(&data));
        }
        return status;
    };
    std::string got;
    EXPECT_EQ(0, read(s / "big", 1 << 20, &got));
    EXPECT_EQ(big, got);
    EXPECT_EQ(0, read(s / "big", static_cast<intptr_t>(big.size()), &got));
    EXPECT_EQ(CSYS_STATUS_FILE_TOO_LARGE, read(s / "big", static_cast<intptr_t>(big.size()) - 1, &got));
    EXPECT_EQ(0, read(s / "empty", 0, &got));
    EXPECT_EQ("", got);
    {
        // From a pipe, in steps, to its end.
        std::thread writer([&] {
            const int fd = open((s / "fifo").c_str(), O_WRONLY);
            for (size_t at = 0; fd >= 0 && at < big.size(); at += 7000)
                if (write(fd, big.data() + at, std::min<size_t>(7000, big.size() - at)) < 0)
                    break;
            if (fd >= 0)
                close(fd);
        });
        EXPECT_EQ(0, read(s / "fifo", 1 << 20, &got));
        writer.join();
        EXPECT_EQ(big, got);
    }
    {
        // The reader stops early; the writer then sees EPIPE, not SIGPIPE.
        const auto previous = std::signal(SIGPIPE, SIG_IGN);
        std::thread writer([&] {
            const int fd = open((s / "fifo").c_str(), O_WRONLY);
            if (fd >= 0) {
                (void)!write(fd, big.data(), big.size());
                close(fd);
            }
        });
        EXPECT_EQ(CSYS_STATUS_FILE_TOO_LARGE, read(s / "fifo", 1000, &got));
        writer.join();
        std::signal(SIGPIPE, previous);
    }
    EXPECT_EQ(CSYS_STATUS_SYSTEM(ENOENT), read(s / "none", 100, &got));
    EXPECT_EQ(CSYS_STATUS_SYSTEM(EISDIR), read(s.path(), 100, &got));
    EXPECT_EQ(CSYS_STATUS_BAD_ARGUMENT, read(s / "big", -1, &got));
    const int64_t points = testing_support::walkFaults([&](const testing_support::FaultPoint &f) {
        f.arm();
        const int32_t status = read(s / "big", 1 << 20, &got);
        f.disarm();
        return status;
    });
    EXPECT_GE(points, 2) << "the call, and the block of the memory service";
}

TEST(FileRead, MemoryFollowsTheBytesPresentNotTheLimit)
{
    // In a child limited to 256 MiB of address space, a file of 24 bytes is
    // read with a limit of 16 GiB: nothing is reserved for the limit.
    if (!testing_support::addressSpaceCanBeLimited())
        GTEST_SKIP() << "the address space cannot be limited here";
    Scratch s;
    writeAll(s / "small", std::string(24, 'm'));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const struct rlimit limit = {256u << 20, 256u << 20};
        if (setrlimit(RLIMIT_AS, &limit) != 0)
            _exit(3);
        void *data = nullptr;
        intptr_t size = 0;
        const int32_t status = csys_file_read((s / "small").c_str(), static_cast<intptr_t>(16) << 30, &data, &size);
        _exit(status == 0 && size == 24 ? 0 : 1);
    }
    int waited = 0;
    ASSERT_EQ(child, waitpid(child, &waited, 0));
    ASSERT_TRUE(WIFEXITED(waited));
    EXPECT_EQ(0, WEXITSTATUS(waited));
}
