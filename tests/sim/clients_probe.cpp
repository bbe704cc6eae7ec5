// clients_probe THREADS ROUNDS: THREADS threads open the bus at the same moment, each its own client:
// the even ones bind the DS3231 (0x68) and read its control register (0x1c at power-on), the odd ones
// the ADS1113 (0x48) and read its config register (0x8583). Prints "answers N wrong W failed F", where
// a wrong answer came from another client's chip.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <linux/i2c-dev.h>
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
    std::vector<unsigned char> got(c.expected.size());
    for (long i = 0; i < rounds; ++i) {
        if (write(bus, &c.pointer, 1) != 1 ||
            read(bus, got.data(), got.size()) != static_cast<ssize_t>(got.size())) {
            ++failed;
        } else if (got != c.expected) {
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
