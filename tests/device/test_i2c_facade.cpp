// The facade's I2C register transfers and the messages they put on the bus. The bus is one end of a
// sequenced-packet socket pair in place of /dev/i2c-1: like i2c-dev, each write is one message and each
// read takes one message, so the other end sees every message the facade sends, byte for byte, and
// queues the bytes that each read delivers.
#include "DEV_Config.h"
#include "dev_hardware_i2c.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t LONGEST_MESSAGE = 64;

class I2cFacade : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, ends), 0);
        saved_fd = hardware_i2c.fd;
        hardware_i2c.fd = ends[0];
    }

    void TearDown() override
    {
        hardware_i2c.fd = saved_fd;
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
    std::int32_t saved_fd = 0;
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

}  // namespace
