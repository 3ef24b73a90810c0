// zuv_bench: runs the benchmarks and writes their sections of the results
// page (results.md) and the figures for the plots (scaling.dat, packets.dat).
//
//   zuv_bench --out DIR [--quick] [--only overhead,memory,scaling,packets,open,lock,contention,check,reapply,keeper]
//             [--before LIBRARY --before-name NAME]
//
// --before: an older build's libzuv_data.so, whose replaceDataBlacklist the
// scaling benchmark times in the same rounds as this build's.
//
// Needs root: before anything else it moves itself into a network namespace
// of its own, so the firewall tools it runs never see the machine's firewall.
#include "harness.h"
#include "log_sinks.h"
#include "markdown.h"
#include "private_netns.h"
#include "sections.h"
#include "zuv_data.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#ifndef ZUV_BENCH_EXIT_ZERO_TOOL
#error "ZUV_BENCH_EXIT_ZERO_TOOL must name the exit-0 tool"
#endif

namespace {

struct Arguments {
    bool quick = false;
    std::string outDir;
    // By default every section that main knows is selected.
    std::string only = "overhead,memory,scaling,packets,open,lock,contention,check,reapply,keeper";
    std::string beforeLibrary;
    std::string beforeName;
};

Arguments parse(int argc, char** argv) {
    Arguments args;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--quick") {
            args.quick = true;
        } else if (a == "--out" && i + 1 < argc) {
            args.outDir = argv[++i];
        } else if (a == "--only" && i + 1 < argc) {
            args.only = argv[++i];
        } else if (a == "--before" && i + 1 < argc) {
            args.beforeLibrary = argv[++i];
        } else if (a == "--before-name" && i + 1 < argc) {
            args.beforeName = argv[++i];
        } else {
            bench::fail(
                "usage: zuv_bench --out DIR [--quick] [--only overhead,memory,scaling,packets,open,lock,contention,check,"
                "reapply,keeper (or one part of it: keeper-watch, keeper-tamper, keeper-idle)] "
                "[--before LIBRARY --before-name NAME]");
        }
    }
    if (args.outDir.empty()) {
        bench::fail("--out DIR is required");
    }
    if (!args.beforeLibrary.empty() && args.beforeName.empty()) {
        bench::fail("--before needs --before-name");
    }
    return args;
}

bool wanted(const Arguments& args, const char* section) {
    // Commas around both the list and the name make this a whole-word match: "lock" is found in
    // ",open,lock," but not in ",locks,". A name that matches no section selects nothing and
    // raises no error.
    return ("," + args.only + ",").find(std::string(",") + section + ",") != std::string::npos;
}

void writeFile(const std::string& path, const std::string& text) {
    FILE* file = fopen(path.c_str(), "w");
    // The tests run left to right, so nothing is written to a null file. The result of fclose
    // counts too, since buffered text may fail to reach the disk only when it is flushed there.
    if (file == nullptr || fwrite(text.data(), 1, text.size(), file) != text.size() || fclose(file) != 0) {
        bench::fail("cannot write " + path);
    }
}

}  // namespace

int main(int argc, char** argv) {
    Arguments args = parse(argc, argv);
    bench::Settings settings;
    settings.quick = args.quick;
    settings.exitZeroTool = ZUV_BENCH_EXIT_ZERO_TOOL;
    settings.beforeLibrary = args.beforeLibrary;
    settings.beforeName = args.beforeName;

    bench::rememberStartingNetns();
    settings.firewallNs = bench::PrivateNetns("the benchmark's own namespace");
    settings.firewallNs.enter();
    char scratch[] = "/tmp/zuv-bench.XXXXXX";
    if (mkdtemp(scratch) == nullptr) {
        bench::fail(std::string("mkdtemp: ") + strerror(errno));
    }
    settings.workDir = scratch;
    std::string lockFile = settings.workDir + "/xtables.lock";
    setenv("XTABLES_LOCKFILE", lockFile.c_str(), 1);
    settings.quietFd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (settings.quietFd < 0) {
        bench::fail("cannot open /dev/null");
    }

    bench::logToNowhere();
    initZuvDataCtl();

    std::vector<bench::Headline> headlines;
    std::string sections;
    if (wanted(args, "overhead")) {
        fprintf(stderr, "zuv_bench: overhead per rule\n");
        sections += bench::runOverhead(settings, &headlines);
    }
    if (wanted(args, "memory")) {
        fprintf(stderr, "zuv_bench: the caller's memory\n");
        sections += bench::runCallerMemory(settings, &headlines);
    }
    if (wanted(args, "scaling")) {
        fprintf(stderr, "zuv_bench: scaling\n");
        sections += bench::runScaling(settings, &headlines, args.outDir + "/scaling.dat");
    }
    if (wanted(args, "packets")) {
        fprintf(stderr, "zuv_bench: packet path\n");
        sections += bench::runPacketPath(settings, &headlines, args.outDir + "/packets.dat");
    }
    if (wanted(args, "open")) {
        fprintf(stderr, "zuv_bench: never open\n");
        sections += bench::runNeverOpen(settings, &headlines);
    }

    if (wanted(args, "lock")) {
        fprintf(stderr, "zuv_bench: the replace call's turn\n");
        sections += bench::runReplaceLock(settings, &headlines);
    }
    if (wanted(args, "contention")) {
        fprintf(stderr, "zuv_bench: the turn under contention\n");
        sections += bench::runTurnContention(settings, &headlines);
    }
    if (wanted(args, "check")) {
        fprintf(stderr, "zuv_bench: checking a list in force\n");
        sections += bench::runCheck(settings, &headlines);
    }
    if (wanted(args, "reapply")) {
        fprintf(stderr, "zuv_bench: re-applying an unchanged list\n");
        sections += bench::runReapply(settings, &headlines);
    }
    if (wanted(args, "keeper")) {
        fprintf(stderr, "zuv_bench: the keeper\n");
        sections += bench::runKeeper(settings, &headlines);
    } else if (wanted(args, "keeper-watch") || wanted(args, "keeper-tamper") || wanted(args, "keeper-idle")) {
        fprintf(stderr, "zuv_bench: the keeper's table watch\n");
        bench::WatchParts parts;
        parts.tamper = !wanted(args, "keeper-idle");
        parts.idle = !wanted(args, "keeper-tamper");
        sections += bench::runKeeperWatch(settings, &headlines, parts);
    }

    bench::MarkdownTable summary({"measure", "result", "goal", "met"});
    for (const auto& h : headlines) {
        summary.row({h.what, h.figure, h.goal, h.met});
    }
    writeFile(args.outDir + "/results.md", "## Summary\n\n" + summary.render() + "\n" + sections);

    unlink(lockFile.c_str());
    rmdir(settings.workDir.c_str());
    return 0;
}
