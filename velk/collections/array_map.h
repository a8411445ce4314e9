// A small ordered map held as two parallel arrays, keys found by a linear scan with `==`.
//
// Entries are slots 0 to `size` - 1 of `keys` and `values`, in insertion order; callers iterate them
// directly:
//
//     ArrayMap<std::string, int> counts(true, 2); // ordered, room for two entries
//     counts.put("knight", 1);
//     for (std::int32_t i = 0; i < counts.size; ++i)
//         std::printf("%s %d\n", counts.keys[i].c_str(), counts.values[i]);
//
// The length of the arrays is the capacity. Slots from `size` on are spare and hold the default key and
// value. A full map grows by exactly one slot per new key, so callers size it first with `resize`
// (the maps are small: one entry per bone of a model part).
#pragma once

#include "velk/error.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

namespace velk::collections::arraymap {

template <class K, class V>
class ArrayMap {
    // Entries are moved into place only after every copy has succeeded; moves must not fail.
    static_assert(std::is_nothrow_move_constructible_v<K> && std::is_nothrow_move_assignable_v<K>);
    static_assert(std::is_nothrow_move_constructible_v<V> && std::is_nothrow_move_assignable_v<V>);

public:
    /// A map with `capacity` default slots and no entries. `ordered` is kept for callers; entries are
    /// always in insertion order.
    ArrayMap(bool ordered, std::int32_t capacity) : ordered(ordered) {
        check(capacity >= 0, "negative map capacity");
        keys.resize(static_cast<std::size_t>(capacity));
        values.resize(static_cast<std::size_t>(capacity));
    }

    std::int32_t capacity() const noexcept { return static_cast<std::int32_t>(keys.size()); }

    /// Stores `value` under `key` and answers the key's slot: an existing key keeps its slot and
    /// place in the order, a new key is appended after the last entry. When copying the key or the
    /// value fails, the map is left as it was.
    std::int32_t put(const K& key, const V& value) {
        // Copy first (the arguments may live in this map), then only moves that cannot fail.
        K newKey(key);
        V newValue(value);
        std::int32_t i = indexOfKey(newKey);
        if (i == -1) {
            i = size;
            if (i == capacity()) { // full: one more slot
                keys.push_back(std::move(newKey));
                try {
                    values.push_back(std::move(newValue));
                } catch (...) {
                    keys.pop_back();
                    throw;
                }
                ++size;
                return i;
            }
            ++size;
        }
        keys[static_cast<std::size_t>(i)] = std::move(newKey);
        values[static_cast<std::size_t>(i)] = std::move(newValue);
        return i;
    }

    /// Replaces the entries with all entries of `other`, in its order.
    void putAll(const ArrayMap& other) { putAllRange(other, 0, other.size); }

    /// Replaces the entries with entries `offset` to `offset + length - 1` of `other`, in its order;
    /// the capacity becomes other's (at least `length`). Raises "noope" when the range leaves other's
    /// entries; the map is then unchanged.
    void putAllRange(const ArrayMap& other, std::int32_t offset, std::int32_t length) {
        if (offset < 0 || length < 0 || static_cast<std::int64_t>(offset) + length > other.size)
            throw Exception("noope");
        if (&other == this) {
            const ArrayMap copy = other;
            putAllRange(copy, offset, length);
            return;
        }
        // other's keys are distinct, so its entries are copied without lookups.
        // Built aside and swapped in, so a failed copy leaves the map as it was.
        const auto from = static_cast<std::ptrdiff_t>(offset);
        const auto count = static_cast<std::ptrdiff_t>(length);
        std::vector<K> newKeys(other.keys.begin() + from, other.keys.begin() + from + count);
        std::vector<V> newValues(other.values.begin() + from, other.values.begin() + from + count);
        newKeys.resize(other.keys.size());
        newValues.resize(other.values.size());
        keys.swap(newKeys);
        values.swap(newValues);
        size = length;
    }

    /// The slot of `key` among the entries, or -1.
    std::int32_t indexOfKey(const K& key) const {
        for (std::int32_t i = 0; i < size; ++i)
            if (keys[static_cast<std::size_t>(i)] == key) return i;
        return -1;
    }

    /// Sets the capacity to `newCapacity`: kept slots keep their contents, new slots are default.
    /// Entries beyond the new capacity are dropped.
    void resize(std::int32_t newCapacity) {
        check(newCapacity >= 0, "negative map capacity");
        const std::size_t oldCapacity = keys.size();
        keys.resize(static_cast<std::size_t>(newCapacity));
        try {
            values.resize(static_cast<std::size_t>(newCapacity));
        } catch (...) {
            keys.resize(oldCapacity); // only growing can fail, and undoing it shrinks
            throw;
        }
        if (size > newCapacity) size = newCapacity;
    }

    /// Removes every entry; the capacity becomes 0.
    void clear() { resize(0); }

    std::vector<K> keys;
    std::vector<V> values;
    std::int32_t size = 0;
    bool ordered;
};

} // namespace velk::collections::arraymap
