/* Runs one program and reports its wall time and peak resident size.
 *
 *   library-bench-spawn DIR INPUT OUTPUT PROGRAM [ARGUMENT...]
 *
 * The program runs in DIR with INPUT on standard input and OUTPUT on
 * standard output and error.  Printed on one line: nanoseconds from before
 * the fork to after the wait, ru_maxrss of the child in KiB, and the exit
 * code (or 128 + signal).
 *
 * This process is kept tiny on purpose: Linux carries the resident size of
 * the address space that exec replaces into the child's ru_maxrss, so the
 * child must be forked from something smaller than any program measured. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static long long now_ns(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

int main(int argc, char** argv) {
    if (argc < 5) {
        (void)fputs("usage: library-bench-spawn DIR INPUT OUTPUT PROGRAM [ARGUMENT...]\n", stderr);
        return 2;
    }
    /* Opened before the clock starts, so only the program is timed. */
    const int input = open(argv[2], O_RDONLY | O_CLOEXEC);
    const int output = open(argv[3], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (input < 0 || output < 0) {
        perror("library-bench-spawn: open");
        return 2;
    }
    const long long start = now_ns();
    const pid_t child = fork();
    if (child < 0) {
        perror("library-bench-spawn: fork");
        return 2;
    }
    if (child == 0) {
        if (chdir(argv[1]) != 0 || dup2(input, STDIN_FILENO) < 0 ||
            dup2(output, STDOUT_FILENO) < 0 || dup2(output, STDERR_FILENO) < 0) {
            _exit(126);
        }
        execv(argv[4], &argv[4]);
        _exit(127);
    }
    int status = 0;
    struct rusage usage;
    if (wait4(child, &status, 0, &usage) != child) {
        perror("library-bench-spawn: wait4");
        return 2;
    }
    const long long elapsed = now_ns() - start;
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    (void)printf("%lld %ld %d\n", elapsed, usage.ru_maxrss, code);
    return 0;
}
