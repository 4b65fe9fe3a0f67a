// SPDX-License-Identifier: MIT
// What one poll costs against the directory size, beside the cheapest thing
// that can read the directory at all: a plain readdir pass over the same
// directory, measured in the same run. After the runs a table gives each
// scan and watcher figure as a multiple of that pass (CPU time).
//
//   BM_Readdir  opendir, readdir to the end, closedir: the baseline.
//   BM_Scan     one poll's scan; marker 0: none (every level searched in
//               full), 1: a "*.Flr" early in readdir order (found at once),
//               2: only a "*.Grn" (three levels in full, then found).
//   BM_Watcher  one close-signal watcher tick of a corner tag, its signal
//               "ZemLok.Eop" absent (0) or present (1).
//   BM_IndexPoll     one poll through the directory index (update, then the
//               scan's answer); change 0: nothing changed since the last
//               poll, 1: a marker appeared or went, 2: a plain entry appeared
//               or went. The change itself is made with the clock stopped.
//   BM_IndexWatcher  one watcher tick through the index (update, then the
//               close-signal test), its signal absent (0) or present (1).
//   BM_MarkerNames   the tooltip's listing that a shown tag adds to each
//               poll that changed something: the count and the first names.
//   BM_FullPassOfMarkers  what a directory read by full passes costs each
//               second when every entry is a "*.Red" marker: an index made
//               by one pass, then the tooltip's listing from it.
// Each size has one directory of plain entries; markers and the signal are
// added and removed around the runs that want them. The counter marker_pos
// is the marker's place in readdir order.
//
//   scan_bench [--benchmark_filter=...]
// On a shared machine, for steady ratios, add --benchmark_repetitions=5
// --benchmark_enable_random_interleaving=true (repetitions spread over the
// whole run) and --benchmark_report_aggregates_only=true.
// Directories are made under $ZEMLOK_BENCH_DIR, else /dev/shm (tmpfs on
// Linux), else $TMPDIR; the file system is printed in the context lines.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <stdlib.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>

#include "dirindex.h"
#include "handover.h"
#include "helper/start.h"
#include "runmode.h"
#include "status.h"
#include "workdir.h"

namespace {

namespace fs = std::filesystem;

enum Marker { kNone = 0, kFlrEarly = 1, kGrnOnly = 2 };

fs::path benchRoot() {
    if (const char* dir = std::getenv("ZEMLOK_BENCH_DIR"); dir && *dir) return dir;
    if (access("/dev/shm", W_OK) == 0) return "/dev/shm";
    return fs::temp_directory_path();
}

std::string fileSystemOf(const fs::path& dir) {
    struct statfs s;
    if (statfs(dir.c_str(), &s) != 0) return "unknown";
    switch (s.f_type) {
        case TMPFS_MAGIC: return "tmpfs";
        case EXT4_SUPER_MAGIC: return "ext2/3/4";
        case BTRFS_SUPER_MAGIC: return "btrfs";
        case XFS_SUPER_MAGIC: return "xfs";
        case OVERLAYFS_SUPER_MAGIC: return "overlay";
        default: {
            char hex[32];
            std::snprintf(hex, sizeof hex, "f_type 0x%lx", static_cast<unsigned long>(s.f_type));
            return hex;
        }
    }
}

void touch(const fs::path& p) {
    const int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "create " + p.string());
    close(fd);
}

// One directory of `entries` plain files ("entry000000.dat" ...), no marker.
class BenchDir {
public:
    explicit BenchDir(long entries) {
        std::string tmpl = (benchRoot() / "zemlok-bench-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp " + tmpl);
        path_ = tmpl;
        names_ = zemlok::deriveNames("04", path_.string());
        char name[32];
        for (long i = 0; i < entries; ++i) {
            std::snprintf(name, sizeof name, "entry%06ld.dat", i);
            touch(path_ / name);
        }
        held_.emplace(zemlok::WorkDir::hold(path_.string()));
        if (!held_->ok()) throw std::runtime_error("cannot hold " + path_.string());
    }
    ~BenchDir() { fs::remove_all(path_); }
    BenchDir(const BenchDir&) = delete;
    BenchDir& operator=(const BenchDir&) = delete;

    const fs::path& path() const { return path_; }
    const zemlok::Names& names() const { return names_; }
    const zemlok::WorkDir& held() const { return *held_; }

    // Leaves exactly the given marker in place and returns its readdir
    // position (-1 for none). Of some candidate names it keeps the one that
    // readdir returns first, so "early" holds on any file system.
    long setMarker(Marker marker) {
        if (!marker_.empty()) fs::remove(path_ / marker_);
        marker_.clear();
        if (marker == kNone) return -1;
        const char* ext = marker == kFlrEarly ? "Flr" : "Grn";
        std::set<std::string> candidates;
        char name[32];
        for (int i = 0; i < 64; ++i) {
            std::snprintf(name, sizeof name, "m%02d.%s", i, ext);
            touch(path_ / name);
            candidates.insert(name);
        }
        long pos = 0;
        DIR* d = opendir(path_.c_str());
        if (!d) throw std::system_error(errno, std::generic_category(), "opendir " + path_.string());
        while (const dirent* e = readdir(d)) {
            if (candidates.count(e->d_name)) {
                marker_ = e->d_name;
                break;
            }
            ++pos;
        }
        closedir(d);
        // Only later entries go, so the kept one keeps its place.
        for (const std::string& c : candidates)
            if (c != marker_) fs::remove(path_ / c);
        return pos;
    }

    void setSignal(bool present) {
        const fs::path signal = path_ / names_.closeSignal();
        if (present)
            touch(signal);
        else
            fs::remove(signal);
    }

private:
    fs::path path_;
    zemlok::Names names_;
    std::optional<zemlok::WorkDir> held_;
    std::string marker_;
};

BenchDir& dirFor(long entries) {
    static std::map<long, std::unique_ptr<BenchDir>> dirs;
    auto& slot = dirs[entries];
    if (!slot) slot = std::make_unique<BenchDir>(entries);
    return *slot;
}

// The calls under measurement, as the tag's poll and watcher make them.
// The benchmark's lookout: its calls run on lanes of this process. Never
// destroyed, since its lanes' threads may outlive main.
zemlok::lookout::Lookout& benchLookout() {
    static zemlok::lookout::Lookout* const one = zemlok::helper::localLookout().release();
    return *one;
}

zemlok::StatusColor pollScan(const BenchDir& dir) { return zemlok::scan(dir.held(), benchLookout()); }
bool watcherTick(const BenchDir& dir) {
    return zemlok::watcherSaysClose("04", dir.names(), dir.held(), benchLookout());
}

void BM_Readdir(benchmark::State& state) {
    const long entries = state.range(0);
    const BenchDir& dir = dirFor(entries);
    for (auto _ : state) {
        DIR* d = opendir(dir.path().c_str());
        if (!d) {
            state.SkipWithError("opendir failed");
            break;
        }
        long n = 0;
        while (readdir(d)) ++n;
        closedir(d);
        benchmark::DoNotOptimize(n);
    }
    state.counters["entries"] = static_cast<double>(entries);
}

void BM_Scan(benchmark::State& state) {
    const long entries = state.range(0);
    const auto marker = static_cast<Marker>(state.range(1));
    BenchDir& dir = dirFor(entries);
    const long markerPos = dir.setMarker(marker);
    const zemlok::StatusColor expected = marker == kNone       ? zemlok::color::None
                                         : marker == kFlrEarly ? zemlok::color::Failure
                                                               : zemlok::color::Green;
    for (auto _ : state) {
        const zemlok::StatusColor c = pollScan(dir);
        if (c != expected) {
            state.SkipWithError("the scan found another level than the one in place");
            break;
        }
        benchmark::DoNotOptimize(c);
    }
    dir.setMarker(kNone);
    state.counters["entries"] = static_cast<double>(entries);
    state.counters["marker_pos"] = static_cast<double>(markerPos);
}

void BM_Watcher(benchmark::State& state) {
    const long entries = state.range(0);
    const bool present = state.range(1) != 0;
    BenchDir& dir = dirFor(entries);
    dir.setSignal(present);
    for (auto _ : state) {
        const bool close = watcherTick(dir);
        if (close != present) {
            state.SkipWithError("the watcher misread the close signal");
            break;
        }
        benchmark::DoNotOptimize(close);
    }
    dir.setSignal(false);
    state.counters["entries"] = static_cast<double>(entries);
}

// An index on the directory's held descriptor, as the window keeps one; the
// run is skipped where the kernel cannot watch the directory.
std::unique_ptr<zemlok::DirIndex> watchingIndex(benchmark::State& state, const BenchDir& dir) {
    auto index = std::make_unique<zemlok::DirIndex>(benchLookout(), dir.held().dir().fd());
    if (index->watching()) return index;
    state.SkipWithError("no inotify watch here: every update would be a full pass");
    return nullptr;
}

void BM_IndexPoll(benchmark::State& state) {
    const long entries = state.range(0);
    const long change = state.range(1);
    BenchDir& dir = dirFor(entries);
    auto index = watchingIndex(state, dir);
    if (!index) return;
    const fs::path changing = dir.path() / (change == 1 ? "index-bench.Red" : "index-bench.dat");
    bool present = false;
    for (auto _ : state) {
        if (change != 0) {
            state.PauseTiming();
            if (present)
                fs::remove(changing);
            else
                touch(changing);
            present = !present;
            state.ResumeTiming();
        }
        index->update();
        const zemlok::StatusColor c = zemlok::scan(*index);
        if (c != (change == 1 && present ? zemlok::color::Alert : zemlok::color::None)) {
            state.SkipWithError("the index missed the change");
            break;
        }
        benchmark::DoNotOptimize(c);
    }
    if (present) fs::remove(changing);
    state.counters["entries"] = static_cast<double>(entries);
}

void BM_IndexWatcher(benchmark::State& state) {
    const long entries = state.range(0);
    const bool present = state.range(1) != 0;
    BenchDir& dir = dirFor(entries);
    dir.setSignal(present);
    if (auto index = watchingIndex(state, dir)) {
        for (auto _ : state) {
            index->update();
            const bool close = zemlok::watcherSaysClose("04", dir.names(), *index);
            if (close != present) {
                state.SkipWithError("the watcher misread the close signal");
                break;
            }
            benchmark::DoNotOptimize(close);
        }
    }
    dir.setSignal(false);
    state.counters["entries"] = static_cast<double>(entries);
}

void BM_MarkerNames(benchmark::State& state) {
    const long entries = state.range(0);
    BenchDir& dir = dirFor(entries);
    dir.setMarker(kFlrEarly);
    const zemlok::DirIndex index(benchLookout(), dir.held().dir().fd());
    for (auto _ : state) {
        const auto names = zemlok::markerNames(index, zemlok::color::Failure);
        if (names.count != 1 || names.first.size() != 1) {
            state.SkipWithError("the listing is not the one marker in place");
            break;
        }
        benchmark::DoNotOptimize(names);
    }
    dir.setMarker(kNone);
    state.counters["entries"] = static_cast<double>(entries);
}

void BM_FullPassOfMarkers(benchmark::State& state) {
    const long entries = state.range(0);
    static std::map<long, std::unique_ptr<BenchDir>> dirs;
    auto& dir = dirs[entries];
    if (!dir) {
        dir = std::make_unique<BenchDir>(0);
        char name[32];
        for (long i = 0; i < entries; ++i) {
            std::snprintf(name, sizeof name, "marker%06ld.Red", i);
            touch(dir->path() / name);
        }
    }
    for (auto _ : state) {
        const zemlok::DirIndex index(benchLookout(), dir->held().dir().fd(), zemlok::DirIndex::onePass());
        const auto names = zemlok::markerNames(index, zemlok::color::Alert);
        benchmark::DoNotOptimize(names);
    }
    state.counters["entries"] = static_cast<double>(entries);
}

constexpr long kSizes[] = {10, 1000, 10000, 100000};

// With repetitions, the fastest one too: on a shared machine other work only
// ever adds time, so the minimum is the steadiest figure to divide.
double fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

// One run for each directory size, the fastest repetition kept as well.
void bySize(benchmark::internal::Benchmark* b) {
    b->ArgName("entries");
    for (long n : kSizes) b->Arg(n);
    b->ComputeStatistics("min", fastest)->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_Readdir)->Apply(bySize);
BENCHMARK(BM_Scan)
    ->ArgNames({"entries", "marker"})
    ->ArgsProduct({{std::begin(kSizes), std::end(kSizes)}, {kNone, kFlrEarly, kGrnOnly}})
    ->ComputeStatistics("min", fastest)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Watcher)
    ->ArgNames({"entries", "signal"})
    ->ArgsProduct({{std::begin(kSizes), std::end(kSizes)}, {0, 1}})
    ->ComputeStatistics("min", fastest)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IndexPoll)
    ->ArgNames({"entries", "change"})
    ->ArgsProduct({{std::begin(kSizes), std::end(kSizes)}, {0, 1, 2}})
    ->ComputeStatistics("min", fastest)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IndexWatcher)
    ->ArgNames({"entries", "signal"})
    ->ArgsProduct({{std::begin(kSizes), std::end(kSizes)}, {0, 1}})
    ->ComputeStatistics("min", fastest)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MarkerNames)->Apply(bySize);
BENCHMARK(BM_FullPassOfMarkers)->Apply(bySize);

// The console report, then every figure as a multiple of the readdir pass
// over the directory of the same size. With repetitions the minima are used.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    explicit RatioReporter(OutputOptions options) : ConsoleReporter(options) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const bool fastest = run.run_type == Run::RT_Aggregate && run.aggregate_name == "min";
            if (run.run_type == Run::RT_Aggregate && !fastest) continue;
            const auto entries = run.counters.find("entries");
            if (entries == run.counters.end()) continue;
            Row& row = rows_[run.run_name.str()];
            if (row.fastest && !fastest) continue;
            row = {static_cast<long>(entries->second.value), secondsPerIteration(run), fastest};
            if (run.run_name.function_name == "BM_Readdir") readdir_[row.entries] = row.seconds;
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        std::ostream& out = GetOutputStream();
        if (readdir_.empty()) {
            out << "\nNo BM_Readdir run to compare with: keep it in --benchmark_filter for the ratios.\n";
            return;
        }
        out << "\nCPU time per call as a multiple of one readdir pass over the same directory:\n";
        char line[160];
        for (const auto& [name, row] : rows_) {
            const auto base = readdir_.find(row.entries);
            if (name.rfind("BM_Readdir", 0) == 0 || base == readdir_.end() || base->second <= 0) continue;
            std::snprintf(line, sizeof line, "  %-40s %11.2f us  = %#8.3g x readdir (%.1f us)\n", name.c_str(),
                          row.seconds * 1e6, row.seconds / base->second, base->second * 1e6);
            out << line;
        }
    }

private:
    struct Row {
        long entries = 0;
        double seconds = 0;
        bool fastest = false;  // the minimum over repetitions
    };

    static double secondsPerIteration(const Run& run) {
        return run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
    }

    std::map<std::string, Row> rows_;
    std::map<long, double> readdir_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    const fs::path root = benchRoot();
    benchmark::AddCustomContext("bench_dirs", root.string() + " (" + fileSystemOf(root) + ")");
    // All made before the first run, so that no run pays for the making.
    for (long n : kSizes) dirFor(n);
    // Colour only on a terminal: the figures are often kept in a file.
    RatioReporter reporter(isatty(STDOUT_FILENO) ? benchmark::ConsoleReporter::OO_Defaults
                                                 : benchmark::ConsoleReporter::OO_Tabular);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
