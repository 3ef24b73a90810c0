#include "zuvctl_show.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>

extern char** environ;

namespace zuvctl {
namespace {

const char* const kChains[] = {"blacklist-mms", "blacklist-data"};

std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string word; in >> word;) {
        out.push_back(word);
    }
    return out;
}

std::string summariseChain(const std::vector<std::vector<std::string>>& lines, const std::string& chain) {
    bool exists = false;
    bool hooked = false;
    std::vector<std::string> uids;
    for (const std::vector<std::string>& w : lines) {
        if (w.size() == 2 && w[0] == "-N" && w[1] == chain) {
            exists = true;
        } else if (w.size() == 4 && w[0] == "-A" && w[1] == "OUTPUT" && w[2] == "-j" && w[3] == chain) {
            hooked = true;
        } else if (w.size() >= 2 && w[0] == "-A" && w[1] == chain) {
            auto owner = std::find(w.begin(), w.end(), "--uid-owner");
            if (owner != w.end() && owner + 1 != w.end() &&
                std::find(uids.begin(), uids.end(), *(owner + 1)) == uids.end()) {
                uids.push_back(*(owner + 1));
            }
        }
    }
    std::string summary = chain + ":";
    if (!exists) {
        return summary + " absent";
    }
    if (uids.empty()) {
        summary += " none";
    }
    for (const std::string& uid : uids) {
        summary += " " + uid;
    }
    if (!hooked) {
        summary += " (not hooked into OUTPUT)";
    }
    return summary;
}

std::string describeStatus(int status) {
    if (WIFEXITED(status)) {
        return "exited with " + std::to_string(WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status)) {
        return std::string("killed by signal ") + std::to_string(WTERMSIG(status));
    }
    return "ended with status " + std::to_string(status);
}

bool readAll(int fd, std::string* out) {
    char chunk[4096];
    for (;;) {
        ssize_t got = read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return false;
        }
        if (got == 0) {
            return true;
        }
        out->append(chunk, static_cast<size_t>(got));
    }
}

}  // namespace

std::vector<std::string> summariseChains(const std::string& listing) {
    std::vector<std::vector<std::string>> lines;
    std::istringstream in(listing);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(words(line));
    }
    std::vector<std::string> summaries;
    for (const char* chain : kChains) {
        summaries.push_back(summariseChain(lines, chain));
    }
    return summaries;
}

bool listFilterTable(const char* tool, std::string* listing, std::string* error) {
    std::string command = std::string(tool) + " -w -S";
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        *error = command + ": pipe: " + strerror(errno);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    char* argv[] = {const_cast<char*>(tool), const_cast<char*>("-w"), const_cast<char*>("-S"), nullptr};
    pid_t pid = -1;
    int err = posix_spawn(&pid, tool, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (err != 0) {
        close(fds[0]);
        *error = command + ": " + strerror(err);
        return false;
    }
    bool readOk = readAll(fds[0], listing);
    int readErrno = errno;
    close(fds[0]);
    int status = 0;
    pid_t waited;
    do {
        waited = waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited != pid) {
        *error = command + ": wait: " + strerror(errno);
        return false;
    }
    if (!readOk) {
        *error = command + ": read: " + strerror(readErrno);
        return false;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        *error = command + " " + describeStatus(status);
        return false;
    }
    return true;
}

}  // namespace zuvctl
