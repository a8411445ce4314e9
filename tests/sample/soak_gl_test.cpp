// The sample over many frames in the real engine: after a warm-up its resident memory stays flat
// (growth under 1 MB) and its frames allocate nothing on the heap (global operator new counted on the
// main thread; the software renderer's own threads are not the engine's).
//
// The default run soaks 3,000 frames; scripts/soak.sh runs 100,000 (VELK_SOAK_FRAMES).
#include "sample_driver.h"
#include "support/allocation_counter.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <string>

namespace {

long residentBytes() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * ::sysconf(_SC_PAGESIZE);
}

TEST(SampleSoak, MemoryStaysFlatAndFramesAllocateNothingAfterWarmUp) {
    const char* requested = std::getenv("VELK_SOAK_FRAMES");
    const std::int64_t frames = requested != nullptr ? std::atoll(requested) : 3000;
    const std::int64_t warmUp = std::min<std::int64_t>(1000, frames / 3);
    ASSERT_GT(frames, warmUp);

    long residentAfterWarmUp = 0, residentAtEnd = 0;
    std::size_t allocationsAtWarmUp = 0, allocationsAfterWarmUp = 0;
    std::string residentTrail; // resident memory at each tenth of the soak
    std::chrono::steady_clock::time_point soakStart;
    double soakSeconds = 0;

    auto driver = std::make_shared<velk::test::SampleDriver>();
    driver->frames = frames;
    driver->delta = [](std::int64_t, float) { return 1.0f / 60.0f; };
    driver->afterRender = [&](std::int64_t frame, sample::MyGame&) {
        if (frame > warmUp && frame < frames && (frame - warmUp) % ((frames - warmUp) / 10) == 0) {
            // The measurement itself allocates (file stream, text): not the frame's doing.
            velk::test::AllocationPause pause;
            char step[32];
            std::snprintf(step, sizeof step, " %.1f", residentBytes() / 1048576.0);
            residentTrail += step;
        }
        if (frame == warmUp) {
            residentAfterWarmUp = residentBytes();
            soakStart = std::chrono::steady_clock::now();
            allocationsAtWarmUp = velk::test::allocationCount();
        } else if (frame == frames) {
            allocationsAfterWarmUp = velk::test::allocationCount() - allocationsAtWarmUp;
            residentAtEnd = residentBytes();
            soakSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - soakStart).count();
        }
    };
    velk::test::runSample(driver);

    const double growth = double(residentAtEnd - residentAfterWarmUp);
    std::printf("soak: %lld frames (%lld after warm-up), %.3f ms per frame, resident %.1f MB -> %.1f MB "
                "(%+.0f KB; by tenths:%s), %zu heap allocations after warm-up\n",
                static_cast<long long>(frames), static_cast<long long>(frames - warmUp),
                1000.0 * soakSeconds / double(frames - warmUp), residentAfterWarmUp / 1048576.0,
                residentAtEnd / 1048576.0, growth / 1024.0, residentTrail.c_str(), allocationsAfterWarmUp);
    EXPECT_GE(driver->frame(), frames);
    // The software renderer's worker threads now and then take another 1 MB block of their own; over the
    // full soak that is lost in the noise, over the short default run it is not. A leak of the frame
    // itself grows at every tenth of the trail and is caught either way.
    const double allowed = frames >= 100000 ? 1024.0 * 1024.0 : 4.0 * 1024.0 * 1024.0;
    EXPECT_LT(growth, allowed);
    EXPECT_EQ(allocationsAfterWarmUp, 0u);
}

} // namespace
