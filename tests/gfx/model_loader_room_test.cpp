// The room the model loader keeps between loads: how much stays with each thread, that one call frees
// it all, and that a load whose memory ran out leaves its thread's room usable.
#include "velk/gfx/model_loader.h"

#include "support/capture_logger.h"
#include "support/message_of.h"

#include <gtest/gtest.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/partitioner.h>
#include <oneapi/tbb/task_arena.h>

#include <cstddef>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <latch>
#include <new>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

// ---------------------------------------------------------------------------------------------
// Allocation failures on demand: on a thread that sets `failingAllocation` to n, its n-th
// allocation through `operator new` from then on raises `std::bad_alloc`.
// ---------------------------------------------------------------------------------------------

namespace {
thread_local int failingAllocation = 0;

void* allocate(std::size_t size) {
    if (failingAllocation > 0 && --failingAllocation == 0) throw std::bad_alloc();
    if (void* p = std::malloc(size != 0 ? size : 1)) return p;
    throw std::bad_alloc();
}
} // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size != 0 ? size : 1); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size != 0 ? size : 1); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

using namespace velk::gfx::modelloader;
using velk::test::ScopedCaptureLogger;

class ModelLoaderRoom : public testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::path(testing::TempDir()) / ("velk_model_loader_room_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override {
        releaseParser();
        std::filesystem::remove_all(dir_);
    }

    /// A model of `vertices` positions: its room is some 15 bytes per byte of its text.
    std::string write(const std::string& name, std::size_t vertices) {
        std::string text = R"({"version": [0, 1], "materials": [], "meshes": [{"attributes": ["POSITION"], "vertices": [)";
        for (std::size_t v = 0; v < vertices; ++v)
            text += (v == 0 ? "" : ", ") + std::to_string(v) + ".25, -1.5, " + std::to_string(v % 97) + ".75";
        text += R"(], "parts": [{"id": "points", "type": "POINTS", "indices": [0]}]}]})";
        const std::string path = (dir_ / name).string();
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    std::filesystem::path dir_;
    ScopedCaptureLogger quiet_; // the loads' log lines are checked elsewhere
};

TEST_F(ModelLoaderRoom, WhatThreadsKeepIsBoundedAndOneCallFreesIt) {
    const std::string large = write("large.g3dj", 60000); // some 1.5 MB: more room than a thread keeps
    const std::string small = write("small.g3dj", 1000);

    releaseParser();
    EXPECT_EQ(keptBytes(), 0u);
    loadModelData(large, {.threads = 1});
    const std::size_t one = keptBytes(); // what one load of the large file keeps
    ASSERT_GT(one, keptBytesPerThread);
    releaseParser();
    EXPECT_EQ(keptBytes(), 0u);

    // Threads of the application's own, each loading the large file and then the small one, stay alive
    // while what they keep is looked at and freed from this thread.
    constexpr std::size_t kThreads = 4;
    std::latch loaded(kThreads), looked(1);
    std::vector<std::thread> threads;
    std::vector<std::string> failures(kThreads);
    for (std::size_t t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            try {
                loadModelData(large);
                loadModelData(small);
            } catch (const std::exception& e) {
                failures[t] = e.what();
            }
            loaded.count_down();
            looked.wait();
        });
    loaded.wait();
    const std::size_t kept = keptBytes();
    releaseParser();
    const std::size_t afterRelease = keptBytes();
    looked.count_down();
    for (std::thread& thread : threads) thread.join();
    for (const std::string& failure : failures) EXPECT_EQ(failure, "");
    EXPECT_LE(kept, one + kThreads * keptBytesPerThread);
    EXPECT_GT(kept, 0u); // the loads keep room for the next ones
    EXPECT_EQ(afterRelease, 0u);

    // 16 loads from oneTBB tasks, the way a game loads its levels in the background: the workers keep
    // no more than the bound once the loads are done, and the same call frees it.
    oneapi::tbb::parallel_for(
        0, 16, [&](int) { loadModelData(large); }, oneapi::tbb::simple_partitioner());
    const auto workers = static_cast<std::size_t>(oneapi::tbb::this_task_arena::max_concurrency());
    EXPECT_LE(keptBytes(), one + workers * keptBytesPerThread);
    releaseParser();
    EXPECT_EQ(keptBytes(), 0u);

    // Loads one after the other on this thread reuse what the first one made.
    loadModelData(large);
    EXPECT_EQ(keptBytes(), one);
    loadModelData(small);
    loadModelData(large);
    EXPECT_EQ(keptBytes(), one);
}

TEST_F(ModelLoaderRoom, ALoadThatRanOutOfMemoryLeavesItsThreadsRoomUsable) {
    const std::string path = write("model.g3dj", 100);
    std::string failure, before, after;
    std::size_t keptBefore = 0, keptAfter = 0;
    // A thread of its own, so that its room is made by the failing load.
    std::thread([&] {
        failingAllocation = 1; // the load's first allocation fails
        try {
            loadModelData(path);
            failure = velk::test::kNothingRaised;
        } catch (const ModelFileError& e) {
            failure = e.what();
        } catch (const std::exception& e) {
            failure = std::string("not a ModelFileError: ") + e.what();
        }
        failingAllocation = 0;
        keptBefore = keptBytes();
        loadModelData(path);
        keptAfter = keptBytes();
    }).join();
    EXPECT_EQ(failure, path + ": not enough memory to load the model");
    EXPECT_GT(keptAfter, keptBefore); // the thread keeps the room of its next load
}

} // namespace
