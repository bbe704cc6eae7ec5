// lock_holder: takes part in a board from outside it, as a client in a transfer does, for the tests
// of what the other clients do then. Run off the board, on a state file that the board made; it
// attaches the board as the board's own processes do, and keeps it alive while it waits:
//   keep STATE READY        makes the file READY and waits until killed
//   hold STATE READY        takes the lock, makes the file READY and waits, holding it, until killed
//   die STATE               takes the lock and dies of SIGKILL while it holds it
//   stale STATE TID READY   writes TID into the lock's word as if that thread held it, with nothing
//                           that the kernel would ever release, makes the file READY and waits
#include "board/board_state_segment.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <string>
#include <unistd.h>

namespace {

BoardState *attach(const char *path)
{
    const int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        std::perror(path);
        return nullptr;
    }
    int error_number = 0;
    BoardState *state = board_segment_attach(fd, &error_number);
    close(fd);
    if (state == nullptr) {
        std::fprintf(stderr, "attach: %s\n", std::strerror(error_number));
    }
    return state;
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

[[noreturn]] void ready_and_wait(const char *ready)
{
    close(open(ready, O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    for (;;) {
        pause();
    }
}

}  // namespace

int main(int argc, char **argv)
{
    BoardState *state = argc >= 3 ? attach(argv[2]) : nullptr;
    if (state == nullptr) {
        std::fprintf(stderr, "usage: lock_holder keep|hold STATE READY | die STATE | stale STATE TID READY\n");
        return 2;
    }
    const std::string command = argv[1];
    if (command == "keep" && argc >= 4) {
        ready_and_wait(argv[3]);
    }
    if (command == "hold" && argc >= 4 && take(state)) {
        ready_and_wait(argv[3]);
    }
    if (command == "die" && take(state)) {
        kill(getpid(), SIGKILL);
    }
    if (command == "stale" && argc >= 5) {
        // The mutex's first word is the robust futex word: the holder's thread id, as the kernel reads it.
        const auto tid = static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10));
        std::memcpy(&state->lock, &tid, sizeof tid);
        ready_and_wait(argv[4]);
    }
    return 1;
}
