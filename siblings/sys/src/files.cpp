// Files written safely (a temporary renamed over a regular file, special files
// written in place) and read in bounded steps. POSIX, with Linux's unnamed
// temporaries (O_TMPFILE) where the kernel and the file system have them.
#include <mthb/csys.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int32_t systemStatus(int error)
{
    return CSYS_STATUS_SYSTEM(error > 0 && error < 4096 ? error : EIO);
}

// Paths are built in fixed buffers: a path longer than PATH_MAX is ENAMETOOLONG
// as the kernel would say, and no path costs an allocation of its own.
struct Path {
    char text[PATH_MAX];
};

bool assign(Path &path, const char *text, size_t length)
{
    if (length >= sizeof path.text)
        return false;
    std::memcpy(path.text, text, length);
    path.text[length] = '\0';
    return true;
}

// Splits path into its directory ("." when it has none) and its last name.
bool split(const char *path, Path &directory, Path &name)
{
    const size_t length = std::strlen(path);
    const char *slash = std::strrchr(path, '/');
    if (!slash)
        return assign(directory, ".", 1) && assign(name, path, length);
    const size_t at = static_cast<size_t>(slash - path);
    return assign(directory, at == 0 ? "/" : path, at == 0 ? 1 : at) &&
           assign(name, slash + 1, length - at - 1);
}

// Follows a chain of symbolic links from path to the first name that is not a
// link (it may not exist). Returns 0 or an errno.
int followLinks(const char *path, Path &final)
{
    if (!assign(final, path, std::strlen(path)))
        return ENAMETOOLONG;
    for (int hops = 0;; ++hops) {
        struct stat info;
        if (lstat(final.text, &info) != 0)
            return errno == ENOENT ? 0 : errno;
        if (!S_ISLNK(info.st_mode))
            return 0;
        if (hops == 40)
            return ELOOP;
        Path target;
        const ssize_t got = readlink(final.text, target.text, sizeof target.text - 1);
        if (got < 0)
            return errno;
        if (static_cast<size_t>(got) == sizeof target.text - 1)
            return ENAMETOOLONG;
        target.text[got] = '\0';
        if (target.text[0] == '/') {
            final = target;
            continue;
        }
        Path directory, name;
        if (!split(final.text, directory, name))
            return ENAMETOOLONG;
        const int written = std::snprintf(final.text, sizeof final.text, "%s/%s", directory.text, target.text);
        if (written < 0 || static_cast<size_t>(written) >= sizeof final.text)
            return ENAMETOOLONG;
    }
}

bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A name for a temporary beside the target: NAME.tmp-XXXXXX, the X from a
// counter mixed with the process, the time and the address space.
void temporaryName(const char *name, Path &out)
{
    static thread_local uint64_t counter = 0;
    uint64_t z = (static_cast<uint64_t>(getpid()) << 32) ^ static_cast<uint64_t>(std::time(nullptr)) ^
                 reinterpret_cast<uintptr_t>(&counter) ^ (++counter * 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    char suffix[7];
    for (int k = 0; k < 6; ++k, z /= 62)
        suffix[k] = letters[z % 62];
    suffix[6] = '\0';
    // A name too long for a temporary is cut: the name only needs to be unique.
    std::snprintf(out.text, NAME_MAX + 1 < sizeof out.text ? NAME_MAX + 1 : sizeof out.text, "%.*s.tmp-%s",
                  NAME_MAX - 11, name, suffix);
}

int closeKeepingErrno(int fd)
{
    const int saved = errno;
    close(fd);
    errno = saved;
    return -1;
}

} // namespace

struct csys_output {
    int32_t kind;      // CSYS_OUTPUT_REPLACES, _CREATES, _IN_PLACE
    int fd;            // what the bytes are written to
    int directory;     // the target's directory (a temporary only), else -1
    bool unnamed;      // the temporary is an O_TMPFILE
    bool standardOutput;
    int32_t failure;   // the first failure of a write, kept for the commit
    mode_t mode;       // permission bits to give the temporary
    uid_t owner;       // an existing file's owner and group, kept where allowed
    gid_t group;
    bool keepOwner;
    Path name;         // the target's name in its directory
    Path temporary;    // a named temporary's name in the directory
};

namespace {

// A temporary that replaces a file is the caller's alone until it takes the
// file's mode at the commit; a new file's is what the file will be.
mode_t temporaryMode(const csys_output &output)
{
    return output.kind == CSYS_OUTPUT_REPLACES ? 0600 : 0666;
}

// Opens the temporary of output in its directory: unnamed where it can, else
// NAME.tmp-XXXXXX created exclusively. Returns 0 or an errno.
int openTemporary(csys_output &output, int32_t flags)
{
#if defined(O_TMPFILE)
    // An unnamed file can be given a name later only through /proc/self/fd.
    if ((flags & CSYS_OUTPUT_NAMED_TEMPORARY) == 0 && access("/proc/self/fd", X_OK) == 0) {
        output.fd = openat(output.directory, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, temporaryMode(output));
        if (output.fd >= 0) {
            output.unnamed = true;
            return 0;
        }
        // File systems without unnamed files say so in several ways.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT)
            return errno;
    }
#else
    (void)flags;
#endif
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporaryName(output.name.text, output.temporary);
        output.fd = openat(output.directory, output.temporary.text,
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, temporaryMode(output));
        if (output.fd >= 0)
            return 0;
        if (errno != EEXIST)
            return errno;
    }
    return EEXIST;
}

// Gives a finished unnamed temporary a name in the directory: the target's
// when it is new (creating), else a fresh temporary name, renamed over the
// target afterwards. Returns 0 or an errno; *linkedTo is the name given.
int nameUnnamed(csys_output &output, bool asTarget, Path &linkedTo)
{
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", output.fd);
    if (asTarget) {
        linkedTo = output.name;
        if (linkat(AT_FDCWD, self, output.directory, output.name.text, AT_SYMLINK_FOLLOW) == 0)
            return 0;
        if (errno != EEXIST)
            return errno;
        // A file of that name appeared meanwhile: replace it as any other.
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporaryName(output.name.text, linkedTo);
        if (linkat(AT_FDCWD, self, output.directory, linkedTo.text, AT_SYMLINK_FOLLOW) == 0)
            return 0;
        if (errno != EEXIST)
            return errno;
    }
    return EEXIST;
}

// Makes a flushed temporary the target. Returns 0 or an errno.
int install(csys_output &output)
{
    if (output.kind == CSYS_OUTPUT_REPLACES && fchmod(output.fd, output.mode) != 0)
        return errno;
    // Owner and group where the caller may keep them; otherwise the file is
    // the caller's, as any file the caller creates.
    if (output.keepOwner && fchown(output.fd, output.owner, output.group) != 0 && errno != EPERM)
        return errno;
    if (fsync(output.fd) != 0)
        return errno;
    Path from;
    if (output.unnamed) {
        const int error = nameUnnamed(output, output.kind == CSYS_OUTPUT_CREATES, from);
        if (error != 0)
            return error;
        if (std::strcmp(from.text, output.name.text) == 0)
            return fsync(output.directory) == 0 ? 0 : errno;
    } else {
        from = output.temporary;
    }
    if (renameat(output.directory, from.text, output.directory, output.name.text) != 0) {
        const int error = errno;
        unlinkat(output.directory, from.text, 0);
        return error;
    }
    output.temporary.text[0] = '\0';
    // The rename is durable once the directory is.
    return fsync(output.directory) == 0 ? 0 : errno;
}

// Releases output's descriptors and storage; a named temporary still there
// is removed. The handle is the caller's like a FILE: plain storage, outside
// the memory service, so that ending an output never fails.
void release(csys_output *output)
{
    if (output->fd >= 0 && !output->standardOutput)
        close(output->fd);
    if (output->directory >= 0) {
        if (!output->unnamed && output->temporary.text[0] != '\0')
            unlinkat(output->directory, output->temporary.text, 0);
        close(output->directory);
    }
    output->~csys_output();
    std::free(output);
}

// Fills output for the target final (path with its links followed; target
// its status when it exists). Returns 0 or a status.
int32_t prepare(csys_output &output, const Path &final, int32_t flags, const struct stat &target, bool exists)
{
    if (exists && S_ISDIR(target.st_mode))
        return systemStatus(EISDIR);
    if (exists && !S_ISREG(target.st_mode)) {
        // Devices, FIFOs and the like are written where they are.
        output.kind = CSYS_OUTPUT_IN_PLACE;
        return 0;
    }
    Path directory;
    if (!split(final.text, directory, output.name))
        return systemStatus(ENAMETOOLONG);
    if (output.name.text[0] == '\0')
        return systemStatus(EISDIR);
    if (exists) {
        // Replace only what the caller could write in place.
        if (faccessat(AT_FDCWD, final.text, W_OK, AT_EACCESS) != 0)
            return systemStatus(errno);
        output.kind = CSYS_OUTPUT_REPLACES;
        output.mode = target.st_mode & 0777;
        output.owner = target.st_uid;
        output.group = target.st_gid;
        output.keepOwner = target.st_uid != geteuid() || target.st_gid != getegid();
    } else {
        // A new file is made with 0666, less the umask, by the kernel.
        output.kind = CSYS_OUTPUT_CREATES;
    }
    output.directory = open(directory.text, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (output.directory < 0)
        return systemStatus(errno);
    const int error = openTemporary(output, flags);
    return error == 0 ? 0 : systemStatus(error);
}

} // namespace

extern "C" {

CSYS_API int32_t csys_output_open(const char *path, int32_t flags, const char *const *inputs,
                                  int32_t inputCount, csys_output **output)
{
    const int32_t injected = csys_faultInjection_check_(0);
    if (injected < 0)
        return injected;
    if (path == nullptr || path[0] == '\0' || output == nullptr || inputCount < 0 ||
        (inputs == nullptr && inputCount > 0))
        return CSYS_STATUS_BAD_ARGUMENT;

    const bool standardOutput = std::strcmp(path, "-") == 0;
    Path final;
    struct stat target;
    bool exists = false;
    if (standardOutput) {
        if (fstat(STDOUT_FILENO, &target) != 0)
            return systemStatus(errno);
        exists = true;
    } else {
        const int error = followLinks(path, final);
        if (error != 0)
            return systemStatus(error);
        exists = stat(final.text, &target) == 0;
        if (!exists && errno != ENOENT)
            return systemStatus(errno);
    }
    // Writing a regular file that is an input would destroy the input:
    // refused before any change. (A terminal or a pipe may be both.)
    for (int32_t k = 0; exists && S_ISREG(target.st_mode) && k < inputCount; ++k) {
        struct stat input;
        if (inputs[k] == nullptr)
            return CSYS_STATUS_BAD_ARGUMENT;
        const bool found = std::strcmp(inputs[k], "-") == 0 ? fstat(STDIN_FILENO, &input) == 0
                                                            : stat(inputs[k], &input) == 0;
        if (found && sameFile(input, target))
            return CSYS_STATUS_SAME_FILE;
    }

    void *block = std::malloc(sizeof(csys_output));
    if (block == nullptr)
        return CSYS_STATUS_OUT_OF_MEMORY;
    csys_output *made = new (block) csys_output();
    made->fd = -1;
    made->directory = -1;
    int32_t status = 0;
    if (standardOutput) {
        made->kind = CSYS_OUTPUT_IN_PLACE;
        made->fd = STDOUT_FILENO;
        made->standardOutput = true;
    } else {
        status = prepare(*made, final, flags, target, exists);
        if (status >= 0 && made->kind == CSYS_OUTPUT_IN_PLACE) {
            made->fd = open(final.text, O_WRONLY | O_CLOEXEC | O_NOCTTY);
            if (made->fd < 0)
                status = systemStatus(errno);
        }
    }
    if (status < 0) {
        release(made);
        return status;
    }
    *output = made;
    return csys_faultInjection_result_(injected, 0);
}

CSYS_API int32_t csys_output_write(csys_output *output, const void *data, intptr_t size)
{
    const int32_t injected = csys_faultInjection_check_(0);
    if (injected < 0)
        return injected;
    if (output == nullptr || size < 0 || (data == nullptr && size > 0))
        return CSYS_STATUS_BAD_ARGUMENT;
    if (output->failure < 0)
        return output->failure;
    const char *at = static_cast<const char *>(data);
    while (size > 0) {
        const ssize_t wrote = write(output->fd, at, static_cast<size_t>(size));
        if (wrote < 0) {
            if (errno == EINTR)
                continue;
            output->failure = systemStatus(errno);
            return output->failure;
        }
        at += wrote;
        size -= wrote;
    }
    return csys_faultInjection_result_(injected, 0);
}

CSYS_API int32_t csys_output_getKind(const csys_output *output, int32_t *kind)
{
    const int32_t injected = csys_faultInjection_check_(0);
    if (injected < 0)
        return injected;
    if (output == nullptr || kind == nullptr)
        return CSYS_STATUS_BAD_ARGUMENT;
    *kind = output->kind;
    return csys_faultInjection_result_(injected, 0);
}

CSYS_API int32_t csys_output_commit(csys_output **output)
{
    if (output == nullptr)
        return CSYS_STATUS_BAD_ARGUMENT;
    csys_output *o = *output;
    if (o == nullptr)
        return 0;
    *output = nullptr;
    int32_t status = csys_faultInjection_check_(0);
    if (status >= 0 && o->failure < 0)
        status = o->failure;
    if (status >= 0 && o->kind == CSYS_OUTPUT_IN_PLACE) {
        // Devices and pipes have nothing to flush; a disk file written in
        // place (the standard output redirected) does.
        if (fsync(o->fd) != 0 && errno != EINVAL && errno != EROFS && errno != ENOTSUP && errno != EBADF)
            status = systemStatus(errno);
        if (status >= 0 && !o->standardOutput) {
            const int fd = o->fd;
            o->fd = -1;
            if (close(fd) != 0 && errno != EINTR)
                status = systemStatus(errno);
        }
    } else if (status >= 0) {
        const int error = install(*o);
        if (error != 0)
            status = systemStatus(error);
    }
    release(o);
    return status;
}

CSYS_API int32_t csys_output_discard(csys_output **output)
{
    const int32_t injected = csys_faultInjection_check_(1);
    if (injected < 0)
        return injected;
    if (output == nullptr)
        return CSYS_STATUS_BAD_ARGUMENT;
    if (*output != nullptr)
        release(*output);
    *output = nullptr;
    return csys_faultInjection_result_(injected, 0);
}

CSYS_API int32_t csys_file_read(const char *path, intptr_t limit, void **data, intptr_t *size)
{
    const int32_t injected = csys_faultInjection_check_(0);
    if (injected < 0)
        return injected;
    if (path == nullptr || path[0] == '\0' || limit < 0 || data == nullptr || size == nullptr)
        return CSYS_STATUS_BAD_ARGUMENT;
    const bool standardInput = std::strcmp(path, "-") == 0;
    const int fd = standardInput ? STDIN_FILENO : open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return systemStatus(errno);
    struct stat info;
    if (fstat(fd, &info) != 0) {
        const int32_t status = systemStatus(errno);
        if (!standardInput)
            closeKeepingErrno(fd);
        return status;
    }
    if (S_ISDIR(info.st_mode)) {
        if (!standardInput)
            close(fd);
        return systemStatus(EISDIR);
    }
    // The bytes gather in plain storage that grows with them (a regular
    // file's size as it stands, one byte more to see it grow; else 64 KiB,
    // doubling), never beyond the limit; the block of the memory service is
    // made once, of the size read.
    const intptr_t most = limit < INTPTR_MAX - 1 ? limit + 1 : INTPTR_MAX - 1;
    intptr_t capacity = S_ISREG(info.st_mode) && info.st_size >= 0 && info.st_size < most
                            ? static_cast<intptr_t>(info.st_size) + 1
                            : (most < 65536 ? most : 65536);
    char *bytes = static_cast<char *>(std::malloc(static_cast<size_t>(capacity)));
    int32_t status = bytes ? 0 : CSYS_STATUS_OUT_OF_MEMORY;
    intptr_t used = 0;
    while (status >= 0) {
        if (used == capacity) {
            if (capacity == most) {
                status = CSYS_STATUS_FILE_TOO_LARGE;
                break;
            }
            const intptr_t grown = capacity > most / 2 ? most : capacity * 2;
            char *larger = static_cast<char *>(std::realloc(bytes, static_cast<size_t>(grown)));
            if (larger == nullptr) {
                status = CSYS_STATUS_OUT_OF_MEMORY;
                break;
            }
            bytes = larger;
            capacity = grown;
        }
        const ssize_t got = read(fd, bytes + used, static_cast<size_t>(capacity - used));
        if (got < 0) {
            if (errno != EINTR)
                status = systemStatus(errno);
            continue;
        }
        if (got == 0)
            break;
        used += got;
        if (used > limit)
            status = CSYS_STATUS_FILE_TOO_LARGE;
    }
    if (!standardInput)
        close(fd);
    void *block = nullptr;
    if (status >= 0)
        status = csys_memory_alloc_internal(used + 1, &block);
    if (status >= 0) {
        if (used > 0)
            std::memcpy(block, bytes, static_cast<size_t>(used));
        static_cast<char *>(block)[used] = '\0';
    }
    std::free(bytes);
    if (status < 0)
        return status;
    *data = block;
    *size = used;
    return csys_faultInjection_result_(injected, 0);
}

} // extern "C"
