// Model loading beside a raw simdjson DOM parse of the same file: loadModelData reads the file,
// checks it as UTF-8, parses it and builds the records; the reference reads the file and parses it.
// Both keep their parser between loads (the loader its thread's), so a load pays for its text.
//
// The model is generated deterministically into a temporary file: one skinned mesh of 40000 vertices
// (12 floats each, written in their shortest round-trip form as an exporter would), 60000 indices,
// a 30-node tree with bind poses and a 30-keyframe animation of every node; about 6.7 MB.
//
// Counters of BM_ModelLoader_vsRawParse (the two interleaved in one loop, so machine noise hits both):
//   throughputRatio  loadModelData throughput / raw parse throughput
//   peakAllocX       peak live heap bytes during one loadModelData / file size, its parser already
//                    kept (all allocations, reserved or touched)
//   rawPeakAllocX    the same for the raw parse
//   peakRssX         peak resident memory added by the first loadModelData / file size, its parser
//                    made by that load, measured in a fresh child process whose allocator returns
//                    large blocks to the system
//   rawPeakRssX      the same for the raw parse
#include "velk/gfx/model_loader.h"

#include <benchmark/benchmark.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/partitioner.h>
#include <simdjson.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <malloc.h>
#include <new>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

// ---------------------------------------------------------------------------------------------
// Heap accounting: live and peak bytes while counting is on (off everywhere else in the binary).
// ---------------------------------------------------------------------------------------------

namespace {
std::atomic<bool> counting{false};
std::atomic<long long> liveBytes{0};
std::atomic<long long> peakBytes{0};

void noteAllocation(void* p) {
    const long long live =
        liveBytes.fetch_add(static_cast<long long>(malloc_usable_size(p)), std::memory_order_relaxed) +
        static_cast<long long>(malloc_usable_size(p));
    long long peak = peakBytes.load(std::memory_order_relaxed);
    while (live > peak && !peakBytes.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {}
}
} // namespace

void* operator new(std::size_t size) {
    void* p = std::malloc(size != 0 ? size : 1);
    if (p == nullptr) throw std::bad_alloc();
    if (counting.load(std::memory_order_relaxed)) noteAllocation(p);
    return p;
}

void operator delete(void* p) noexcept {
    if (p != nullptr && counting.load(std::memory_order_relaxed))
        liveBytes.fetch_sub(static_cast<long long>(malloc_usable_size(p)), std::memory_order_relaxed);
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

using velk::gfx::modelloader::loadModelData;

// The reference: read the same file and parse it into a DOM with a parser kept between loads, as the
// loader keeps its thread's parser.
simdjson::dom::parser& rawParser() {
    static simdjson::dom::parser parser;
    return parser;
}

std::size_t rawParse(const std::string& path) {
    simdjson::padded_string text;
    if (simdjson::padded_string::load(path).get(text)) std::abort();
    simdjson::dom::element root;
    if (rawParser().parse(text).get(root)) std::abort();
    return text.size();
}

long statusKb(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::atol(line.c_str() + std::char_traits<char>::length(field) + 1);
    return -1;
}

/// Peak resident bytes that `body` adds, run in a child process whose allocator takes large blocks from
/// the system and gives them back; -1 when it cannot be measured. Call before the process has loaded
/// anything, so the child inherits no retained heap.
template <class F>
double peakResidentBytes(F&& body) {
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::mallopt(M_MMAP_THRESHOLD, 64 * 1024);
        ::mallopt(M_TRIM_THRESHOLD, 64 * 1024);
        // A first load: the parsers kept by loads the parent ran are dropped.
        velk::gfx::modelloader::releaseParser();
        rawParser() = simdjson::dom::parser();
        const long before = statusKb("VmRSS:");
        double extra = -1;
        std::ofstream reset("/proc/self/clear_refs");
        reset << "5" << std::flush; // resets the high-water mark to the current size
        if (reset) {
            body();
            extra = static_cast<double>(statusKb("VmHWM:") - before) * 1024.0;
        }
        [[maybe_unused]] auto written = ::write(fds[1], &extra, sizeof extra);
        ::_exit(0);
    }
    ::close(fds[1]);
    double extra = -1;
    if (child < 0 || ::read(fds[0], &extra, sizeof extra) != sizeof extra) extra = -1;
    ::close(fds[0]);
    if (child > 0) ::waitpid(child, nullptr, 0);
    return extra;
}

// ---------------------------------------------------------------------------------------------
// The generated model file
// ---------------------------------------------------------------------------------------------

class ModelFile {
public:
    /// `vertices` vertices (indices stay below 65536); `measure` runs the peak resident measurements,
    /// which must come before the process has loaded anything.
    explicit ModelFile(int vertices = 40000, bool measure = true)
        : path_("/tmp/velk_bench_model_" + std::to_string(::getpid()) + "_" + std::to_string(vertices) +
                ".g3dj") {
        std::ofstream out(path_, std::ios::binary);
        std::string chunk;
        uint32_t seed = 12345;
        auto next = [&seed] { // deterministic values in [-1, 1)
            seed = seed * 1664525u + 1013904223u;
            return static_cast<float>(seed >> 8) / static_cast<float>(1u << 23) - 1.0f;
        };
        auto number = [&chunk](float value) {
            char text[32];
            auto end = std::to_chars(text, text + sizeof text, value).ptr;
            std::string_view written(text, static_cast<std::size_t>(end - text));
            chunk += written;
            if (written.find_first_of(".e") == std::string_view::npos) chunk += ".0";
        };
        auto flush = [&] {
            out << chunk;
            chunk.clear();
        };
        auto vector = [&](int count, bool unit) {
            chunk += '[';
            for (int i = 0; i < count; ++i) {
                if (i != 0) chunk += ", ";
                number(unit ? (i == count - 1 ? 1.0f : 0.0f) : next());
            }
            chunk += ']';
        };

        constexpr int floatsPerVertex = 12, indices = 60000, nodes = 30, keyframes = 30;
        const int indexed = std::min(vertices, 65536);
        chunk += "{\n  \"version\": [0, 1],\n  \"id\": \"bench\",\n  \"meshes\": [{\n    \"attributes\": "
                 "[\"POSITION\", \"NORMAL\", \"TEXCOORD0\", \"BLENDWEIGHT0\", \"BLENDWEIGHT1\"],\n    "
                 "\"vertices\": [\n";
        for (int v = 0; v < vertices; ++v) {
            chunk += "      ";
            for (int f = 0; f < floatsPerVertex; ++f) {
                number(next());
                if (v != vertices - 1 || f != floatsPerVertex - 1) chunk += ", ";
            }
            chunk += '\n';
            if (chunk.size() > 1 << 16) flush();
        }
        chunk += "    ],\n    \"parts\": [{\"id\": \"body\", \"type\": \"TRIANGLES\", \"indices\": [";
        for (int i = 0; i < indices; ++i) {
            if (i != 0) chunk += ", ";
            chunk += std::to_string((i * 7919) % indexed);
            if (chunk.size() > 1 << 16) flush();
        }
        chunk += "]}]\n  }],\n  \"materials\": [{\"id\": \"skin\", \"textures\": [{\"id\": \"t\", "
                 "\"filename\": \"skin.png\", \"type\": \"DIFFUSE\"}]}, {\"id\": \"bare\"}],\n  \"nodes\": [";
        for (int n = 0; n < nodes; ++n) {
            chunk += "{\"id\": \"node" + std::to_string(n) + "\", \"translation\": ";
            vector(3, false);
            chunk += ", \"rotation\": ";
            vector(4, true);
            if (n == 0) {
                chunk += ", \"parts\": [{\"meshpartid\": \"body\", \"materialid\": \"skin\", \"bones\": [";
                for (int b = 0; b < nodes; ++b) {
                    chunk += std::string(b != 0 ? ", " : "") + "{\"node\": \"node" + std::to_string(b) +
                             "\", \"translation\": ";
                    vector(3, false);
                    chunk += ", \"rotation\": ";
                    vector(4, true);
                    chunk += ", \"scale\": [1.0, 1.0, 1.0]}";
                }
                chunk += "]}]";
            }
            chunk += ", \"children\": [";
        }
        for (int n = 0; n < nodes; ++n) chunk += "]}";
        chunk += "],\n  \"animations\": [{\"id\": \"run\", \"bones\": [";
        for (int n = 0; n < nodes; ++n) {
            chunk += std::string(n != 0 ? ", " : "") + "{\"boneId\": \"node" + std::to_string(n) +
                     "\", \"keyframes\": [";
            for (int k = 0; k < keyframes; ++k) {
                chunk += std::string(k != 0 ? ", " : "") + "{\"keytime\": " + std::to_string(k * 33) +
                         ".0, \"translation\": ";
                vector(3, false);
                chunk += ", \"rotation\": ";
                vector(4, false);
                chunk += ", \"scale\": [1.0, 1.0, 1.0]}";
            }
            chunk += "]}";
        }
        chunk += "]}]\n}\n";
        flush();
        out.close();
        size_ = static_cast<std::size_t>(std::ifstream(path_, std::ios::binary | std::ios::ate).tellg());
        if (!measure) return;
        loadRss_ = peakResidentBytes([this] {
            velk::gfx::modelloader::ModelData model = loadModelData(path_);
            benchmark::DoNotOptimize(model);
        });
        rawRss_ = peakResidentBytes([this] { benchmark::DoNotOptimize(rawParse(path_)); });
    }
    ~ModelFile() { std::remove(path_.c_str()); }

    const std::string& path() const { return path_; }
    std::size_t size() const { return size_; }
    double loadPeakResident() const { return loadRss_; }
    double rawPeakResident() const { return rawRss_; }

private:
    std::string path_;
    std::size_t size_ = 0;
    double loadRss_ = -1;
    double rawRss_ = -1;
};

const ModelFile& modelFile() {
    static const ModelFile file;
    return file;
}

template <class F>
double peakAllocationBytes(F&& body) {
    liveBytes = 0;
    peakBytes = 0;
    counting = true;
    body();
    counting = false;
    return static_cast<double>(peakBytes.load());
}

void BM_ModelLoader_loadModelData(benchmark::State& state) {
    const ModelFile& file = modelFile();
    for (auto _ : state) benchmark::DoNotOptimize(loadModelData(file.path()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(file.size()));
}
BENCHMARK(BM_ModelLoader_loadModelData)->Unit(benchmark::kMillisecond);

void BM_ModelLoader_rawDomParseReference(benchmark::State& state) {
    const ModelFile& file = modelFile();
    for (auto _ : state) benchmark::DoNotOptimize(rawParse(file.path()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(file.size()));
}
BENCHMARK(BM_ModelLoader_rawDomParseReference)->Unit(benchmark::kMillisecond);

void BM_ModelLoader_vsRawParse(benchmark::State& state) {
    const ModelFile& file = modelFile();
    const double size = static_cast<double>(file.size());
    using Clock = std::chrono::steady_clock;
    Clock::duration load{}, raw{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        benchmark::DoNotOptimize(loadModelData(file.path()));
        const auto t1 = Clock::now();
        benchmark::DoNotOptimize(rawParse(file.path()));
        const auto t2 = Clock::now();
        load += t1 - t0;
        raw += t2 - t1;
    }
    state.counters["throughputRatio"] =
        std::chrono::duration<double>(raw).count() / std::chrono::duration<double>(load).count();
    state.counters["peakAllocX"] =
        peakAllocationBytes([&] { benchmark::DoNotOptimize(loadModelData(file.path())); }) / size;
    state.counters["rawPeakAllocX"] =
        peakAllocationBytes([&] { benchmark::DoNotOptimize(rawParse(file.path())); }) / size;
    state.counters["peakRssX"] = file.loadPeakResident() / size;
    state.counters["rawPeakRssX"] = file.rawPeakResident() / size;
    state.counters["fileMB"] = size / 1e6;
}
BENCHMARK(BM_ModelLoader_vsRawParse)->Unit(benchmark::kMillisecond);

/// Resident bytes of the process now.
double residentBytes() { return static_cast<double>(statusKb("VmRSS:")) * 1024.0; }

// 16 loads of a 21 MB model from oneTBB tasks, the way a game loads its levels in the background, and
// the resident memory they leave behind (run it alone, `--benchmark_filter=backgroundLoads`, for a
// process that has loaded nothing else):
//   residentMB         resident memory the loads added, once all are done
//   trimmedMB          the same after malloc_trim(0) gave the heaps' free pages back
//   keptMB             what the loader keeps for later loads (`keptBytes`)
//   releasedMB         resident memory added after `releaseParser` and malloc_trim(0)
void BM_ModelLoader_backgroundLoads(benchmark::State& state) {
    static const ModelFile file(125000, false);
    velk::gfx::modelloader::releaseParser();
    ::malloc_trim(0);
    const double before = residentBytes();
    double resident = 0, trimmed = 0, kept = 0;
    for (auto _ : state) {
        oneapi::tbb::parallel_for(
            0, 16, [&](int) { benchmark::DoNotOptimize(loadModelData(file.path())); },
            oneapi::tbb::simple_partitioner());
        resident = residentBytes() - before;
        ::malloc_trim(0);
        trimmed = residentBytes() - before;
        kept = static_cast<double>(velk::gfx::modelloader::keptBytes());
    }
    velk::gfx::modelloader::releaseParser();
    ::malloc_trim(0);
    state.counters["residentMB"] = resident / 1e6;
    state.counters["trimmedMB"] = trimmed / 1e6;
    state.counters["keptMB"] = kept / 1e6;
    state.counters["releasedMB"] = (residentBytes() - before) / 1e6;
    state.counters["fileMB"] = static_cast<double>(file.size()) / 1e6;
}
BENCHMARK(BM_ModelLoader_backgroundLoads)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
