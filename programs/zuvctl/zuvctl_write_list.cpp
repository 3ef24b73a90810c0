#include "zuvctl_write_list.h"

#include "replace/list_bound.h"
#include "replace/uid_set.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace zuvctl {
namespace {

// Reads errno, so it has to run before a later call such as close or unlink can change it.
std::string reasonOf(const std::string& step) { return step + ": " + strerror(errno); }

bool writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        // write may take fewer bytes than asked, so each pass goes on from done.
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// The refusal of a list, in the words the keeper uses for a file.
bool listRefused(const std::string& list, std::string* error) {
    // The file holds the list and a newline.
    if (list.size() + 1 > kListFileLimit) {
        *error = "the list and its newline are longer than " + std::to_string(kListFileLimit) + " bytes";
        return true;
    }
    size_t nul = list.find('\0');
    if (nul != std::string::npos) {
        *error = "not a list: a NUL byte at offset " + std::to_string(nul);
        return true;
    }
    zuv::UidCheck check = zuv::checkUidList(list.c_str());
    if (!check.ok) {
        *error = "not a list: refused uid \"" + check.badField + "\"";
        return true;
    }
    // Counted as the library counts a list it is asked to lay: a file it
    // could never lay would leave the keeper with no list in force.
    size_t ranges = zuv::mergeRanges(check.uids).size();
    if (ranges > zuv::MAX_LIST_RANGES) {
        *error = "not a list the library can lay: " + std::to_string(ranges) + " ranges, at most " +
                 std::to_string(zuv::MAX_LIST_RANGES);
        return true;
    }
    return false;
}

}  // namespace

bool readListInput(std::string* list, std::string* error) {
    char chunk[16384];
    for (;;) {
        ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *error = reasonOf("cannot read standard input");
            return false;
        }
        if (n == 0) return true;
        list->append(chunk, static_cast<size_t>(n));
        // Stops endless input early; the tighter bound, which counts the newline, is in
        // listRefused.
        if (list->size() > kListFileLimit + 1) {
            *error = "the list is longer than " + std::to_string(kListFileLimit) + " bytes";
            return false;
        }
    }
}

bool writeListFile(const std::string& path, const std::string& given, std::string* error) {
    std::string list = given;
    // Drops a single newline, which is added back on writing; a second one stays in the list and
    // is checked with it.
    if (!list.empty() && list.back() == '\n') list.pop_back();
    if (listRefused(list, error)) {
        *error += "; " + path + " unchanged";
        return false;
    }
    size_t slash = path.rfind('/');
    // "list" gives ".", "/list" gives "/" and "/a/list" gives "/a". The temporary file goes there
    // because rename cannot cross filesystems.
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    std::string base = path.substr(slash == std::string::npos ? 0 : slash + 1);
    if (base.empty()) {
        *error = path + " names no file";
        return false;
    }
    // The keeper looks at the one name it reads, never at a dot file beside.
    std::string temporary = (dir == "/" ? "" : dir) + "/." + base + ".XXXXXX";
    std::vector<char> name(temporary.begin(), temporary.end());
    name.push_back('\0');
    int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        *error = reasonOf("cannot make a temporary file in " + dir);
        return false;
    }
    // mkostemp makes it 0600, for its owner alone, as the keeper wants it.
    std::string failure;
    // The data is synced before the rename; otherwise a power cut could leave the target's name on
    // incomplete content.
    if (!writeAll(fd, list + "\n")) {
        failure = reasonOf("cannot write " + std::string(name.data()));
    } else if (fsync(fd) != 0) {
        failure = reasonOf("cannot sync " + std::string(name.data()));
    }
    // close runs after a failed write too, and the first failure is the one reported.
    if (close(fd) != 0 && failure.empty()) failure = reasonOf("cannot close " + std::string(name.data()));
    if (failure.empty() && rename(name.data(), path.c_str()) != 0) {
        failure = reasonOf("cannot rename it to " + path);
    }
    if (!failure.empty()) {
        (void)unlink(name.data());
        *error = failure + "; " + path + " unchanged";
        return false;
    }
    // The rename lasts a power cut only once the directory is synced.
    int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A false return from here comes with the new list already in place.
    if (dirFd < 0 || fsync(dirFd) != 0) {
        *error = reasonOf("written, but cannot sync " + dir);
        if (dirFd >= 0) close(dirFd);
        return false;
    }
    close(dirFd);
    return true;
}

}  // namespace zuvctl
