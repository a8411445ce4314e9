/*
 * Checks ArrayMap, which keeps keys and values in two parallel vectors. The first `size` slots
 * hold the entries in insertion order. The slots after them, up to capacity(), hold default keys
 * and values, and lookups must not find them. The helpers read only the entry slots, while
 * separate loops inspect the spare ones. The cases cover lookup by key equality, put appending,
 * replacing and growing a full map, clear and resize, copying another map whole or by range, and
 * the rule that a throwing copy leaves the map exactly as it was.
 */
#include "velk/collections/array_map.h"

#include "support/message_of.h"
#include "velk/error.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using velk::collections::arraymap::ArrayMap;
using velk::test::messageOf;

// A value that starts as NaN, like the engine's matrices.
struct Pose {
    // NaN is unequal even to itself, so the tests spot a slot still holding the default value with
    // std::isnan rather than by comparison.
    float m = std::numeric_limits<float>::quiet_NaN();
};

struct Node {
    std::string id;
};

using StringMap = ArrayMap<std::string, Pose>;
using NodeMap = ArrayMap<std::shared_ptr<Node>, Pose>;

// Copies only the first map.size keys: the slots after them are spare, not entries.
std::vector<std::string> entryKeys(const StringMap& map) {
    return {map.keys.begin(), map.keys.begin() + map.size};
}
// Collects each entry's Pose value in slot order, stopping at map.size so spare NaN values stay
// out.
std::vector<float> entryValues(const StringMap& map) {
    std::vector<float> out;
    for (std::int32_t i = 0; i < map.size; ++i) out.push_back(map.values[static_cast<std::size_t>(i)].m);
    return out;
}
using Keys = std::vector<std::string>;
using Values = std::vector<float>;

// Capacity 16 gives 16 slots in each vector and no entries. Even the empty string, which equals
// every spare key, is not found, so indexOfKey looks only among the entries.
TEST(ArrayMap, NewMapHasOnlyDefaultSlots) {
    StringMap map(true, 16);
    EXPECT_EQ(map.size, 0);
    EXPECT_EQ(map.capacity(), 16);
    EXPECT_EQ(map.values.size(), 16u);
    for (const auto& key : map.keys) EXPECT_EQ(key, "");
    for (const auto& value : map.values) EXPECT_TRUE(std::isnan(value.m));
    EXPECT_EQ(map.indexOfKey("bone"), -1);
    EXPECT_EQ(map.indexOfKey(""), -1);
}

// Each step gives the slot put returns and the size and capacity after it. From capacity 2, A and
// B take slots 0 and 1, and C finds the map full, so capacity becomes 3 rather than doubling.
// Putting B again returns its slot 1 with size unchanged.
TEST(ArrayMap, PutAppendsReplacesAndGrowsByOneSlot) {
    StringMap map(true, 2);
    struct Step {
        const char* key;
        float value;
        std::int32_t slot;
        std::int32_t size;
        std::int32_t capacity;
    };
    const Step steps[] = {
        {"A", 1, 0, 1, 2},  {"B", 2, 1, 2, 2}, {"C", 3, 2, 3, 3}, // third key grows the full map by one
        {"B", 20, 1, 3, 3},                                       // existing key: same slot, new value
        {"D", 4, 3, 4, 4},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.key);
        EXPECT_EQ(map.put(s.key, Pose{s.value}), s.slot);
        EXPECT_EQ(map.size, s.size);
        EXPECT_EQ(map.capacity(), s.capacity);
    }
    EXPECT_EQ(entryKeys(map), (Keys{"A", "B", "C", "D"}));
    EXPECT_EQ(entryValues(map), (Values{1, 20, 3, 4}));
}

// Strings equal by content share one entry. shared_ptr keys compare by pointer, so two distinct
// nodes with the same id take slots 0 and 1.
TEST(ArrayMap, KeysCompareByTheirEquality) {
    StringMap strings(true, 4);
    const std::string first = "hip";
    const std::string second(first.begin(), first.end()); // other object, same characters
    EXPECT_EQ(strings.put(first, Pose{1}), 0);
    EXPECT_EQ(strings.put(second, Pose{2}), 0);
    EXPECT_EQ(strings.size, 1);

    NodeMap nodes(true, 4);
    auto a = std::make_shared<Node>(Node{"hip"});
    auto b = std::make_shared<Node>(Node{"hip"}); // equal id, different node
    EXPECT_EQ(nodes.put(a, Pose{1}), 0);
    EXPECT_EQ(nodes.put(b, Pose{2}), 1);
    EXPECT_EQ(nodes.indexOfKey(a), 0);
    EXPECT_EQ(nodes.indexOfKey(b), 1);
    EXPECT_EQ(nodes.indexOfKey(nullptr), -1); // spare slots hold null, but they are no entries
}

// The empty string and a null pointer are the very values spare slots hold, yet put stores them as
// counted entries. A later put of the same key replaces the value at slot 0.
TEST(ArrayMap, DefaultKeyIsAnOrdinaryEntry) {
    // An empty bone id used to match a spare slot: it was stored there uncounted and the next key
    // overwrote it.
    StringMap map(true, 16);
    EXPECT_EQ(map.put("", Pose{1}), 0);
    EXPECT_EQ(map.put("spine", Pose{2}), 1);
    EXPECT_EQ(map.put("", Pose{3}), 0);
    EXPECT_EQ(entryKeys(map), (Keys{"", "spine"}));
    EXPECT_EQ(entryValues(map), (Values{3, 2}));

    NodeMap nodes(true, 2);
    EXPECT_EQ(nodes.put(nullptr, Pose{1}), 0);
    EXPECT_EQ(nodes.put(std::make_shared<Node>(), Pose{2}), 1);
    EXPECT_EQ(nodes.size, 2);
}

// Puts the keys in order with values 1, 2, 3 and so on, so each value tells the key's position. A
// map of smaller capacity grows as put needs.
StringMap filled(std::int32_t capacity, const Keys& keys) {
    StringMap map(true, capacity);
    float value = 1;
    for (const auto& key : keys) map.put(key, Pose{value++});
    return map;
}

// Each case shrinks a map holding A, B, C at capacity 3 and expects the surviving entries and the
// new capacity. resize(1) keeps only A, and clear leaves capacity 0.
TEST(ArrayMap, ShrinkingKeepsTheCountWithinTheCapacity) {
    struct Case {
        const char* name;
        void (*shrink)(StringMap&);
        Keys keysAfter;
        std::int32_t capacityAfter;
    };
    const Case cases[] = {
        {"clear", [](StringMap& m) { m.clear(); }, {}, 0},
        {"resize below size", [](StringMap& m) { m.resize(1); }, {"A"}, 1},
        {"resize to size", [](StringMap& m) { m.resize(3); }, {"A", "B", "C"}, 3},
        {"resize above size", [](StringMap& m) { m.resize(5); }, {"A", "B", "C"}, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StringMap map = filled(3, {"A", "B", "C"});
        c.shrink(map);
        EXPECT_EQ(entryKeys(map), c.keysAfter);
        EXPECT_EQ(map.capacity(), c.capacityAfter);
        // Every slot past the surviving entries must hold the default key and a NaN value, whether
        // the entry was dropped or the slot was added by growth.
        for (std::size_t i = c.keysAfter.size(); i < map.keys.size(); ++i) {
            EXPECT_EQ(map.keys[i], "");
            EXPECT_TRUE(std::isnan(map.values[i].m));
        }
        // The next put appends right after the entries that are left.
        EXPECT_EQ(map.put("Z", Pose{9}), static_cast<std::int32_t>(c.keysAfter.size()));
        EXPECT_EQ(map.indexOfKey("Z"), static_cast<std::int32_t>(c.keysAfter.size()));
    }
}

// The source has capacity 6 and two entries. After clear, putAll gives the target those entries
// and values in order, and the source's capacity 6 in place of its own 2. Passing the map itself
// leaves its entries as they were.
TEST(ArrayMap, PutAllCopiesEntriesInOrderWithTheSourceCapacity) {
    const StringMap source = filled(6, {"A", "B"});
    StringMap target = filled(2, {"X", "Y"});
    target.clear();
    target.putAll(source);
    EXPECT_EQ(entryKeys(target), (Keys{"A", "B"}));
    EXPECT_EQ(entryValues(target), (Values{1, 2}));
    EXPECT_EQ(target.capacity(), 6);

    target.putAll(target); // from itself: unchanged
    EXPECT_EQ(entryKeys(target), (Keys{"A", "B"}));
}

// Each case copies length entries from offset of a three-entry source with capacity 4 into a
// target holding X at capacity 1. A valid range replaces X with that slice and gives capacity 4. A
// range past the source's size, a negative value, or two values whose sum exceeds the int32 range
// throws velk::Exception and leaves X and capacity 1.
TEST(ArrayMap, PutAllRange) {
    struct Case {
        std::int32_t offset;
        std::int32_t length;
        bool raises;
        Keys keysAfter;
    };
    const Case cases[] = {
        {0, 3, false, {"A", "B", "C"}},
        {1, 2, false, {"B", "C"}},
        {1, 1, false, {"B"}},
        {0, 0, false, {}},
        {1, 3, true, {"X"}}, // beyond the source's entries
        {3, 1, true, {"X"}},
        {-1, 1, true, {"X"}},
        {0, -1, true, {"X"}},
        {0x7fffffff, 0x7fffffff, true, {"X"}},
    };
    const StringMap source = filled(4, {"A", "B", "C"});
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.offset << "," << c.length);
        StringMap target = filled(1, {"X"});
        if (c.raises) {
            EXPECT_EQ(messageOf<velk::Exception>([&] { target.putAllRange(source, c.offset, c.length); }),
                      "noope");
            EXPECT_EQ(target.capacity(), 1);
        } else {
            target.putAllRange(source, c.offset, c.length);
            EXPECT_EQ(target.capacity(), 4);
        }
        EXPECT_EQ(entryKeys(target), c.keysAfter);
    }
}

// The argument refers to slot 0 of the map that must grow to take C. Slot 2 must end up with 1,
// A's value, as it was before growing.
TEST(ArrayMap, PutOfAValueFromTheSameFullMap) {
    StringMap map = filled(2, {"A", "B"});
    EXPECT_EQ(map.put("C", map.values[0]), 2); // grows while the argument lives in the map
    EXPECT_EQ(entryValues(map), (Values{1, 2, 1}));
}

// A key or value whose copy fails when it was made to; moving never fails.
struct Fragile {
    std::string text;
    // Read on the source object: copy construction and copy assignment from it throw, while moves
    // ignore it.
    bool failsToCopy = false;

    Fragile(std::string text = {}, bool failsToCopy = false)
        : text(std::move(text)), failsToCopy(failsToCopy) {}
    // failsToCopy is not carried over, so a successful copy never fails when copied again.
    Fragile(const Fragile& other) : text(other.text) {
        if (other.failsToCopy) throw std::runtime_error("copy failed");
    }
    // The check runs before any member changes, so a throwing assignment leaves the target
    // untouched. The target's own failsToCopy is kept.
    Fragile& operator=(const Fragile& other) {
        if (other.failsToCopy) throw std::runtime_error("copy failed");
        text = other.text;
        return *this;
    }
    // Moves are noexcept, so only copies can raise.
    Fragile(Fragile&&) noexcept = default;
    Fragile& operator=(Fragile&&) noexcept = default;
    // Equality looks only at text, so keys match by text regardless of failsToCopy.
    bool operator==(const Fragile& other) const { return text == other.text; }
};
using FragileMap = ArrayMap<Fragile, Fragile>;

// Lists the text of every slot, spare ones included, so comparisons cover the whole vectors.
std::vector<std::string> texts(const std::vector<Fragile>& slots) {
    std::vector<std::string> out;
    for (const Fragile& f : slots) out.push_back(f.text);
    return out;
}

// Each case puts into a map holding A and B, either at capacity 4 with spare slots or at capacity
// 2 so that put must grow. Either the key copy or the value copy throws. Afterwards the size and
// every key and value slot must match the state before the call.
TEST(ArrayMap, AFailedCopyLeavesTheMapAsItWas) {
    struct Case {
        const char* name;
        std::int32_t capacity;
        Fragile key;
        Fragile value;
    };
    const Case cases[] = {
        {"new key into a spare slot, key copy fails", 4, {"C", true}, {"c"}},
        {"new key into a spare slot, value copy fails", 4, {"C"}, {"c", true}},
        {"new key into a full map, key copy fails", 2, {"C", true}, {"c"}},
        {"new key into a full map, value copy fails", 2, {"C"}, {"c", true}},
        {"existing key, value copy fails", 2, {"A"}, {"a2", true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FragileMap map(true, c.capacity);
        map.put({"A"}, {"a"});
        map.put({"B"}, {"b"});
        const auto keysBefore = texts(map.keys);
        const auto valuesBefore = texts(map.values);

        EXPECT_THROW(map.put(c.key, c.value), std::runtime_error);
        EXPECT_EQ(map.size, 2);
        EXPECT_EQ(texts(map.keys), keysBefore);
        EXPECT_EQ(texts(map.values), valuesBefore);

        // The map still works: further keys go after the two entries, keys and values side by side.
        EXPECT_EQ(map.put({"D"}, {"d"}), 2);
        EXPECT_EQ(map.put({"E"}, {"e"}), 3);
        EXPECT_EQ(map.size, 4);
        // Equal lengths show that a failed growth did not leave the key and value vectors with
        // different slot counts.
        EXPECT_EQ(map.values.size(), map.keys.size());
        EXPECT_EQ(texts(map.values)[3], "e");
    }
}

// The source's second value throws on copy, which comes after X could already have been copied.
// The target must still hold only A with value a.
TEST(ArrayMap, AFailedCopyOfAnotherMapLeavesTheMapAsItWas) {
    FragileMap source(true, 2);
    source.put({"X"}, {"x"});
    source.put({"Y"}, {"y"});
    source.values[1].failsToCopy = true;
    FragileMap target(true, 1);
    target.put({"A"}, {"a"});
    EXPECT_THROW(target.putAll(source), std::runtime_error);
    EXPECT_EQ(target.size, 1);
    EXPECT_EQ(texts(target.keys), (std::vector<std::string>{"A"}));
    EXPECT_EQ(texts(target.values), (std::vector<std::string>{"a"}));
}

// A negative capacity, whether given to the constructor or to resize, raises velk::AssertError
// rather than velk::Exception.
TEST(ArrayMap, NegativeCapacityIsABrokenContract) {
    EXPECT_THROW(StringMap(true, -1), velk::AssertError);
    StringMap map(true, 1);
    EXPECT_THROW(map.resize(-1), velk::AssertError);
}

} // namespace
