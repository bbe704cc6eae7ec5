// The facade's I2C register transfers and the messages they put on the bus. The bus is one end of a
// sequenced-packet socket pair in place of /dev/i2c-1: like i2c-dev, each write is one message and each
// read takes one message, so the other end sees every message the facade sends, byte for byte, and
// queues the bytes that each read delivers. The back end opens it as it opens the bus: this test's
// open() hands out a copy of that end, at the lowest free number, for a stand-in path.
#include "DEV_Config.h"
#include "dev_hardware_i2c.h"

#include "open_interposer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char *stand_in_path = "/dev/i2c-stand-in";
int stand_in_bus = -1;  // what open() of the stand-in path copies; -1 while there is none

int open_or_stand_in(const char * /*symbol*/, const char *path, int flags, mode_t mode)
{
    if (stand_in_bus >= 0 && std::strcmp(path, stand_in_path) == 0) {
        return fcntl(stand_in_bus, F_DUPFD, 0);
    }
    return openat(AT_FDCWD, path, flags, mode);
}

}  // namespace

OPEN_INTERPOSERS(open_or_stand_in)

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t LONGEST_MESSAGE = 64;

class I2cFacade : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, ends), 0);
        stand_in_bus = ends[0];
        DEV_HARDWARE_I2C_begin(stand_in_path);
        ASSERT_TRUE(DEV_HARDWARE_I2C_isOpen());
    }

    void TearDown() override
    {
        DEV_HARDWARE_I2C_end();
        stand_in_bus = -1;
        close(ends[0]);
        close(ends[1]);
    }

    // What the next read on the bus delivers; an empty reply is a read that delivers nothing.
    void reply(const Bytes &bytes) { ASSERT_EQ(send(ends[1], bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size())); }

    // The messages that reached the chip's end, in order.
    std::vector<Bytes> sent()
    {
        std::vector<Bytes> messages;
        std::uint8_t buffer[LONGEST_MESSAGE];
        for (;;) {
            const ssize_t n = recv(ends[1], buffer, sizeof buffer, MSG_DONTWAIT);
            if (n < 0) break;
            messages.emplace_back(buffer, buffer + n);
        }
        return messages;
    }

    int ends[2] = {-1, -1};
};

std::string hex(std::int32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%04x", static_cast<unsigned>(value));
    return text;
}

struct FacadeCase {
    const char *what;
    std::vector<Bytes> replies;           // what each read delivers
    std::function<std::string()> call;    // the facade call; its result as text
    std::vector<Bytes> messages;          // the messages it sends
    std::string result;
};

TEST_F(I2cFacade, EachTransferSendsItsMessagesAndAssemblesWhatArrives)
{
    std::uint8_t bytes[3] = {0x01, 0x00, 0xE0};
    std::uint8_t received[2] = {0xAA, 0xBB};
    const FacadeCase cases[] = {
        {"a register write is one message: address, then value", {},
         [] { I2C_Write_Byte(0x0E, 0x3C); return std::string(); }, {{0x0E, 0x3C}}, ""},
        {"a register read is the address alone, then one byte read", {{0x99}},
         [] { return hex(I2C_Read_Byte(0x06)); }, {{0x06}}, "0x0099"},
        {"a register read that delivers nothing gives 0", {{}},
         [] { return hex(I2C_Read_Byte(0x06)); }, {{0x06}}, "0x0000"},
        {"the word read takes the first byte on the bus as the low byte", {{0x12, 0x34}},
         [] { return hex(I2C_Read_Word(0x00)); }, {{0x00}}, "0x3412"},
        {"a word read that delivers one byte keeps zero in the high byte", {{0x12}},
         [] { return hex(I2C_Read_Word(0x00)); }, {{0x00}}, "0x0012"},
        {"a block write is one message of all its bytes", {},
         [&bytes] { I2C_Write_nByte(bytes, sizeof bytes); return std::string(); }, {{0x01, 0x00, 0xE0}}, ""},
        {"a block read sends no address and keeps what did not arrive", {{0x7F}},
         [&received] {
             I2C_Read_nByte(received, sizeof received);
             return hex((received[0] << 8) | received[1]);
         },
         {}, "0x7fbb"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto &r : c.replies) reply(r);
        EXPECT_EQ(c.call(), c.result);
        EXPECT_EQ(sent(), c.messages);
    }
}

// Every transfer the facade has, with what each gives when nothing arrives.
struct Transfer {
    const char *name;
    std::function<std::string()> call;
    std::string result;
};

const std::vector<Transfer> &every_transfer()
{
    static std::uint8_t bytes[3] = {0x01, 0x00, 0xE0};
    static std::uint8_t received[2] = {0xAA, 0xBB};
    static const std::vector<Transfer> transfers = {
        {"I2C_Write_Byte", [] { I2C_Write_Byte(0x0E, 0x3C); return std::string(); }, ""},
        {"I2C_Write_nByte", [] { I2C_Write_nByte(bytes, sizeof bytes); return std::string(); }, ""},
        {"I2C_Read_Byte", [] { return hex(I2C_Read_Byte(0x06)); }, "0x0000"},
        {"I2C_Read_Word", [] { return hex(I2C_Read_Word(0x00)); }, "0x0000"},
        {"I2C_Read_nByte", [] {
             I2C_Read_nByte(received, sizeof received);
             return hex((received[0] << 8) | received[1]);
         }, "0xaabb"},
    };
    return transfers;
}

// After the end the record keeps the closed bus's number, and the next file the program opens takes it:
// here a socket pair of the program's own, with a reply waiting in it. No transfer may reach it; each
// gives what a chip that does not answer gives.
TEST_F(I2cFacade, TransfersAfterTheEndReachNoDescriptor)
{
    const int bus_number = hardware_i2c.fd;
    DEV_HARDWARE_I2C_end();
    int users[2] = {-1, -1};
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, users), 0);
    ASSERT_EQ(users[0], bus_number) << "the user's socket did not take the freed number";
    fcntl(users[0], F_SETFL, O_NONBLOCK);  // a read that reached it would wait for a second message
    EXPECT_EQ(hardware_i2c.fd, bus_number);
    const std::uint8_t waiting = 0x99;
    ASSERT_EQ(send(users[1], &waiting, 1, 0), 1);
    for (const Transfer &t : every_transfer()) {
        SCOPED_TRACE(t.name);
        EXPECT_EQ(t.call(), t.result);
    }
    std::uint8_t buffer[LONGEST_MESSAGE];
    EXPECT_EQ(recv(users[1], buffer, sizeof buffer, MSG_DONTWAIT), -1) << "a message reached the user's file";
    EXPECT_EQ(recv(users[0], buffer, sizeof buffer, MSG_DONTWAIT), 1) << "the user's reply was taken";
    EXPECT_TRUE(sent().empty());
    close(users[0]);
    close(users[1]);
}

// A program started without standard input, output or error gets that number from the next open(); the
// bus is moved above them all the same, and the number is free again.
TEST_F(I2cFacade, TheBusIsNeverAStandardDescriptor)
{
    DEV_HARDWARE_I2C_end();
    for (int standard = 0; standard <= 2; ++standard) {
        SCOPED_TRACE("descriptor " + std::to_string(standard) + " closed");
        const int saved = dup(standard);
        ASSERT_GE(saved, 0);
        close(standard);
        DEV_HARDWARE_I2C_begin(stand_in_path);
        const int bus = hardware_i2c.fd;
        const bool standard_free = fcntl(standard, F_GETFD) == -1 && errno == EBADF;
        I2C_Write_Byte(0x0E, 0x3C);
        DEV_HARDWARE_I2C_end();
        dup2(saved, standard);
        close(saved);
        EXPECT_GE(bus, 3);
        EXPECT_TRUE(standard_free) << "the low number was left open";
        EXPECT_EQ(sent(), (std::vector<Bytes>{{0x0E, 0x3C}}));
    }
    DEV_HARDWARE_I2C_begin(stand_in_path);
}

}  // namespace
