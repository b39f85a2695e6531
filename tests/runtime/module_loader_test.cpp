// Loading the driver module at run time, and the default path of the module
// built alongside a program.

#include "module_loader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace elo::runtime {
namespace {

// Each test gets a directory tree of its own, removed with all its contents on destruction, so
// module files left by one test can't change which path another one finds.
class TempTree {
public:
    TempTree() {
        // mkdtemp writes the real name over the six X's in the string's own buffer, so the pattern
        // has to be a modifiable string.
        std::string pattern = (std::filesystem::temp_directory_path() / "elo-module-XXXXXX").string();
        root_ = ::mkdtemp(pattern.data()) != nullptr ? pattern : "";
    }
    ~TempTree() {
        // The error_code overload reports a failed removal instead of throwing, since an exception
        // leaving a destructor would end the test program.
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    // Makes the parent directories first because ofstream creates none. The unnamed stream closes
    // at the end of its statement, so the content is in the file before the path is returned.
    std::string touch(const std::string &relative, const std::string &content = "") const {
        const std::filesystem::path path = root_ / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << content;
        return path.string();
    }
    // Normalising works on the text alone, so this also names files that don't exist; a/../b
    // becomes b.
    std::string path(const std::string &relative) const {
        return (root_ / relative).lexically_normal().string();
    }

private:
    std::filesystem::path root_;
};

TEST(ModuleLoaderTest, LoadsTheModuleAndFindsEloConfig) {
    std::string error;
    const auto module = DriverModule::load(ELO_MODULE_PATH, &error);
    ASSERT_TRUE(module) << error;
    EXPECT_NE(module->config(), nullptr);
    EXPECT_EQ(module->path(), ELO_MODULE_PATH);
}

TEST(ModuleLoaderTest, ErrorsNameThePathAndTheLoadersReason) {
    const TempTree tree;
    const std::string notElf = tree.touch("text.so", "this is not a shared object\n");
    const struct {
        std::string path;
        std::string expectedStart;
        std::string reasonPart;
    } cases[] = {
        {"/nonexistent/elo_touch.so", "cannot load module /nonexistent/elo_touch.so: ", "No such file"},
        {notElf, "cannot load module " + notElf + ": ", notElf},
        {ELO_NO_ENTRY_MODULE_PATH, std::string("module ") + ELO_NO_ENTRY_MODULE_PATH + " has no eloConfig: ",
         "undefined symbol: eloConfig"},
    };
    for (const auto &row : cases) {
        std::string error;
        EXPECT_FALSE(DriverModule::load(row.path, &error)) << row.path;
        // rfind with position 0 can match only at the start, which makes this a starts-with test.
        EXPECT_EQ(error.rfind(row.expectedStart, 0), 0u) << error;
        EXPECT_NE(error.find(row.reasonPart), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << "one line: " << error;
    }
}

// A bare name is the file of that name here, never a library that the
// loader would find on its search path.
TEST(ModuleLoaderTest, PathWithoutASlashIsAFileNotASearch) {
    for (const std::string name : {"libm.so.6", "libc.so.6"}) {
        // A file of that name here would be a legitimate thing to load, and the refusal below
        // would prove nothing.
        ASSERT_FALSE(std::filesystem::exists(name))
            << "the test needs no " << name << " in the working directory";
        std::string error;
        EXPECT_FALSE(DriverModule::load(name, &error)) << name;
        EXPECT_EQ(error.rfind("cannot load module " + name + ": ", 0), 0u) << error;
        EXPECT_NE(error.find("No such file"), std::string::npos) << error;
    }
    std::string error;
    EXPECT_FALSE(DriverModule::load("", &error));
    EXPECT_EQ(error, "cannot load module: no path given");
}

TEST(ModuleLoaderTest, DefaultPathPrefersTheBuildTreeThenTheInstalledLayout) {
    const TempTree tree;
    const std::string executable = tree.path("bin/elo-touch");
    const std::string installedRelative =
        (std::filesystem::path("bin") / kInstalledModuleDir / "elo_touch.so").lexically_normal().string();
    // Neither exists: the installed path, for the loader's error to name.
    EXPECT_EQ(defaultModulePath(executable), tree.path(installedRelative));
    // The cases build on each other: first no module, then the installed one, then both. Creating
    // the build-tree file earlier would hide the installed case, because it wins when both exist.
    const std::string installed = tree.touch(installedRelative);
    EXPECT_EQ(defaultModulePath(executable), installed);
    const std::string built = tree.touch("driver/elo_touch.so");
    EXPECT_EQ(defaultModulePath(executable), built);
}

TEST(ModuleLoaderTest, SelfExecutableIsThisTestProgram) {
    // Only the file name is compared, as the directory depends on where the build put the program.
    EXPECT_EQ(std::filesystem::path(selfExecutablePath()).filename(), "runtime_unit_tests");
}

}  // namespace
}  // namespace elo::runtime
