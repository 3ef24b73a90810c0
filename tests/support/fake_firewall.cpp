/*
 * Gives the fake tool a temporary directory of its own, points the library and the tool at it, and
 * parses the files the runs leave there. The directory carries all exchange between test and tool:
 * the script goes in; the record, the inputs and the lingerer pids come out. The readers open
 * these files anew on each call, so they see the runs made so far. The tool finds its files
 * through environment variables, which are shared by the whole process.
 */
#include "fake_firewall.h"

#include "replace_texts.h"


#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace zuv_test {
namespace {

// A backslash takes the next character with it: the four characters a\tb become a, tab, b, and a
// doubled backslash becomes one. A lone backslash at the end is kept.
std::string unescape(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        char c = text[++i];
        out += c == 't' ? '\t' : c == 'n' ? '\n' : c;
    }
    return out;
}

}  // namespace

Argv splitAtSpaces(const std::string& text) {
    Argv parts;
    size_t start = 0;
    // Two spaces in a row give an empty piece between them, and an empty text gives one empty
    // piece.
    for (size_t space; (space = text.find(' ', start)) != std::string::npos; start = space + 1) {
        parts.push_back(text.substr(start, space - start));
    }
    parts.push_back(text.substr(start));
    return parts;
}

FakeFirewall::FakeFirewall() {
    char pattern[] = "/tmp/zuv-fake-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made == nullptr) {
        ADD_FAILURE() << "mkdtemp failed";
        return;
    }
    dir_ = made;
    v4_ = dir_ + "/iptables";
    v6_ = dir_ + "/ip6tables";
    // The one real copy; the other five names are links to it. Whatever name a run uses, its /proc
    // exe link therefore resolves to v4_, which the destructor compares.
    std::filesystem::copy_file(FAKE_IPTABLES_BIN, v4_);
    std::filesystem::create_symlink(v4_, v6_);
    for (const std::string& variant : {v4Restore(), v4Save(), v6Restore(), v6Save()}) {
        std::filesystem::create_symlink(v4_, variant);
    }
    setenv("FAKE_IPT_RECORD", record().c_str(), 1);
    setenv("FAKE_IPT_SCRIPT", (dir_ + "/script").c_str(), 1);
    // Creates an empty script, so runs do nothing special and exit 0 until a test writes lines.
    script({});
    settings_.tools(v4_, v6_);
    settings_.dataInterfaces(kOneInterface);
}

FakeFirewall::~FakeFirewall() {
    unsetenv("FAKE_IPT_RECORD");
    unsetenv("FAKE_IPT_SCRIPT");
    if (!dir_.empty()) {
        // Only those still the fake: a pid that ended may have been reused.
        for (pid_t pid : lingerers()) {
            std::error_code ignored;
            // With the error_code overload a process already gone gives an empty path, which
            // matches nothing, instead of throwing.
            if (std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ignored) == v4_) {
                kill(pid, SIGKILL);
            }
        }
        std::filesystem::remove_all(dir_);
    }
}

void FakeFirewall::script(const std::vector<std::string>& lines) {
    std::ofstream out(dir_ + "/script", std::ios::trunc);
    for (const std::string& line : lines) {
        out << line << '\n';
    }
}

void FakeFirewall::useV6PathOfLength(size_t length) {
    std::string path = dir_ + "/";
    // length must be at least that of the directory and its slash, since the subtraction is
    // unsigned. With a 21-character prefix, a length of 100 adds 79 fillers.
    path += std::string(length - path.size(), 'x');
    std::filesystem::create_symlink(v4_, path);
    v6_ = path;
    settings_.ipv6(v6_);
}

std::vector<Argv> FakeFirewall::runs() const {
    std::vector<Argv> all;
    std::ifstream in(record());
    std::string line;
    while (std::getline(in, line)) {
        Argv argv;
        size_t start = 0;
        // The tool escapes tabs and newlines inside arguments, so a raw tab can only be a
        // separator. Splitting has to come before unescaping.
        for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1) {
            argv.push_back(unescape(line.substr(start, tab - start)));
        }
        argv.push_back(unescape(line.substr(start)));
        all.push_back(argv);
    }
    return all;
}

std::vector<std::string> FakeFirewall::inputs() const {
    std::vector<std::string> all;
    // Input files are numbered from 1, like the runs. A run that read no stdin has no file, and
    // the failed open yields "".
    for (size_t run = 1; run <= runs().size(); ++run) {
        std::ifstream in(record() + ".input." + std::to_string(run), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        all.push_back(text.str());
    }
    return all;
}

std::vector<pid_t> FakeFirewall::lingerers() const {
    std::vector<pid_t> pids;
    std::ifstream in(record() + ".lingerers");
    for (pid_t pid; in >> pid;) pids.push_back(pid);
    return pids;
}

Argv FakeFirewall::v4Run(const std::string& args) const { return splitAtSpaces(v4_ + " " + args); }

Argv FakeFirewall::v6Run(const std::string& args) const { return splitAtSpaces(v6_ + " " + args); }

}  // namespace zuv_test
