// Object pools: a bounded last-in-first-out free list of reusable objects, so that objects needed anew
// every frame are recycled instead of allocated.
//
// A pool cannot make objects itself: each user derives a pool that supplies `newObject`. `obtain`
// hands out the most recently freed object, or a new one when none is free; `free` takes an object
// back, keeps it while fewer than `max` are held and always runs the `reset` hook on it. Each object
// handed out must be freed exactly once; debug builds catch an object freed twice.
//
// Use:
//
//     struct Spark { float x = 0.0f, y = 0.0f; };
//     struct Sparks : Pool<Spark> {
//         Sparks() : Pool(16, 256) {} // room for 16 at first, at most 256 kept
//         std::shared_ptr<Spark> newObject() override { return std::make_shared<Spark>(); }
//     };
//     Sparks pool;
//     std::shared_ptr<Spark> spark = pool.obtain();
//     pool.free(spark); // exactly once
#pragma once

#include "velk/error.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace velk::pool {

/// Marker for poolable objects; `Pool` does not require it.
class IPoolable {
public:
    virtual ~IPoolable() = default;
};

template <class T>
class Pool {
public:
    /// An empty pool with room for `initialCapacity` objects that keeps at most `max`.
    Pool(std::int32_t initialCapacity, std::int32_t max) : max(max) {
        check(initialCapacity >= 0 && max >= 0, "negative pool size");
        freeObjects.reserve(static_cast<std::size_t>(std::min(initialCapacity, max)));
    }
    virtual ~Pool() = default;
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    /// The most recently freed object, or a new one from `newObject`.
    virtual std::shared_ptr<T> obtain() {
        if (freeObjects.empty()) return newObject();
        std::shared_ptr<T> object = std::move(freeObjects.back());
        freeObjects.pop_back();
        return object;
    }

    /// Takes `object` back: kept while fewer than `max` objects are free, dropped otherwise; `reset`
    /// runs on it in both cases.
    virtual void free(std::shared_ptr<T> object) {
        if (object == nullptr) raiseAssert("object shouldn't be null");
#ifndef NDEBUG
        // A second free would let `obtain` hand the same object to two owners.
        check(std::find(freeObjects.begin(), freeObjects.end(), object) == freeObjects.end(),
              "object freed twice");
#endif
        T& freed = *object;
        if (freeObjects.size() < static_cast<std::size_t>(max)) {
            freeObjects.push_back(std::move(object));
            peak = std::max(peak, static_cast<std::int32_t>(freeObjects.size()));
        }
        reset(freed);
    }

    /// Most objects the free list keeps.
    const std::int32_t max;
    /// Largest free-list length reached by a `free` that kept its object.
    std::int32_t peak = 0;
    /// The free list, a stack: the last element is the most recently freed object.
    std::vector<std::shared_ptr<T>> freeObjects;

protected:
    /// Makes a new object; every pool supplies it.
    virtual std::shared_ptr<T> newObject() = 0;
    /// Runs on every object given to `free`, after it was kept or dropped.
    virtual void reset(T& object) { (void)object; }
};

} // namespace velk::pool
