// The version is written once, in mthb.h. Its macros agree with each other,
// with the library actually loaded, with the version CMake gave the project,
// and with the sonames and file names of the five built libraries.
#include <mthb/mthb.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#if MTHB_VERSION_NUMBER != MTHB_VERSION_MAJOR * 10000 + MTHB_VERSION_MINOR * 100 + MTHB_VERSION_PATCH
#error "MTHB_VERSION_NUMBER does not pack the three version macros"
#endif

namespace {

const std::string kVersion = std::to_string(MTHB_VERSION_MAJOR) + "." + std::to_string(MTHB_VERSION_MINOR) + "." +
                             std::to_string(MTHB_VERSION_PATCH);

std::string realPath(const std::string &path)
{
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : "unresolved " + path;
}

std::string baseName(const std::string &path)
{
    return path.substr(path.find_last_of('/') + 1);
}

// The DT_SONAME entry of a shared library, from `objdump -p`.
std::string soname(const std::string &file)
{
    const std::string command = std::string("\"") + MTHB_OBJDUMP + "\" -p \"" + file + "\"";
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot run " << command;
        return "";
    }
    std::string name;
    char line[4096], tag[64], value[4096];
    while (std::fgets(line, sizeof line, pipe) != nullptr)
        if (std::sscanf(line, " %63s %4095s", tag, value) == 2 && std::string(tag) == "SONAME")
            name = value;
    EXPECT_EQ(0, pclose(pipe)) << command;
    return name;
}

TEST(Version, StringAndNumberFollowTheThreeMacros)
{
    EXPECT_EQ(kVersion, MTHB_VERSION_STRING);
    EXPECT_EQ(MTHB_VERSION_MAJOR * 10000 + MTHB_VERSION_MINOR * 100 + MTHB_VERSION_PATCH, MTHB_VERSION_NUMBER);
    EXPECT_LT(MTHB_VERSION_MINOR, 100);
    EXPECT_LT(MTHB_VERSION_PATCH, 100);
}

// mthb_version() comes from the libmthb this build made, and that library was
// built from this header.
TEST(Version, LoadedLibraryReportsTheHeaderVersion)
{
    Dl_info info{};
    ASSERT_NE(0, dladdr(reinterpret_cast<void *>(&mthb_version), &info));
    ASSERT_NE(nullptr, info.dli_fname);
    EXPECT_EQ(realPath(MTHB_FILE_mthb), realPath(info.dli_fname));
    EXPECT_EQ(static_cast<uint32_t>(MTHB_VERSION_NUMBER), mthb_version());
}

TEST(Version, ProjectVersionIsTheHeaders)
{
    EXPECT_EQ(kVersion, MTHB_PROJECT_VERSION);
}

// Before 1.0 the soname carries MAJOR.MINOR, from 1.0 on MAJOR alone; the
// file itself carries the whole version.
TEST(Version, SonamesFollowTheHeader)
{
    const std::string soversion = MTHB_VERSION_MAJOR == 0
                                      ? std::to_string(MTHB_VERSION_MAJOR) + "." + std::to_string(MTHB_VERSION_MINOR)
                                      : std::to_string(MTHB_VERSION_MAJOR);
    const std::vector<std::pair<std::string, std::string>> libraries = {
        {"mthb", MTHB_FILE_mthb}, {"sys", MTHB_FILE_sys},   {"stdv", MTHB_FILE_stdv},
        {"mthc", MTHB_FILE_mthc}, {"mthl", MTHB_FILE_mthl},
    };
    for (const auto &[name, file] : libraries) {
        SCOPED_TRACE(file);
        EXPECT_EQ("lib" + name + ".so." + soversion, soname(file));
        EXPECT_EQ("lib" + name + ".so." + kVersion, baseName(file));
    }
}

} // namespace
