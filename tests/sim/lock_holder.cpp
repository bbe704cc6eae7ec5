// lock_holder: takes the board's lock from outside the board, as a client in a transfer holds it, for
// the tests of what the others do then. Run off the board, on a state file that the board made:
//   hold STATE READY   takes the lock, makes the file READY and waits, holding it, until killed
//   die STATE          takes the lock and dies of SIGKILL while it holds it
//   stale STATE TID    writes TID into the lock's word as if that thread held it, with nothing that
//                      the kernel would ever release: the word a stale or foreign file can carry
#include "board/board_state.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

BoardState *map_state(const char *path)
{
    const int fd = open(path, O_RDWR);
    if (fd < 0) {
        std::perror(path);
        return nullptr;
    }
    void *mapping = mmap(nullptr, sizeof(BoardState), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (mapping == MAP_FAILED) {
        std::perror("mmap");
        return nullptr;
    }
    return static_cast<BoardState *>(mapping);
}

bool take(BoardState *state)
{
    const int result = pthread_mutex_lock(&state->lock);
    if (result == EOWNERDEAD) {
        pthread_mutex_consistent(&state->lock);
    } else if (result != 0) {
        std::fprintf(stderr, "lock: %s\n", std::strerror(result));
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    BoardState *state = argc >= 3 ? map_state(argv[2]) : nullptr;
    if (state == nullptr) {
        std::fprintf(stderr, "usage: lock_holder hold STATE READY | die STATE | stale STATE TID\n");
        return 2;
    }
    const std::string command = argv[1];
    if (command == "hold" && argc >= 4 && take(state)) {
        const int ready = open(argv[3], O_WRONLY | O_CREAT, 0644);
        close(ready);
        for (;;) {
            pause();
        }
    }
    if (command == "die" && take(state)) {
        kill(getpid(), SIGKILL);
    }
    if (command == "stale" && argc >= 4) {
        // The mutex's first word is the robust futex word: the holder's thread id, as the kernel reads it.
        const auto tid = static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10));
        std::memcpy(&state->lock, &tid, sizeof tid);
        return 0;
    }
    return 1;
}
