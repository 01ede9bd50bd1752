#pragma once
// A cache of items by key that announces its changes in batches.
//
// The cache derives each item's key with the key selector it was made with, so an item
// is added or updated in one step and there is at most one item per key. Changes are
// made inside Edit: everything done through the updater in one call is announced once,
// afterwards, as one change set (in the order the changes were made); a batch that
// changed nothing announces nothing. When the batch fails part-way, what it had already
// changed stays and is announced before the failure goes on to the caller, so that
// subscribers never disagree with the contents. The cache cannot be edited from inside
// an edit or a change handler (std::logic_error).
//
// Keys are ordered; floating-point keys order NaN after every number and treat all
// NaNs as one key, so a NaN key can be found again.

#include <cmath>
#include <concepts>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "platform/reactive/Notifier.h"
#include "platform/reactive/ReadOnlyDictionary.h"

namespace Platform::Reactive {

// A strict weak order for keys, NaN included.
template <class Key>
struct KeyOrder {
    bool operator()(const Key& a, const Key& b) const {
        if constexpr (std::floating_point<Key>) {
            if (std::isnan(a)) return false;
            if (std::isnan(b)) return true;
        }
        return a < b;
    }
};

enum class ChangeReason { Add, Update, Remove };

template <class Item, class Key>
struct CacheChange {
    ChangeReason reason;
    Key key;
    // Add, Update: the item now under the key; Remove: the item removed.
    Item current;
    // Update: the item it replaced.
    std::optional<Item> previous;
};

template <class Item, class Key>
using CacheChangeSet = std::vector<CacheChange<Item, Key>>;

template <class Item, class Key>
class KeyedCache {
public:
    using Map = std::map<Key, Item, KeyOrder<Key>>;
    using KeySelector = std::function<Key(const Item& item)>;
    using ChangeHandler = std::function<void(const CacheChangeSet<Item, Key>& changes)>;

    // What an edit may do; valid only during the Edit call that handed it out.
    class Updater {
    public:
        Updater(const Updater&) = delete;
        Updater& operator=(const Updater&) = delete;

        void AddOrUpdate(Item item) {
            Key key = cache_.keySelector_(item);
            auto it = cache_.items_.find(key);
            if (it == cache_.items_.end()) {
                cache_.items_.emplace(key, item);
                changes_.push_back({ChangeReason::Add, std::move(key), std::move(item), std::nullopt});
            } else {
                Item previous = std::exchange(it->second, item);
                changes_.push_back({ChangeReason::Update, std::move(key), std::move(item), std::move(previous)});
            }
        }
        void AddOrUpdate(const std::vector<Item>& items) {
            for (const Item& item : items) AddOrUpdate(item);
        }
        // False when there is no item under `key`.
        bool Remove(const Key& key) {
            auto it = cache_.items_.find(key);
            if (it == cache_.items_.end()) return false;
            changes_.push_back({ChangeReason::Remove, it->first, std::move(it->second), std::nullopt});
            cache_.items_.erase(it);
            return true;
        }
        void Clear() {
            while (!cache_.items_.empty()) Remove(cache_.items_.begin()->first);
        }
        std::optional<Item> Lookup(const Key& key) const { return cache_.Lookup(key); }
        std::size_t Count() const { return cache_.Count(); }

    private:
        friend class KeyedCache;
        explicit Updater(KeyedCache& cache) : cache_(cache) {}
        KeyedCache& cache_;
        CacheChangeSet<Item, Key> changes_;
    };

    // Throws std::invalid_argument for an empty key selector.
    explicit KeyedCache(KeySelector keySelector) : keySelector_(std::move(keySelector)) {
        if (!keySelector_) throw std::invalid_argument("a keyed cache needs a key selector");
    }
    KeyedCache(const KeyedCache&) = delete;
    KeyedCache& operator=(const KeyedCache&) = delete;

    SubscriptionId Subscribe(ChangeHandler handler) { return changed_.Subscribe(std::move(handler)); }
    bool Unsubscribe(SubscriptionId id) { return changed_.Unsubscribe(id); }

    // One batch of changes, announced together when `edit` returns.
    void Edit(const std::function<void(Updater& updater)>& edit) {
        ChangeGuard guard(busy_, "a keyed cache cannot change while it is edited or announces a change");
        Updater updater(*this);
        try {
            edit(updater);
        } catch (...) {
            Announce(updater.changes_);
            throw;
        }
        Announce(updater.changes_);
    }

    std::size_t Count() const { return items_.size(); }
    std::optional<Item> Lookup(const Key& key) const {
        auto it = items_.find(key);
        if (it == items_.end()) return std::nullopt;
        return it->second;
    }
    std::vector<Key> Keys() const {
        std::vector<Key> keys;
        keys.reserve(items_.size());
        for (const auto& entry : items_) keys.push_back(entry.first);
        return keys;
    }
    // The contents by key, in key order; the view follows later edits.
    ReadOnlyDictionary<Key, Item, Map> Items() const { return ReadOnlyDictionary<Key, Item, Map>(items_); }

private:
    void Announce(const CacheChangeSet<Item, Key>& changes) {
        if (!changes.empty()) changed_.Raise(changes);
    }

    KeySelector keySelector_;
    Map items_;
    Notifier<const CacheChangeSet<Item, Key>&> changed_;
    bool busy_ = false;
};

}  // namespace Platform::Reactive
