// A stand-in firewall tool for runs by the ten thousand: it appends its
// argument vector to $COUNTING_IPT_RECORD (each argument ended by a NUL byte,
// the run by a newline; one write, so records never mix) and exits 0. Unlike
// fake_iptables it reads nothing and counts nothing, so a run costs the same
// however many came before. Uses only the C library, so that a run starts
// with nothing but libc to load.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    const char* path = getenv("COUNTING_IPT_RECORD");
    if (path == nullptr) return 0;
    size_t size = 1;
    for (int i = 0; i < argc; ++i) size += strlen(argv[i]) + 1;
    char* line = static_cast<char*>(malloc(size));
    if (line == nullptr) return 99;
    char* at = line;
    for (int i = 0; i < argc; ++i) {
        size_t length = strlen(argv[i]) + 1;
        memcpy(at, argv[i], length);
        at += length;
    }
    *at = '\n';
    int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0 || write(fd, line, size) != static_cast<ssize_t>(size)) return 99;
    close(fd);
    free(line);
    return 0;
}
