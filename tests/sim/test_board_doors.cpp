// The bus descriptor at every I/O door, against the kernel's i2c-dev. Each expected line is what
// door_probe (tests/doors) printed on Debian 12's 6.1 armmp kernel in scripts/test-realkernel's guest,
// where a DS1338 stands at 0x68 (the probe reads back only registers that it and the DS3231 both keep
// as plain memory). A line reads: result, errno, bytes delivered, then "chip=" the byte at the chip's
// pointer and registers 0x08 and 0x09 after the door (11 22 33 from 0x08 on before it, the pointer at
// 0x08), and whether the door's client still binds.
#include "board_test_support.h"

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <string>
#include <unistd.h>

namespace {

using boardtest::probe_path;

// read() and write(): one message each, at most 8192 bytes; a range past the user address space is EFAULT
// before any message (the chip's pointer stays).
const char *const plain_doors[] = {
    "read 1: ret=1 errno=0 data=11 chip=22,11,22 client=ok",
    // QEMU's bit-banged bus fetches a byte at the start of any read; a chip sends none for 0 bytes.
    "read 0: ret=0 errno=0 chip=11,11,22 client=ok",
    "read SIZE_MAX: ret=-1 errno=EFAULT chip=11,11,22 client=ok",
    "read into the kernel: ret=-1 errno=EFAULT chip=11,11,22 client=ok",
    "read 8193: ret=8192 errno=0 client=ok",
    "read O_WRONLY: ret=-1 errno=EBADF chip=11,11,22 client=ok",
    "read O_PATH: ret=-1 errno=EBADF chip=11,11,22",
    "write 2: ret=2 errno=0 chip=22,a1,22 client=ok",
    "write 0: ret=0 errno=0 chip=11,11,22 client=ok",
    "write SIZE_MAX: ret=-1 errno=EFAULT chip=11,11,22 client=ok",
    "write from the kernel: ret=-1 errno=EFAULT chip=11,11,22 client=ok",
    "write 8193: ret=8192 errno=0 client=ok",
    "write O_RDONLY: ret=-1 errno=EBADF chip=11,11,22 client=ok",
};

// pread() and pwrite(): one message, the offset ignored but for its checks.
const char *const positioned_doors[] = {
    "pread 1 at 1000: ret=1 errno=0 data=11 chip=22,11,22 client=ok",
    "pread64 1 at 1000: ret=1 errno=0 data=11 chip=22,11,22 client=ok",
    "pread at -1: ret=-1 errno=EINVAL chip=11,11,22 client=ok",
    "pread64 at INT64_MAX: ret=-1 errno=EINVAL chip=11,11,22 client=ok",
    "pread O_WRONLY: ret=-1 errno=EBADF chip=11,11,22 client=ok",
    "pread O_PATH: ret=-1 errno=EBADF chip=11,11,22",
    "pwrite 2 at 0: ret=2 errno=0 chip=22,a2,22 client=ok",
    "pwrite64 2 at 1000: ret=2 errno=0 chip=22,a2,22 client=ok",
    "pwrite at -1: ret=-1 errno=EINVAL chip=11,11,22 client=ok",
    "pwrite O_RDONLY: ret=-1 errno=EBADF chip=11,11,22 client=ok",
};

// The vector forms: one message per segment, every segment's range checked first.
const char *const vector_doors[] = {
    "readv 1+1: ret=2 errno=0 data=11,22 chip=33,11,22 client=ok",
    "readv no segment: ret=0 errno=0 chip=11,11,22 client=ok",
    "readv no segment O_WRONLY: ret=-1 errno=EBADF chip=11,11,22 client=ok",
    "readv 1+0+1: ret=2 errno=0 data=11,22 chip=33,11,22 client=ok",
    "readv 1025 segments: ret=-1 errno=EINVAL chip=11,11,22 client=ok",
    "writev 2+2: ret=4 errno=0 chip=33,a3,b3 client=ok",
    "writev 2+unmapped: ret=2 errno=0 chip=22,a5,22 client=ok",
    "writev array in the kernel: ret=-1 errno=EFAULT chip=11,11,22 client=ok",
    "writev O_RDONLY: ret=-1 errno=EBADF chip=11,11,22 client=ok",
    "preadv 1+1 at 1000: ret=2 errno=0 data=11,22 chip=33,11,22 client=ok",
    "preadv64 1+1: ret=2 errno=0 data=11,22 chip=33,11,22 client=ok",
    "preadv at -1: ret=-1 errno=EINVAL chip=11,11,22 client=ok",
    "pwritev 2+2 at 1000: ret=4 errno=0 chip=33,a3,b3 client=ok",
    "pwritev64 2: ret=2 errno=0 chip=22,a3,22 client=ok",
    "preadv2 1+1 at 1000: ret=2 errno=0 data=11,22 chip=33,11,22 client=ok",
    "preadv2 at -1: ret=1 errno=0 data=11 chip=22,11,22 client=ok",
    "preadv2 RWF_NOWAIT: ret=-1 errno=EOPNOTSUPP chip=11,11,22 client=ok",
    "preadv64v2 1: ret=1 errno=0 data=11 chip=22,11,22 client=ok",
    "pwritev2 at -1: ret=2 errno=0 chip=22,a3,22 client=ok",
    "pwritev2 RWF_APPEND: ret=-1 errno=EOPNOTSUPP chip=11,11,22 client=ok",
    "pwritev64v2 2: ret=2 errno=0 chip=22,a3,22 client=ok",
};

// The calls i2c-dev has no handler for: the VFS's answers for such a character device.
const char *const handlerless_doors[] = {
    "mmap shared read: ret=-1 errno=ENODEV chip=11,11,22 client=ok",
    "mmap shared write: ret=-1 errno=ENODEV chip=11,11,22 client=ok",
    "mmap private: ret=-1 errno=ENODEV chip=11,11,22 client=ok",
    "mmap64 shared write: ret=-1 errno=ENODEV chip=11,11,22 client=ok",
    "mmap offset 1: ret=-1 errno=EINVAL chip=11,11,22 client=ok",
    "mmap length 0: ret=-1 errno=EINVAL chip=11,11,22 client=ok",
    "mmap shared write O_RDONLY: ret=-1 errno=EACCES chip=11,11,22 client=ok",
    "mmap shared read O_WRONLY: ret=-1 errno=EACCES chip=11,11,22 client=ok",
    "mmap O_PATH: ret=-1 errno=EBADF chip=11,11,22",
    "fsync: ret=-1 errno=EINVAL chip=11,11,22 client=ok",
    "fdatasync: ret=-1 errno=EINVAL chip=11,11,22 client=ok",
    "fsync O_PATH: ret=-1 errno=EBADF chip=11,11,22",
    "ftruncate 0: ret=-1 errno=EINVAL chip=11,11,22 client=ok",
    "ftruncate64 4096: ret=-1 errno=EINVAL chip=11,11,22 client=ok",
    "ftruncate -1: ret=-1 errno=EINVAL chip=11,11,22 client=ok",
    "fallocate: ret=-1 errno=ENODEV chip=11,11,22 client=ok",
    "fallocate64 KEEP_SIZE: ret=-1 errno=ENODEV chip=11,11,22 client=ok",
    "fallocate length 0: ret=-1 errno=EINVAL chip=11,11,22 client=ok",
    "fallocate unknown mode: ret=-1 errno=EOPNOTSUPP chip=11,11,22 client=ok",
    "fallocate O_RDONLY: ret=-1 errno=EBADF chip=11,11,22 client=ok",
    "posix_fallocate: ret=-1 errno=ENODEV chip=11,11,22 client=ok",
    "posix_fallocate64: ret=-1 errno=ENODEV chip=11,11,22 client=ok",
    "lseek SEEK_SET: ret=-1 errno=ESPIPE chip=11,11,22 client=ok",
    "lseek SEEK_CUR: ret=-1 errno=ESPIPE chip=11,11,22 client=ok",
    "lseek64 SEEK_END: ret=-1 errno=ESPIPE chip=11,11,22 client=ok",
    "lseek O_PATH: ret=-1 errno=EBADF chip=11,11,22",
};

// Calls that move data between two files: nothing reaches the chip.
const char *const between_files_doors[] = {
    "sendfile into: ret=-1 errno=EINVAL chip=11,11,22 client=ok",
    "sendfile into, empty file: ret=0 errno=0 chip=11,11,22 client=ok",
    "sendfile64 from: ret=-1 errno=EINVAL chip=11,11,22 client=ok",
    "sendfile into O_RDONLY: ret=-1 errno=EBADF chip=11,11,22 client=ok",
    "splice into: ret=-1 errno=EINVAL chip=11,11,22 client=ok",
    "splice from: ret=-1 errno=EINVAL chip=11,11,22 client=ok",
    "splice into, offset on the pipe: ret=-1 errno=ESPIPE chip=11,11,22 client=ok",
    "tee from: ret=-1 errno=EINVAL chip=11,11,22 client=ok",
    "vmsplice into: ret=-1 errno=EBADF chip=11,11,22 client=ok",
    "copy_file_range into: ret=-1 errno=EINVAL chip=11,11,22 client=ok",
    "copy_file_range from: ret=-1 errno=EINVAL chip=11,11,22 client=ok",
};

// Status flags and seals: O_APPEND changes nothing of the client, the memory file's seals are not the device's.
const char *const flag_doors[] = {
    "F_GETFL O_RDWR: ret=0 errno=0 flags=02 chip=11,11,22 client=ok",
    "F_GETFL O_RDONLY: ret=0 errno=0 flags=0 chip=11,11,22 client=ok",
    "F_GETFL O_WRONLY: ret=0 errno=0 flags=01 chip=11,11,22 client=ok",
    "F_GETFL O_PATH: ret=0 errno=0 flags=010000000 chip=11,11,22",
    "F_SETFL O_APPEND: ret=0 errno=0 flags=02002 bind=ok write=2 chip=22,a7,22 client=ok",
    "F_SETFL O_DIRECT: ret=-1 errno=EINVAL chip=11,11,22 client=ok",
    "F_SETFL O_NONBLOCK: ret=0 errno=0 chip=11,11,22 client=ok",
    "F_GET_SEALS: ret=-1 errno=EINVAL chip=11,11,22 client=ok",
    "F_ADD_SEALS: ret=-1 errno=EINVAL chip=11,11,22 client=ok",
    "ioctl I2C_SLAVE O_PATH: ret=-1 errno=EBADF chip=11,11,22",
    "ioctl FIONREAD: ret=-1 errno=ENOTTY chip=11,11,22 client=ok",
    // stdio writes inside the C library, where the open underneath refuses them; the client lives on.
    "stdio fwrite: ret=0 errno=EBADF chip=11,11,22 client=ok",
    "stdio fseek then fwrite: ret=0 errno=EBADF fseek=0 chip=11,11,22 client=ok",
};

std::string name_of(const std::string &line)
{
    return line.substr(0, line.find(": "));
}

// One run of the probe on a fresh board serves every case.
class BoardDoors : public ::testing::TestWithParam<const char *> {
protected:
    static void SetUpTestSuite()
    {
        dir = new testsupport::TempDir;
        result = new testsupport::RunResult(testsupport::run(testsupport::boardsim(
            {"--state", dir->file("state"), "--reset"}, {probe_path("door_probe"), dir->path()})));
        lines = new std::map<std::string, std::string>;
        for (const std::string &line : testsupport::split_lines(result->out)) {
            (*lines)[name_of(line)] = line;
        }
    }
    static void TearDownTestSuite()
    {
        delete lines;
        delete result;
        delete dir;
    }
    static testsupport::TempDir *dir;
    static testsupport::RunResult *result;
    static std::map<std::string, std::string> *lines;
};

testsupport::TempDir *BoardDoors::dir;
testsupport::RunResult *BoardDoors::result;
std::map<std::string, std::string> *BoardDoors::lines;

TEST_P(BoardDoors, AnswersAsTheKernelsI2cDev)
{
    ASSERT_EQ(result->status, 0) << result->err;
    const std::string expected = GetParam();
    const auto found = lines->find(name_of(expected));
    ASSERT_NE(found, lines->end()) << "no line for this door in:\n" << result->out;
    EXPECT_EQ(found->second, expected);
}

// The node is root's: only root may change its mode or owner, as the kernel decides for /dev/i2c-1.
TEST_F(BoardDoors, ModeAndOwnerOfTheNodeAreRootsToChange)
{
    ASSERT_EQ(result->status, 0) << result->err;
    const bool root = geteuid() == 0;
    const std::string answer = root ? "ret=0 errno=0" : "ret=-1 errno=EPERM";
    EXPECT_EQ((*lines)["fchmod 0660"], "fchmod 0660: " + answer + " chip=11,11,22 client=ok");
    EXPECT_EQ((*lines)["fchown root"], "fchown root: " + answer + " chip=11,11,22 client=ok");
}

std::string door_name(const ::testing::TestParamInfo<const char *> &info)
{
    std::string name;
    for (const char c : name_of(info.param)) {
        name += std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_';
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(PlainIo, BoardDoors, ::testing::ValuesIn(plain_doors), door_name);
INSTANTIATE_TEST_SUITE_P(PositionedIo, BoardDoors, ::testing::ValuesIn(positioned_doors), door_name);
INSTANTIATE_TEST_SUITE_P(VectorIo, BoardDoors, ::testing::ValuesIn(vector_doors), door_name);
INSTANTIATE_TEST_SUITE_P(CallsWithoutHandler, BoardDoors, ::testing::ValuesIn(handlerless_doors), door_name);
INSTANTIATE_TEST_SUITE_P(BetweenFiles, BoardDoors, ::testing::ValuesIn(between_files_doors), door_name);
INSTANTIATE_TEST_SUITE_P(Flags, BoardDoors, ::testing::ValuesIn(flag_doors), door_name);

}  // namespace
