#pragma once
// A read-only view of a dictionary: code that may look entries up but must not change
// them gets the view, never the map.
//
// The view does not copy: it shows the map's current contents, changes made through the
// map included, and the map must outlive it (as with std::span).

#include <cstddef>
#include <stdexcept>
#include <unordered_map>

namespace Platform::Reactive {

template <class Key, class Value, class Map = std::unordered_map<Key, Value>>
class ReadOnlyDictionary {
public:
    using key_type = Key;
    using mapped_type = Value;
    using const_iterator = typename Map::const_iterator;

    explicit ReadOnlyDictionary(const Map& map) : map_(&map) {}

    std::size_t Count() const { return map_->size(); }
    bool Empty() const { return map_->empty(); }
    bool ContainsKey(const Key& key) const { return map_->find(key) != map_->end(); }
    // The value under `key`, or none; the pointer is valid until the map changes.
    const Value* Find(const Key& key) const {
        auto it = map_->find(key);
        return it == map_->end() ? nullptr : &it->second;
    }
    // Throws std::out_of_range when there is no such key.
    const Value& At(const Key& key) const {
        if (auto* value = Find(key)) return *value;
        throw std::out_of_range("the dictionary has no entry under this key");
    }

    const_iterator begin() const { return map_->begin(); }
    const_iterator end() const { return map_->end(); }

private:
    const Map* map_;
};

}  // namespace Platform::Reactive
