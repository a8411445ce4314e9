/*
 * Tests velk's object pool through a subclass that numbers each new object and records every
 * reset. Obtain builds an object only when the free list is empty, and otherwise hands back the
 * most recently freed one. Free resets every object but stores no more than the pool's maximum.
 * Null frees, and double frees in debug builds, raise assertion errors. The tests read the pool's
 * free list and `peak` directly.
 */
#include "velk/pool.h"

#include "support/message_of.h"
#include "velk/error.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using velk::test::messageOf;

struct Item {
    int id;
    int state = 0;
};

// Numbers its objects and records what `reset` saw.
class ItemPool : public velk::pool::Pool<Item> {
public:
    ItemPool(std::int32_t initialCapacity, std::int32_t max) : Pool(initialCapacity, max) {}

    int made = 0;
    std::vector<int> resetIds;
    std::vector<bool> keptWhenReset;

protected:
    // Ids start at 1 because `made` is pre-incremented, so the first three objects are 1, 2, 3.
    std::shared_ptr<Item> newObject() override { return std::make_shared<Item>(Item{++made}); }
    void reset(Item& item) override {
        resetIds.push_back(item.id);
        // This is true only when the item already sits on top of the free list at reset time,
        // which shows whether free stored it before resetting it.
        keptWhenReset.push_back(!freeObjects.empty() && freeObjects.back().get() == &item);
        item.state = 0;
    }
};

// Lists ids in container order, so for the free list the last one is the next to be obtained.
std::vector<int> ids(const std::vector<std::shared_ptr<Item>>& items) {
    std::vector<int> out;
    for (const auto& item : items) out.push_back(item->id);
    return out;
}

TEST(Pool, EmptyPoolMakesNewObjects) {
    ItemPool pool(16, 1024);
    auto a = pool.obtain();
    auto b = pool.obtain();
    EXPECT_NE(a, b);
    EXPECT_EQ(pool.made, 2);
    EXPECT_TRUE(pool.freeObjects.empty());
}

TEST(Pool, HandsOutTheMostRecentlyFreedFirst) {
    ItemPool pool(16, 1024);
    auto a = pool.obtain();
    auto b = pool.obtain();
    pool.free(a);
    pool.free(b);
    EXPECT_EQ(pool.obtain(), b);
    EXPECT_EQ(pool.obtain(), a);
    EXPECT_EQ(pool.obtain()->id, 3); // none left: a new one
}

TEST(Pool, KeepsAtMostMaxAndResetsEveryFreedObject) {
    struct Case {
        std::int32_t max;
        std::vector<int> kept;
        std::int32_t peak;
    };
    // For example, with max 2 the three frees keep ids 1 and 2, drop 3 after resetting it, and
    // leave peak at 2; with max 0 nothing is kept.
    const Case cases[] = {{2, {1, 2}, 2}, {3, {1, 2, 3}, 3}, {1024, {1, 2, 3}, 3}, {0, {}, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.max);
        ItemPool pool(16, c.max);
        std::vector<std::shared_ptr<Item>> items{pool.obtain(), pool.obtain(), pool.obtain()};
        for (auto& item : items) {
            item->state = 7;
            pool.free(item);
        }
        EXPECT_EQ(ids(pool.freeObjects), c.kept);
        EXPECT_EQ(pool.resetIds, (std::vector<int>{1, 2, 3}));
        for (const auto& item : items) EXPECT_EQ(item->state, 0);
        // reset runs last: a kept object is already on the free list when it is reset
        std::vector<bool> kept;
        // The first `kept.size()` freed items are the stored ones, so only their flags are
        // expected true.
        for (std::size_t i = 0; i < items.size(); ++i) kept.push_back(i < c.kept.size());
        EXPECT_EQ(pool.keptWhenReset, kept);
        EXPECT_EQ(pool.peak, c.peak);

        for (std::size_t i = 0; i < c.kept.size(); ++i) pool.obtain();
        EXPECT_EQ(pool.peak, c.peak); // obtaining does not lower it
    }
}

TEST(Pool, FreeOfNullIsABrokenContract) {
    ItemPool pool(16, 1024);
    EXPECT_EQ(messageOf<velk::AssertError>([&] { pool.free(nullptr); }), "object shouldn't be null");
    EXPECT_TRUE(pool.resetIds.empty());
}

TEST(Pool, ObjectFreedTwiceIsCaughtInDebugBuilds) {
#ifdef NDEBUG
    GTEST_SKIP() << "checked in debug builds only";
#else
    ItemPool pool(16, 1024);
    auto a = pool.obtain();
    auto b = pool.obtain();
    pool.free(a);
    pool.free(b);
    EXPECT_EQ(messageOf<velk::AssertError>([&] { pool.free(a); }), "object freed twice");
    // The rejected second free leaves the list unchanged.
    EXPECT_EQ(ids(pool.freeObjects), (std::vector<int>{1, 2})); // not stored twice
#endif
}

} // namespace
