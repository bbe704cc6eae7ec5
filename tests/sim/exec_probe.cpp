// exec_probe HOW PROGRAM [ARGUMENT...]: starts PROGRAM in one of the C library's ways, most of them
// with an environment that has lost everything (the board's library and settings included):
//   execve-empty execve-handmade execv-cleared execvp-cleared execvpe-empty execl-cleared execle-empty
//   execlp-cleared fexecve-empty posix_spawn-empty posix_spawnp-empty vfork-execve-empty
//   unsetenv-preload (LD_PRELOAD alone removed, then execv)
//   execve-keep posix_spawn-keep (the environment as it is)
// A failed start prints "exec ERRNO-NAME"; a spawned child is waited for and its status passed on.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

char *empty_environment[] = {nullptr};
char handmade_path[] = "PATH=/usr/bin:/bin";
char handmade_home[] = "HOME=/";
char *handmade_environment[] = {handmade_path, handmade_home, nullptr};

int failed(int error_number)
{
    std::printf("exec %s\n", strerrorname_np(error_number));
    return 1;
}

int spawned(int result, pid_t pid)
{
    if (result != 0) return failed(result);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// execl and its kin take their arguments one by one: up to two after the program's name here.
const char *argument(char **argv, int i) { return argv[i]; }

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: exec_probe HOW PROGRAM [ARGUMENT...]\n");
        return 2;
    }
    const std::string how = argv[1];
    char *program = argv[2];
    char **args = argv + 2;
    std::fflush(stdout);
    pid_t pid = 0;
    if (how == "execve-empty") execve(program, args, empty_environment);
    else if (how == "execve-handmade") execve(program, args, handmade_environment);
    else if (how == "execve-keep") execve(program, args, environ);
    else if (how == "execv-cleared") { clearenv(); execv(program, args); }
    else if (how == "execvp-cleared") { clearenv(); execvp(program, args); }
    else if (how == "execvpe-empty") execvpe(program, args, empty_environment);
    else if (how == "execl-cleared") { clearenv(); execl(program, program, argument(args, 1), argument(args, 2), nullptr); }
    else if (how == "execle-empty") execle(program, program, argument(args, 1), argument(args, 2), nullptr, empty_environment);
    else if (how == "execlp-cleared") { clearenv(); execlp(program, program, argument(args, 1), argument(args, 2), nullptr); }
    else if (how == "fexecve-empty") {
        const int fd = open(program, O_RDONLY | O_CLOEXEC);
        if (fd < 0) return failed(errno);
        fexecve(fd, args, empty_environment);
    } else if (how == "posix_spawn-empty") return spawned(posix_spawn(&pid, program, nullptr, nullptr, args, empty_environment), pid);
    else if (how == "posix_spawnp-empty") return spawned(posix_spawnp(&pid, program, nullptr, nullptr, args, empty_environment), pid);
    else if (how == "posix_spawn-keep") return spawned(posix_spawn(&pid, program, nullptr, nullptr, args, environ), pid);
    else if (how == "vfork-execve-empty") {
        pid = vfork();
        if (pid == 0) {
            execve(program, args, empty_environment);
            _exit(127);
        }
        return spawned(pid < 0 ? errno : 0, pid);
    } else if (how == "unsetenv-preload") { unsetenv("LD_PRELOAD"); execv(program, args); }
    else {
        std::fprintf(stderr, "exec_probe: unknown way %s\n", how.c_str());
        return 2;
    }
    return failed(errno);
}
