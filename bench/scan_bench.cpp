// One poll's scan on directories of 10, 1000 and 10000 plain
// entries: with no marker (all four searches read the whole directory), with
// a "*.Flr" marker placed early in directory order (one search that stops at
// it), and with only a "*.Grn" marker (three whole searches, then one that
// stops at it). The counter marker_pos is the marker's place in readdir order.
// Beside it, the marker listing of a shown tag's tooltip on the same directories.
//   scan_bench [--benchmark_filter=...]      (directories under $TMPDIR or /tmp)
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "dirindex.h"
#include "status.h"

namespace {

namespace fs = std::filesystem;

enum Marker { kNone = 0, kFlrEarly = 1, kGrnOnly = 2 };

long positionOf(const std::string& dir, const std::string& name) {
    long pos = 0;
    DIR* d = opendir(dir.c_str());
    if (!d) return -1;
    while (const dirent* e = readdir(d)) {
        if (name == e->d_name) break;
        ++pos;
    }
    closedir(d);
    return pos;
}

void touch(const fs::path& p) { std::ofstream(p).put('\0'); }

struct BenchDir {
    std::string path;
    long markerPos = -1;

    BenchDir(long entries, Marker marker) {
        std::string tmpl = (fs::temp_directory_path() / "zemlok-bench-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
        path = tmpl;
        char name[32];
        for (long i = 0; i < entries; ++i) {
            std::snprintf(name, sizeof name, "entry%06ld.dat", i);
            touch(fs::path(path) / name);
        }
        if (marker == kNone) return;
        const char* ext = marker == kFlrEarly ? "Flr" : "Grn";
        // Of some candidate names keep the one that readdir returns first.
        std::string best;
        for (int i = 0; i < 64; ++i) {
            std::snprintf(name, sizeof name, "m%02d.%s", i, ext);
            touch(fs::path(path) / name);
        }
        for (int i = 0; i < 64; ++i) {
            std::snprintf(name, sizeof name, "m%02d.%s", i, ext);
            const long pos = positionOf(path, name);
            if (markerPos < 0 || pos < markerPos) markerPos = pos, best = name;
        }
        for (int i = 0; i < 64; ++i) {
            std::snprintf(name, sizeof name, "m%02d.%s", i, ext);
            if (best != name) fs::remove(fs::path(path) / name);
        }
        markerPos = positionOf(path, best);
    }
    ~BenchDir() { fs::remove_all(path); }
};

BenchDir& dirFor(long entries, Marker marker) {
    static std::map<std::pair<long, int>, std::unique_ptr<BenchDir>> dirs;
    auto& slot = dirs[{entries, marker}];
    if (!slot) slot = std::make_unique<BenchDir>(entries, marker);
    return *slot;
}

void BM_Scan(benchmark::State& state) {
    const long entries = state.range(0);
    const auto marker = static_cast<Marker>(state.range(1));
    BenchDir& dir = dirFor(entries, marker);
    const zemlok::StatusColor expected =
        marker == kNone ? zemlok::color::None : marker == kFlrEarly ? zemlok::color::Failure : zemlok::color::Green;
    const zemlok::WorkDir held = zemlok::WorkDir::hold(dir.path);
    for (auto _ : state) {
        const zemlok::StatusColor c = zemlok::scan(held);
        if (c != expected) state.SkipWithError("unexpected status");
        benchmark::DoNotOptimize(c);
    }
    state.counters["entries"] = static_cast<double>(entries);
    state.counters["marker_pos"] = static_cast<double>(dir.markerPos);
    state.SetLabel(marker == kNone ? "no marker" : marker == kFlrEarly ? "Flr marker early" : "Grn marker only");
}

BENCHMARK(BM_Scan)
    ->ArgNames({"entries", "marker"})
    ->ArgsProduct({{10, 1000, 10000}, {kNone, kFlrEarly, kGrnOnly}})
    ->Unit(benchmark::kMicrosecond);

// The tooltip's listing, which a shown tag adds to each poll: from the
// index, a walk over its candidate entries (not the directory) and a sort.
void BM_MarkerNames(benchmark::State& state) {
    const long entries = state.range(0);
    const zemlok::WorkDir held = zemlok::WorkDir::hold(dirFor(entries, kFlrEarly).path);
    const zemlok::DirIndex index(held.dir().fd());
    for (auto _ : state) {
        const auto names = zemlok::markerNames(index, zemlok::color::Failure);
        if (names.size() != 1) state.SkipWithError("unexpected listing");
        benchmark::DoNotOptimize(names);
    }
    state.counters["entries"] = static_cast<double>(entries);
}

BENCHMARK(BM_MarkerNames)->ArgName("entries")->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
