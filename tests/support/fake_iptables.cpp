// A stand-in for the firewall tool. Each run appends its argument vector to
// the record file ($FAKE_IPT_RECORD) and then does what the script file
// ($FAKE_IPT_SCRIPT) says for it. Script lines are tab-separated:
//   WHEN <TAB> ACTION [<TAB> VALUE]
// WHEN: "*" every run, "#N" the Nth run (1-based, counted across tools and
// processes), "~TEXT" runs whose arguments after the path, joined by spaces,
// contain TEXT. ACTION:
//   exit N     exit with code N
//   kill N     raise signal N (at its default disposition)
//   out TEXT   a line on stdout;  err TEXT  a line on stderr
//   cat PATH   the file's bytes on stdout, as they are (e.g. a scripted "-save")
//   flood      the head of a filter table on stdout, then "-A OUTPUT -j ACCEPT"
//              lines without end, until a write fails (a "-save" gone wrong)
//   sleep MS   sleep that long, then go on
//   stop       raise SIGSTOP; if continued, go on
//   linger MS  leave a grandchild that holds stdout and stderr open for MS
//              milliseconds, then go on; its pid is appended to
//              $FAKE_IPT_RECORD.lingerers, one line each
//   hang       sleep until killed
//   closeout   close stdout and stderr, then go on (the run lives on without them)
//   noread     do not read stdin (see below); does nothing else
// Every matching line is carried out in order; a run with no exit or kill
// exits 0.
//
// Runs as a "-restore" tool (argv[0] ends with "-restore") read their whole
// stdin before any action, unless a matching line says "noread", and keep it
// in $FAKE_IPT_RECORD.input.N for run N (empty file: empty input). Runs as a
// "-save" tool that no "out" or "cat" line matches print an empty filter
// table, as the real tool does in a fresh namespace.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <csignal>
#include <ctime>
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

bool writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

std::string readAll(int fd) {
    std::string text;
    char buf[65536];
    ssize_t got;
    while ((got = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(got));
    return text;
}

bool endsWith(const char* path, const char* suffix) {
    size_t length = strlen(path);
    size_t suffixLength = strlen(suffix);
    return length >= suffixLength && strcmp(path + length - suffixLength, suffix) == 0;
}

const char kEmptyFilterTable[] =
    "*filter\n:INPUT ACCEPT [0:0]\n:FORWARD ACCEPT [0:0]\n:OUTPUT ACCEPT [0:0]\nCOMMIT\n";

// Keeps the input of run `run` beside the record.
void recordInput(int run) {
    std::string input = readAll(STDIN_FILENO);
    const char* record = getenv("FAKE_IPT_RECORD");
    if (record == nullptr) return;
    std::string path = std::string(record) + ".input." + std::to_string(run);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || !writeAll(fd, input.data(), input.size())) {
        perror("fake_iptables: input");
        exit(99);
    }
    close(fd);
}

void catFile(const std::string& path) {
    fflush(stdout);
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        perror("fake_iptables: cat");
        exit(99);
    }
    std::string text = readAll(fd);
    close(fd);
    writeAll(STDOUT_FILENO, text.data(), text.size());
}

void flood() {
    fflush(stdout);
    static const char kHead[] = "*filter\n:INPUT ACCEPT [0:0]\n:FORWARD ACCEPT [0:0]\n:OUTPUT ACCEPT [0:0]\n";
    static const char kRule[] = "-A OUTPUT -j ACCEPT\n";
    std::string rules;
    while (rules.size() < 65536) rules += kRule;
    if (!writeAll(STDOUT_FILENO, kHead, sizeof kHead - 1)) return;
    while (writeAll(STDOUT_FILENO, rules.data(), rules.size())) {
    }
}

void sleepMs(long ms) {
    timespec left = {ms / 1000, (ms % 1000) * 1000000};
    while (nanosleep(&left, &left) != 0) {
    }
}

void linger(long ms) {
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        sleepMs(ms);
        _exit(0);
    }
    const char* record = getenv("FAKE_IPT_RECORD");
    if (pid < 0 || record == nullptr) return;
    std::string line = std::to_string(pid) + "\n";
    int fd = open((std::string(record) + ".lingerers").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
        writeAll(fd, line.data(), line.size());
        close(fd);
    }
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
    std::vector<std::vector<std::string>> actions;  // the matching lines, without WHEN
    if (const char* script = getenv("FAKE_IPT_SCRIPT")) {
        std::ifstream in(script);
        std::string line;
        while (std::getline(in, line)) {
            std::vector<std::string> fields;
            size_t start = 0;
            for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1) {
                fields.push_back(line.substr(start, tab - start));
            }
            fields.push_back(line.substr(start));
            if (fields.size() < 2 || fields[0].empty() || !matches(fields[0], run, joined)) continue;
            fields.erase(fields.begin());
            actions.push_back(fields);
        }
    }
    bool noread = false;
    bool prints = false;
    for (const std::vector<std::string>& fields : actions) {
        noread = noread || fields[0] == "noread";
        prints = prints || fields[0] == "out" || fields[0] == "cat" || fields[0] == "flood";
    }
    if (endsWith(argv[0], "-restore") && !noread) recordInput(run);
    if (endsWith(argv[0], "-save") && !prints) {
        fputs(kEmptyFilterTable, stdout);
        fflush(stdout);
    }
    for (const std::vector<std::string>& fields : actions) {
        const std::string& action = fields[0];
        std::string value = fields.size() > 1 ? fields[1] : "";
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
        } else if (action == "cat") {
            catFile(value);
        } else if (action == "flood") {
            flood();
        } else if (action == "sleep") {
            sleepMs(atol(value.c_str()));
        } else if (action == "stop") {
            raise(SIGSTOP);
        } else if (action == "linger") {
            linger(atol(value.c_str()));
        } else if (action == "closeout") {
            fflush(stdout);
            fflush(stderr);
            close(STDOUT_FILENO);
            close(STDERR_FILENO);
        } else if (action == "hang") {
            for (;;) pause();
        }
    }
    return 0;
}
