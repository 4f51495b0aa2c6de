// The entry point of every test program: its tests run in a scratch
// directory of their own (a fresh one under $TMPDIR, or /tmp), removed when
// they end, so that the files they write relative to the working directory
// (logs, position logs, user frames, a broker's files) never land in the
// directory the program was started from: a program run by hand leaves the
// source and build trees as clean as a ctest run does.
//
// A test that runs its own program again (a thread-safe death test's child,
// a child that plays main or a connected controller) shares its working
// directory with that child: the child works in its parent's scratch
// directory (passed in the environment) and leaves its removal to the
// parent.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

namespace {

constexpr char const* SCRATCH_VARIABLE = "CORVANE_TEST_SCRATCH_DIR";

} // namespace

int main(int argc, char** argv)
{
    std::string scratch;
    char const* const parent = std::getenv(SCRATCH_VARIABLE);
    bool const child = parent != nullptr && std::filesystem::is_directory(parent);
    if (child) {
        scratch = parent;
    } else {
        char const* const tmp = std::getenv("TMPDIR");
        scratch = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/corvane-test.XXXXXX";
        if (::mkdtemp(scratch.data()) == nullptr) {
            std::perror(("Could not create the scratch directory " + scratch).c_str());
            return 1;
        }
        ::setenv(SCRATCH_VARIABLE, scratch.c_str(), 1);
    }
    if (::chdir(scratch.c_str()) != 0) {
        std::perror(("Could not enter the scratch directory " + scratch).c_str());
        return 1;
    }
    testing::InitGoogleTest(&argc, argv);
    int const result = RUN_ALL_TESTS();
    if (!child) {
        // A controller a test started may still be writing its last lines:
        // what cannot be removed stays behind in the temporary directory.
        std::error_code ignored;
        std::filesystem::current_path("/", ignored);
        std::filesystem::remove_all(scratch, ignored);
    }
    return result;
}
