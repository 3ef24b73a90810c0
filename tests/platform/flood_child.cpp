// A child for the capture-bound tests: writes 'x' to stdout, then exits 0.
//   flood_child N   exactly N bytes
//   flood_child     without end, until a write fails
// Plain system calls only, so that it builds for the host or the target alike.
#include <unistd.h>

#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    static char chunk[65536];
    memset(chunk, 'x', sizeof chunk);
    bool endless = argc < 2;
    unsigned long long left = endless ? 0 : strtoull(argv[1], nullptr, 10);
    while (endless || left > 0) {
        size_t size = endless || left > sizeof chunk ? sizeof chunk : static_cast<size_t>(left);
        ssize_t n = write(STDOUT_FILENO, chunk, size);
        if (n <= 0) return 1;
        if (!endless) left -= static_cast<unsigned long long>(n);
    }
    return 0;
}
