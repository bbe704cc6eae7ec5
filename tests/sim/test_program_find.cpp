// The program search that the launcher and the preload share: the file that execvp would run, found
// in a search path as execvp walks it (empty entries as the working directory, files that cannot be
// run passed over, EACCES only when such a file was all it found), or named with a slash and taken
// as it is.
#include "program/program_check.h"
#include "process.h"

#include <cerrno>
#include <climits>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <ostream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct FindCase {
    const char *name;
    const char *file;
    std::optional<std::string> search;  // "@" stands for the test's directory; none: the system's default
    const char *cwd;                    // the working directory, relative to the test's directory
    bool exact_room;                    // room for path and its terminator only, else PATH_MAX
    int result;
    std::string path;                   // "@" as in search; compared only when result is 0
};

void PrintTo(const FindCase &c, std::ostream *os) { *os << c.name; }

std::string in_dir(std::string text, const std::string &dir)
{
    for (auto at = text.find('@'); at != std::string::npos; at = text.find('@', at + dir.size())) {
        text.replace(at, 1, dir);
    }
    return text;
}

class ProgramFind : public ::testing::TestWithParam<FindCase> {
protected:
    testsupport::TempDir dir;
    fs::path old_cwd = fs::current_path();

    // bin1 and bin2 hold an executable "tool", plain a "tool" that nobody may run, directory a
    // directory of that name, and a-longer-directory-name an executable one behind a longer path,
    // which cut to the room of bin2's path names an executable file too: a cut candidate must be
    // skipped, never looked at.
    void SetUp() override
    {
        for (const char *sub : {"bin1", "bin2", "a-longer-directory-name"}) {
            make_file(std::string(sub) + "/tool", fs::perms::owner_all);
        }
        const std::string cut = std::string("a-longer-directory-name/tool").substr(0, std::string("bin2/tool").size());
        make_file(cut, fs::perms::owner_all);
        make_file("plain/tool", fs::perms::owner_read | fs::perms::owner_write);
        fs::create_directories(dir.file("directory/tool"));
    }
    void TearDown() override { fs::current_path(old_cwd); }

    void make_file(const std::string &name, fs::perms perms) const
    {
        fs::create_directories(fs::path(dir.file(name)).parent_path());
        testsupport::write_file(dir.file(name), "#!/bin/sh\n");
        fs::permissions(dir.file(name), perms);
    }
};

TEST_P(ProgramFind, FindsWhatExecvpWouldRun)
{
    const FindCase &c = GetParam();
    fs::current_path(dir.file(c.cwd));
    const std::string search = c.search ? in_dir(*c.search, dir.path()) : "";
    const std::string file = in_dir(c.file, dir.path());
    const std::size_t size = c.exact_room ? in_dir(c.path, dir.path()).size() + 1 : PATH_MAX;
    std::vector<char> path(size, '\0');
    const int result = program_find(file.c_str(), c.search ? search.c_str() : nullptr, path.data(), path.size());
    EXPECT_EQ(result, c.result) << path.data();
    if (c.result == 0) {
        EXPECT_EQ(std::string(path.data()), in_dir(c.path, dir.path()));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProgramFind,
    ::testing::ValuesIn(std::vector<FindCase>{
        {"FirstDirectoryThatHoldsItWins", "tool", "@/bin1:@/bin2", ".", false, 0, "@/bin1/tool"},
        {"MissingDirectoryIsSkipped", "tool", "@/none:@/bin2", ".", false, 0, "@/bin2/tool"},
        {"FileThatCannotRunIsPassedOver", "tool", "@/plain:@/bin2", ".", false, 0, "@/bin2/tool"},
        {"DirectoryIsPassedOver", "tool", "@/directory:@/bin2", ".", false, 0, "@/bin2/tool"},
        {"OnlyAFileThatCannotRunIsEacces", "tool", "@/none:@/plain", ".", false, -EACCES, ""},
        {"OnlyADirectoryIsEacces", "tool", "@/directory", ".", false, -EACCES, ""},
        {"NothingFoundIsEnoent", "tool", "@/none:@/bin1/tool", ".", false, -ENOENT, ""},
        {"LeadingEmptyEntryIsTheWorkingDirectory", "tool", ":@/bin2", "bin1", false, 0, "tool"},
        {"InnerEmptyEntryIsTheWorkingDirectory", "tool", "@/none::@/bin2", "bin1", false, 0, "tool"},
        {"TrailingEmptyEntryIsTheWorkingDirectory", "tool", "@/none:", "bin1", false, 0, "tool"},
        {"EmptySearchIsTheWorkingDirectory", "tool", "", "bin1", false, 0, "tool"},
        {"CandidateLongerThanTheRoomIsSkipped", "tool", "@/a-longer-directory-name:@/bin2", ".", true, 0, "@/bin2/tool"},
        {"NameWithASlashIsNotSearched", "./tool", "@/bin2", "bin1", false, 0, "./tool"},
        {"NameWithASlashThatCannotRunIsEacces", "@/plain/tool", "@/bin1", ".", false, -EACCES, ""},
        {"NameWithASlashThatIsMissingIsEnoent", "@/none/tool", "@/bin1", ".", false, -ENOENT, ""},
        {"NameWithASlashLongerThanTheRoomIsTooLong", "@/bin1/tool", "@/bin1", ".", true, -ENAMETOOLONG, "@/bin1/too"},  // one short
        {"EmptyNameIsEnoent", "", "@/bin1", "bin1", false, -ENOENT, ""},
        // glibc's default search path is /bin:/usr/bin.
        {"NoSearchPathIsTheSystemsDefault", "sh", std::nullopt, ".", false, 0, "/bin/sh"},
    }),
    [](const ::testing::TestParamInfo<FindCase> &param) { return std::string(param.param.name); });

}  // namespace
