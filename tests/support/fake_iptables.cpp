// A stand-in for the firewall tool. Each run appends its argument vector to
// the record file ($FAKE_IPT_RECORD) and then does what the script file
// ($FAKE_IPT_SCRIPT) says for it. Script lines are tab-separated:
//   WHEN <TAB> ACTION [<TAB> VALUE]
// WHEN: "*" every run, "#N" the Nth run (1-based, counted across tools and
// processes), "~TEXT" runs whose arguments after the path, joined by spaces,
// contain TEXT. ACTION: "exit N", "kill N" (raise signal N), "out TEXT",
// "err TEXT" (a line on stdout / stderr), "sleep MS". Every matching line is
// carried out in order; a run with no exit or kill exits 0.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::string escape(const char* arg) {
    std::string out;
    for (const char* p = arg; *p; ++p) {
        switch (*p) {
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            default: out += *p;
        }
    }
    return out;
}

// Appends this run's record under a lock and returns its 1-based number.
int record(int argc, char** argv) {
    const char* path = getenv("FAKE_IPT_RECORD");
    if (path == nullptr) {
        return 0;
    }
    int fd = open(path, O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0 || flock(fd, LOCK_EX) != 0) {
        perror("fake_iptables: record");
        exit(99);
    }
    int runs = 0;
    char buf[4096];
    ssize_t got;
    lseek(fd, 0, SEEK_SET);
    while ((got = read(fd, buf, sizeof buf)) > 0) {
        for (ssize_t i = 0; i < got; ++i) runs += buf[i] == '\n';
    }
    std::string line;
    for (int i = 0; i < argc; ++i) {
        if (i > 0) line += '\t';
        line += escape(argv[i]);
    }
    line += '\n';
    if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
        perror("fake_iptables: write");
        exit(99);
    }
    close(fd);
    return runs + 1;
}

bool matches(const std::string& when, int run, const std::string& joined) {
    if (when == "*") return true;
    if (when[0] == '#') return atoi(when.c_str() + 1) == run;
    if (when[0] == '~') return joined.find(when.substr(1)) != std::string::npos;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    int run = record(argc, argv);
    std::string joined;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) joined += ' ';
        joined += argv[i];
    }
    const char* script = getenv("FAKE_IPT_SCRIPT");
    if (script == nullptr) {
        return 0;
    }
    std::ifstream in(script);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        size_t start = 0;
        for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1) {
            fields.push_back(line.substr(start, tab - start));
        }
        fields.push_back(line.substr(start));
        if (fields.size() < 2 || fields[0].empty() || !matches(fields[0], run, joined)) {
            continue;
        }
        const std::string& action = fields[1];
        std::string value = fields.size() > 2 ? fields[2] : "";
        if (action == "exit") {
            return atoi(value.c_str());
        } else if (action == "kill") {
            signal(atoi(value.c_str()), SIG_DFL);
            raise(atoi(value.c_str()));
            return 98;
        } else if (action == "out") {
            printf("%s\n", value.c_str());
            fflush(stdout);
        } else if (action == "err") {
            fprintf(stderr, "%s\n", value.c_str());
        } else if (action == "sleep") {
            usleep(static_cast<useconds_t>(atoi(value.c_str())) * 1000);
        }
    }
    return 0;
}
