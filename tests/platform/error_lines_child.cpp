// A child for the drain tests: a tool that has said everything before it ends.
//   error_lines_child N   makes its stderr pipe hold a mebibyte, writes
//                         "pid P", then "error line I of N" for I = 1..N to
//                         stderr, and exits 0: every line is in the pipe,
//                         unread, by the time it ends.
// Plain system calls only, so that it builds for the host or the target alike.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    const int count = argc > 1 ? atoi(argv[1]) : 0;
    if (fcntl(STDERR_FILENO, F_SETPIPE_SZ, 1 << 20) < (1 << 20)) return 90;
    std::string text = "pid " + std::to_string(getpid()) + "\n";
    char line[64];
    for (int i = 1; i <= count; ++i) {
        snprintf(line, sizeof line, "error line %05d of %d\n", i, count);
        text += line;
    }
    if (text.size() > (1 << 20)) return 91;
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(STDERR_FILENO, text.data() + done, text.size() - done);
        if (n <= 0) return 92;
        done += static_cast<size_t>(n);
    }
    return 0;
}
