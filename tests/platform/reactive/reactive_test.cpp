/*
 * Pins down how changes to an object, a list and a keyed cache reach their subscribers. Handlers
 * collect what they hear while the test changes the subject, and the collected changes are then
 * compared with the calls made. The rules in common are that the change is made before handlers
 * run, that a call which changes nothing is silent, and that handlers run inside the changing
 * call. The list and the cache also refuse changes made from within a handler. The last test
 * covers a read-only view, which announces nothing and simply reads the map behind it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/reactive/KeyedCache.h"
#include "platform/reactive/ObservableList.h"
#include "platform/reactive/ReactiveObject.h"
#include "platform/reactive/ReadOnlyDictionary.h"

using namespace Platform::Reactive;

namespace {

// A small subject with one text and one floating-point property, since equality needs special care
// for the latter. The setters pass the property's name as text, which is all a handler receives.
class Person : public ReactiveObject {
public:
    const std::string& Name() const { return name_; }
    void SetName(std::string value) { SetIfChanged(name_, std::move(value), "Name"); }
    double Weight() const { return weight_; }
    void SetWeight(double value) { SetIfChanged(weight_, value, "Weight"); }

private:
    std::string name_;
    double weight_ = 0;
};

}  // namespace

TEST(ReactiveObject, AnnouncesOnlyRealChangesByName) {
    Person person;
    std::vector<std::string> heard;
    auto id = person.SubscribePropertyChanged([&](std::string_view name) {
        // The new value is stored before anyone hears of it.
        heard.push_back(std::string(name) + "=" + person.Name());
    });
    person.SetName("Ada");
    person.SetName("Ada");
    person.SetWeight(std::nan(""));
    person.SetWeight(std::nan(""));  // NaN over NaN is no change
    person.SetWeight(-0.0);
    person.SetWeight(0.0);  // zero is zero whatever its sign
    // Six calls give three entries: the name once, the weight from 0 to NaN, and from NaN to -0.0.
    // The handler prints the name for weight changes too, hence "Weight=Ada".
    EXPECT_EQ(heard, (std::vector<std::string>{"Name=Ada", "Weight=Ada", "Weight=Ada"}));

    EXPECT_TRUE(person.UnsubscribePropertyChanged(id));
    EXPECT_FALSE(person.UnsubscribePropertyChanged(id));
    person.SetName("Grace");
    EXPECT_EQ(heard.size(), 3u);
    EXPECT_EQ(person.Name(), "Grace");
    // A missing handler is refused when subscribing, not at the first change.
    EXPECT_THROW(person.SubscribePropertyChanged(nullptr), std::invalid_argument);
}

TEST(ReactiveObject, HandlersChangingTheSubscriptionsDuringANotification) {
    Person person;
    std::vector<std::string> heard;
    // Captured by reference because the first handler is subscribed before this id exists. It
    // reads the value only when a notification runs, by which time the id is set.
    SubscriptionId second = 0;
    person.SubscribePropertyChanged([&](std::string_view) {
        heard.push_back("first");
        // Unsubscribing the next handler spares it this very notification; a handler
        // added now hears only the next one.
        person.UnsubscribePropertyChanged(second);
        person.SubscribePropertyChanged([&](std::string_view) { heard.push_back("late"); });
    });
    second = person.SubscribePropertyChanged([&](std::string_view) { heard.push_back("second"); });
    person.SetName("a");
    EXPECT_EQ(heard, (std::vector<std::string>{"first"}));
    heard.clear();
    person.SetName("b");
    // The second change again runs "first", which adds one more late handler. Only the one added
    // during the first change is heard, so "late" appears once and not twice.
    EXPECT_EQ(heard, (std::vector<std::string>{"first", "late"}));
}

TEST(ReactiveObject, AHandlersFailureReachesTheSetterWithTheValueStored) {
    Person person;
    person.SubscribePropertyChanged([](std::string_view) { throw std::runtime_error("view gone"); });
    // The exception passes through the setter to its caller, and the new value is not rolled back.
    EXPECT_THROW(person.SetName("Ada"), std::runtime_error);
    EXPECT_EQ(person.Name(), "Ada");
}

TEST(ObservableList, AnnouncesEachChangeWithItsIndexAndItems) {
    ObservableList<std::string> list;
    std::vector<ListChange<std::string>> heard;
    list.Subscribe([&](const ListChange<std::string>& change) { heard.push_back(change); });

    list.Add("a");
    list.Add("c");
    list.Insert(1, "b");
    list.AddRange({"d", "e"});
    // An empty range changes nothing and must leave no entry among the announcements.
    list.AddRange({});
    list.Set(0, "A");
    list.RemoveAt(4);
    // At this point the list holds A, b, c, d, so "c" goes from index 2. Removing by value reports
    // the index where the item stood.
    EXPECT_TRUE(list.Remove("c"));
    EXPECT_FALSE(list.Remove("zzz"));
    EXPECT_EQ(list.Items(), (std::vector<std::string>{"A", "b", "d"}));
    list.Clear();
    list.Clear();

    using A = ListChangeAction;
    struct Expected {
        A action;
        std::size_t index;
        std::vector<std::string> newItems, oldItems;
    };
    // Eleven calls lead to eight announcements: the empty range, the value not found and the
    // second Clear are silent. A range is one change with the index of its first item, here 3 for
    // "d" and "e". Reset carries the items that were dropped.
    const std::vector<Expected> expected = {
        {A::Add, 0, {"a"}, {}},        {A::Add, 1, {"c"}, {}},
        {A::Add, 1, {"b"}, {}},        {A::Add, 3, {"d", "e"}, {}},
        {A::Replace, 0, {"A"}, {"a"}}, {A::Remove, 4, {}, {"e"}},
        {A::Remove, 2, {}, {"c"}},     {A::Reset, 0, {}, {"A", "b", "d"}},
    };
    // Fatal on purpose, as the loop below indexes both vectors by the same position.
    ASSERT_EQ(heard.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(heard[i].action, expected[i].action);
        EXPECT_EQ(heard[i].index, expected[i].index);
        EXPECT_EQ(heard[i].newItems, expected[i].newItems);
        EXPECT_EQ(heard[i].oldItems, expected[i].oldItems);
    }
    EXPECT_TRUE(list.Empty());
}

TEST(ObservableList, BadIndexesAndChangesFromAHandlerAreRefusedAndChangeNothing) {
    ObservableList<int> list(std::vector<int>{1, 2});
    int heard = 0;
    // The exceptions are caught inside the handler, so they do not reach the Insert or RemoveAt
    // that triggered it, and that change completes normally.
    list.Subscribe([&](const ListChange<int>&) {
        ++heard;
        EXPECT_THROW(list.Add(99), std::logic_error);
        EXPECT_THROW(list.Clear(), std::logic_error);
    });
    // With two items, Insert accepts positions 0 to 2, the last meaning the end, while RemoveAt,
    // Set and At accept only 0 and 1.
    EXPECT_THROW(list.Insert(3, 0), std::out_of_range);
    EXPECT_THROW(list.RemoveAt(2), std::out_of_range);
    EXPECT_THROW(list.Set(2, 0), std::out_of_range);
    EXPECT_THROW(list.At(2), std::out_of_range);
    EXPECT_EQ(heard, 0);
    list.Insert(2, 3);  // at the end is a valid place
    EXPECT_EQ(heard, 1);
    EXPECT_EQ(list.Items(), (std::vector<int>{1, 2, 3}));
    // The list is usable again once the handler returned.
    list.RemoveAt(0);
    EXPECT_EQ(list.Items(), (std::vector<int>{2, 3}));
}

TEST(KeyedCache, OneBatchIsAnnouncedOnceInTheOrderOfItsChanges) {
    struct Item {
        int id;
        std::string text;
    };
    // The cache takes the key from the item through this function, so callers never pass a key
    // when adding.
    KeyedCache<Item, int> cache([](const Item& item) { return item.id; });
    std::vector<CacheChangeSet<Item, int>> heard;
    cache.Subscribe([&](const CacheChangeSet<Item, int>& changes) { heard.push_back(changes); });

    cache.Edit([](auto& updater) {
        updater.AddOrUpdate(Item{1, "one"});
        updater.AddOrUpdate(std::vector<Item>{{2, "two"}, {1, "uno"}});
        // The updater sees its own earlier edits: item 1 was replaced and not added twice, so the
        // count is 2.
        EXPECT_EQ(updater.Count(), 2u);
        EXPECT_TRUE(updater.Remove(2));
        EXPECT_FALSE(updater.Remove(7));
    });
    ASSERT_EQ(heard.size(), 1u);
    const auto& changes = heard[0];
    // The changes are Add 1, Add 2, Update 1 and Remove 2. They are not merged: item 2 comes and
    // goes within the batch and still appears twice. Removing the unknown key 7 returns false and
    // adds no entry.
    ASSERT_EQ(changes.size(), 4u);
    EXPECT_EQ(changes[0].reason, ChangeReason::Add);
    EXPECT_EQ(changes[0].key, 1);
    EXPECT_EQ(changes[1].reason, ChangeReason::Add);
    EXPECT_EQ(changes[1].key, 2);
    EXPECT_EQ(changes[2].reason, ChangeReason::Update);
    EXPECT_EQ(changes[2].current.text, "uno");
    ASSERT_TRUE(changes[2].previous);
    EXPECT_EQ(changes[2].previous->text, "one");
    EXPECT_EQ(changes[3].reason, ChangeReason::Remove);
    // For a removal, current holds the item that was taken out.
    EXPECT_EQ(changes[3].current.text, "two");

    EXPECT_EQ(cache.Count(), 1u);
    EXPECT_EQ(cache.Lookup(1)->text, "uno");
    EXPECT_FALSE(cache.Lookup(2));

    // A batch that changes nothing is not announced.
    cache.Edit([](auto& updater) { updater.Remove(42); });
    EXPECT_EQ(heard.size(), 1u);

    cache.Edit([](auto& updater) { updater.Clear(); });
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[1].size(), 1u);
    EXPECT_EQ(cache.Count(), 0u);
}

TEST(KeyedCache, AFailedBatchAnnouncesWhatItChangedBeforeTheFailure) {
    KeyedCache<std::string, std::string> cache([](const std::string& item) {
        // Makes the batch fail halfway, since the key is computed while the item is being added.
        if (item.empty()) throw std::invalid_argument("no key");
        return item.substr(0, 1);
    });
    std::size_t announced = 0;
    cache.Subscribe([&](const CacheChangeSet<std::string, std::string>& changes) { announced += changes.size(); });
    // "apple" is stored under "a", the empty item throws, and "banana" is never reached. What was
    // stored stays, so subscribers must still be told of that one change or they would drift from
    // the cache. The exception then goes on to the caller.
    EXPECT_THROW(cache.Edit([](auto& updater) {
        updater.AddOrUpdate("apple");
        updater.AddOrUpdate("");
        updater.AddOrUpdate("banana");
    }),
                 std::invalid_argument);
    EXPECT_EQ(announced, 1u);
    EXPECT_EQ(cache.Keys(), (std::vector<std::string>{"a"}));
    // The cache takes edits again afterwards.
    cache.Edit([](auto& updater) { updater.AddOrUpdate("avocado"); });
    // "avocado" has the key "a" as well, so it replaces "apple" where a second entry might be
    // expected.
    EXPECT_EQ(*cache.Lookup("a"), "avocado");
}

TEST(KeyedCache, RefusesNestedEditsAndAMissingKeySelector) {
    KeyedCache<int, int> cache([](int item) { return item % 10; });
    // Subscribers run while the edit still counts as in progress, so an edit started here is
    // refused just like one started inside the batch below.
    cache.Subscribe([&](const CacheChangeSet<int, int>&) {
        EXPECT_THROW(cache.Edit([](auto& updater) { updater.AddOrUpdate(5); }), std::logic_error);
    });
    cache.Edit([&](auto& updater) {
        updater.AddOrUpdate(13);
        // The refusal is caught within the batch, so the outer edit carries on and keeps its item.
        EXPECT_THROW(cache.Edit([](auto& inner) { inner.AddOrUpdate(4); }), std::logic_error);
    });
    // 13 is stored under 13 % 10 = 3. Neither the 5 nor the 4 of the refused edits got in.
    EXPECT_EQ(cache.Keys(), (std::vector<int>{3}));
    // The extra parentheses keep the macro from splitting its arguments at the comma between the
    // template parameters.
    EXPECT_THROW((KeyedCache<int, int>(nullptr)), std::invalid_argument);
}

TEST(KeyedCache, FloatingKeysFindNaNAgainAndTreatBothZerosAsOne) {
    // NaN is unequal even to itself and breaks the ordering a plain less-than provides, so a cache
    // relying on that could neither find such a key again nor keep its order.
    KeyedCache<double, double> cache([](double item) { return item; });
    cache.Edit([](auto& updater) {
        updater.AddOrUpdate(std::numeric_limits<double>::quiet_NaN());
        updater.AddOrUpdate(std::numeric_limits<double>::quiet_NaN());
        updater.AddOrUpdate(1.5);
        updater.AddOrUpdate(0.0);
        updater.AddOrUpdate(-0.0);
    });
    // Five additions leave three keys: zero, 1.5 and NaN. The second NaN and the -0.0 land on keys
    // already present.
    EXPECT_EQ(cache.Count(), 3u);
    EXPECT_TRUE(cache.Lookup(std::nan("")));
    EXPECT_TRUE(cache.Lookup(0.0));
    auto keys = cache.Keys();
    ASSERT_EQ(keys.size(), 3u);
    // NaN sorts after the ordinary numbers, which gives the keys a fixed order.
    EXPECT_TRUE(std::isnan(keys.back()));
}

TEST(ReadOnlyDictionary, ShowsTheMapsCurrentContentsWithoutCopying) {
    std::unordered_map<std::string, int> map;
    // The view is made while the map is empty, and the entries added later show through it. As it
    // refers to the map, the map has to outlive it.
    ReadOnlyDictionary<std::string, int> view(map);
    EXPECT_TRUE(view.Empty());
    EXPECT_THROW(view.At("a"), std::out_of_range);
    map["a"] = 1;
    map["b"] = 2;
    EXPECT_EQ(view.Count(), 2u);
    EXPECT_TRUE(view.ContainsKey("a"));
    EXPECT_EQ(view.At("b"), 2);
    // Find answers an absent key with a null pointer, where At throws.
    EXPECT_EQ(view.Find("c"), nullptr);
    int sum = 0;
    for (const auto& [key, value] : view) sum += value;
    EXPECT_EQ(sum, 3);

    // The keyed cache lends its contents the same way, in key order.
    KeyedCache<int, int> cache([](int item) { return -item; });
    // Taken before the edit and still showing its three items afterwards. The negated keys tell
    // key order from insertion order: 1, 2, 3 go in, and -3, -2, -1 come out.
    auto items = cache.Items();
    cache.Edit([](auto& updater) { updater.AddOrUpdate(std::vector<int>{1, 2, 3}); });
    std::vector<int> keys;
    for (const auto& entry : items) keys.push_back(entry.first);
    EXPECT_EQ(keys, (std::vector<int>{-3, -2, -1}));
}
