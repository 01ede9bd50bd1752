#pragma once
// A list that announces every change to it, for views that show a collection.
//
// Each change is announced once, after it is made, as one ListChange: items added at an
// index, items removed from an index, one item replaced, or the whole list cleared. An
// operation that changes nothing (clearing an empty list, adding an empty range, removing
// a value the list does not hold) announces nothing. A bad index throws
// std::out_of_range and leaves the list as it was. The list cannot be changed from inside
// its own change handlers (std::logic_error): every handler must hear the changes in the
// order they were made.

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <stdexcept>
#include <utility>
#include <vector>

#include "platform/reactive/Notifier.h"

namespace Platform::Reactive {

enum class ListChangeAction { Add, Remove, Replace, Reset };

template <class T>
struct ListChange {
    ListChangeAction action;
    // Where the added, removed or replaced items start (0 for Reset).
    std::size_t index = 0;
    // Add: the items added; Replace: the new item.
    std::vector<T> newItems;
    // Remove: the items removed; Replace: the old item; Reset: everything the list held.
    std::vector<T> oldItems;
};

template <class T>
class ObservableList {
public:
    using ChangeHandler = std::function<void(const ListChange<T>& change)>;
    using const_iterator = typename std::vector<T>::const_iterator;

    // An empty list.
    ObservableList() = default;
    // A list that starts with a copy of `source` (nothing is announced for it).
    explicit ObservableList(std::vector<T> source) : items_(std::move(source)) {}
    ObservableList(const ObservableList&) = delete;
    ObservableList& operator=(const ObservableList&) = delete;

    SubscriptionId Subscribe(ChangeHandler handler) { return changed_.Subscribe(std::move(handler)); }
    bool Unsubscribe(SubscriptionId id) { return changed_.Unsubscribe(id); }

    std::size_t Count() const { return items_.size(); }
    bool Empty() const { return items_.empty(); }
    const std::vector<T>& Items() const { return items_; }
    const_iterator begin() const { return items_.begin(); }
    const_iterator end() const { return items_.end(); }
    const T& operator[](std::size_t index) const { return At(index); }
    const T& At(std::size_t index) const {
        CheckIndex(index, items_.size());
        return items_[index];
    }
    // The first index holding `value`, or Count() when none does.
    std::size_t IndexOf(const T& value) const {
        return static_cast<std::size_t>(std::find(items_.begin(), items_.end(), value) - items_.begin());
    }
    bool Contains(const T& value) const { return IndexOf(value) != items_.size(); }

    void Add(T item) { Insert(items_.size(), std::move(item)); }

    void Insert(std::size_t index, T item) {
        std::vector<T> added;
        added.push_back(std::move(item));
        InsertRange(index, std::move(added));
    }

    void AddRange(std::vector<T> items) { InsertRange(items_.size(), std::move(items)); }

    void InsertRange(std::size_t index, std::vector<T> items) {
        ChangeGuard guard(busy_, kBusy);
        CheckIndex(index, items_.size() + 1);
        if (items.empty()) return;
        items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(index), items.begin(), items.end());
        changed_.Raise(ListChange<T>{ListChangeAction::Add, index, std::move(items), {}});
    }

    void RemoveAt(std::size_t index) {
        ChangeGuard guard(busy_, kBusy);
        CheckIndex(index, items_.size());
        std::vector<T> removed;
        removed.push_back(std::move(items_[index]));
        items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
        changed_.Raise(ListChange<T>{ListChangeAction::Remove, index, {}, std::move(removed)});
    }

    // Removes the first item equal to `value`; false when there is none.
    bool Remove(const T& value) {
        std::size_t index = IndexOf(value);
        if (index == items_.size()) return false;
        RemoveAt(index);
        return true;
    }

    void Set(std::size_t index, T item) {
        ChangeGuard guard(busy_, kBusy);
        CheckIndex(index, items_.size());
        std::vector<T> old;
        old.push_back(std::exchange(items_[index], item));
        std::vector<T> replacement;
        replacement.push_back(std::move(item));
        changed_.Raise(ListChange<T>{ListChangeAction::Replace, index, std::move(replacement), std::move(old)});
    }

    void Clear() {
        ChangeGuard guard(busy_, kBusy);
        if (items_.empty()) return;
        std::vector<T> old = std::exchange(items_, {});
        changed_.Raise(ListChange<T>{ListChangeAction::Reset, 0, {}, std::move(old)});
    }

private:
    static constexpr const char* kBusy = "an observable list cannot change while it announces a change";

    static void CheckIndex(std::size_t index, std::size_t limit) {
        if (index >= limit) throw std::out_of_range("the index is outside the list");
    }

    std::vector<T> items_;
    Notifier<const ListChange<T>&> changed_;
    bool busy_ = false;
};

}  // namespace Platform::Reactive
