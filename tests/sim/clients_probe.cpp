// clients_probe THREADS ROUNDS: THREADS threads open the bus at the same moment, each its own client:
// the even ones bind the DS3231 (0x68) and read its control register (0x1c at power-on), the odd ones
// the ADS1113 (0x48) and read its config register (0x8583), each read an SMBus read of the bound
// address (the pointer write and the read joined by a repeated START, so that no other client can
// move the chip's register pointer in between). Prints "answers N wrong W failed F", where
// a wrong answer came from another client's chip.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

struct Client {
    int address;
    unsigned char pointer;
    std::vector<unsigned char> expected;
};

const Client clock_chip{0x68, 0x0e, {0x1c}};
const Client converter{0x48, 0x01, {0x85, 0x83}};

std::atomic<long> answers{0};
std::atomic<long> wrong{0};
std::atomic<long> failed{0};

void client(const Client &c, long rounds, pthread_barrier_t *start)
{
    pthread_barrier_wait(start);
    const int bus = open("/dev/i2c-1", O_RDWR);
    if (bus < 0 || ioctl(bus, I2C_SLAVE, c.address) != 0) {
        failed += rounds;
        return;
    }
    for (long i = 0; i < rounds; ++i) {
        i2c_smbus_data data{};
        i2c_smbus_ioctl_data read_register{I2C_SMBUS_READ, c.pointer,
                                           static_cast<__u32>(c.expected.size() == 1 ? I2C_SMBUS_BYTE_DATA : I2C_SMBUS_WORD_DATA), &data};
        if (ioctl(bus, I2C_SMBUS, &read_register) != 0) {
            ++failed;
            continue;
        }
        // A word comes low byte first: the first byte on the bus is the low one.
        const std::vector<unsigned char> got = c.expected.size() == 1
                                                   ? std::vector<unsigned char>{data.byte}
                                                   : std::vector<unsigned char>{static_cast<unsigned char>(data.word & 0xff),
                                                                                static_cast<unsigned char>(data.word >> 8)};
        if (got != c.expected) {
            ++wrong;
        } else {
            ++answers;
        }
    }
    close(bus);
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: clients_probe THREADS ROUNDS\n");
        return 2;
    }
    const int count = std::atoi(argv[1]);
    const long rounds = std::atol(argv[2]);
    pthread_barrier_t start;
    pthread_barrier_init(&start, nullptr, static_cast<unsigned>(count));
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i) {
        threads.emplace_back(client, i % 2 == 0 ? clock_chip : converter, rounds, &start);
    }
    for (auto &t : threads) t.join();
    std::printf("answers %ld wrong %ld failed %ld\n", answers.load(), wrong.load(), failed.load());
    return 0;
}
