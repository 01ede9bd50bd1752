/*
 * Checks the objects that the anchor classes build by comparing them, one at a time, with an
 * ordered list of expectations. The list stores a runtime type, a label and a type-erased check
 * per object, so unrelated types fit in one vector. A checker hands out an observer that the
 * anchor constructors call for each object, and it keeps a single position across every observer
 * it gave out. Order therefore matters throughout: the expectations must be appended in the order
 * the anchors build. The remaining tests cover property change notices and reading a component's
 * offset from scene text.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <typeindex>
#include <vector>

#include "launcher/anchors/AnchoredInstances.h"
#include "launcher/anchors/AotClassReference.h"
#include "launcher/anchors/BatchModifyPosition.h"
#include "launcher/anchors/GenericReference.h"
#include "platform/engine/Runtime.h"
#include "platform/engine/Stopwatch.h"
#include "platform/tilemap/RuleTile.h"

using namespace Quilar::Harrowmoss::Static;
using Platform::Reactive::KeyedCache;
using Platform::Reactive::ObservableList;
using Platform::Reactive::ReadOnlyDictionary;
using ViewModelRef = GenericReference::ViewModelRef;

namespace {

// What the anchors must build, in order, and what each object must look like when it is
// dropped.
struct Expected {
    std::type_index type;
    std::string what;
    // Runs only after the type has matched, and gets the object through the type-erased
    // AnchorBuilt.
    std::function<void(const AnchorBuilt&)> check;
};

// T can't be deduced from a lambda passed as std::function, so callers name it explicitly; that
// also lets them pass generic lambdas.
template <class T>
void Expect(std::vector<Expected>& out, std::string what, std::function<void(const T&)> check) {
    // The check is captured by value because the entry outlives this call. ASSERT_NE returns from
    // the lambda on a null pointer, so the dereference below it is not reached.
    out.push_back({typeid(T), std::move(what), [check](const AnchorBuilt& built) {
                       const T* object = built.As<T>();
                       ASSERT_NE(object, nullptr);
                       check(*object);
                   }});
}

// An empty tag that carries a type list as a function argument, so that the pack can be deduced.
template <class... T>
struct Types {};
using Elements = Types<std::int32_t, std::uint32_t, std::int16_t, std::int64_t, float, double, std::string>;

template <class Key, class Value>
void ExpectView(std::vector<Expected>& out) {
    Expect<ReadOnlyDictionary<Key, Value>>(out, "dictionary view",
                                           [](const auto& view) { EXPECT_EQ(view.Count(), 0u); });
}

// The comma fold runs left to right, so the lists are appended in the order of the type list.
template <class... T>
void ExpectLists(std::vector<Expected>& out, Types<T...>) {
    (Expect<ObservableList<T>>(out, "list", [](const auto& list) { EXPECT_TRUE(list.Empty()); }), ...);
}

// Key is given by the caller and Items is deduced. The item type varies while the key stays fixed,
// although KeyedCache takes the item type first.
template <class Key, class... Items>
void ExpectCachesForKey(std::vector<Expected>& out, Types<Items...>) {
    (Expect<KeyedCache<Items, Key>>(out, "cache",
                                    [](const auto& cache) {
                                        // Exactly the default item, under the default key.
                                        EXPECT_EQ(cache.Count(), 1u);
                                        auto item = cache.Lookup(Key{});
                                        // Stops before the dereference when the lookup found
                                        // nothing.
                                        ASSERT_TRUE(item);
                                        EXPECT_EQ(*item, Items{});
                                    }),
     ...);
}

// Keys form the outer loop and items the inner one: 7 keys times 7 items give 49 caches, the first
// seven all keyed by int32.
template <class... Keys>
void ExpectCaches(std::vector<Expected>& out, Types<Keys...>) {
    (ExpectCachesForKey<Keys>(out, Elements{}), ...);
}

// The positions in the result are: stopwatch 0, views 1 to 9, record 10, lists 11 to 17, caches 18
// to 66. Moving a block here breaks the comparison with the build order.
std::vector<Expected> GenericAnchors() {
    std::vector<Expected> out;
    Expect<Platform::Engine::Stopwatch>(out, "stopwatch", [](const auto& watch) {
        EXPECT_FALSE(watch.IsRunning());
        EXPECT_EQ(watch.Elapsed().count(), 0);
    });
    // Nine views from three key types and three value types, with the value type changing fastest.
    ExpectView<std::int32_t, std::int32_t>(out);
    ExpectView<std::int32_t, std::string>(out);
    ExpectView<std::int32_t, AnyObject>(out);
    ExpectView<std::string, std::int32_t>(out);
    ExpectView<std::string, std::string>(out);
    ExpectView<std::string, AnyObject>(out);
    ExpectView<AnyObject, std::int32_t>(out);
    ExpectView<AnyObject, std::string>(out);
    ExpectView<AnyObject, AnyObject>(out);
    Expect<ViewModelRef>(out, "record", [](const ViewModelRef& record) {
        EXPECT_EQ(record.I(), 0);
        EXPECT_EQ(record.F(), 0);
        EXPECT_EQ(record.D(), 0);
        EXPECT_EQ(record.S(), 0);
        EXPECT_EQ(record.L(), 0);
        EXPECT_EQ(record.Str(), "");
        EXPECT_EQ(record.UI(), 0u);
    });
    ExpectLists(out, Elements{});
    ExpectCaches(out, Elements{});
    return out;
}

// Checks each built object against `expected` in turn.
class Checker {
public:
    explicit Checker(std::vector<Expected> expected) : expected_(std::move(expected)) {}
    AnchorObserver Observer() {
        // Captures this, so the checker must stay in place and outlive every use of the observer.
        return [this](const AnchorBuilt& built) {
            SCOPED_TRACE(seen_);
            // Returns before indexing past the end; an extra object fails here and leaves the
            // count unchanged.
            ASSERT_LT(seen_, expected_.size()) << "more objects than expected";
            // The position advances before the type is compared, so one mismatch doesn't shift the
            // objects after it.
            const auto& next = expected_[seen_++];
            ASSERT_EQ(built.type, next.type) << "expected a " << next.what;
            next.check(built);
        };
    }
    // Needed to notice missing objects: the observer isn't called for those and so can't fail by
    // itself.
    std::size_t Seen() const { return seen_; }

private:
    std::vector<Expected> expected_;
    std::size_t seen_ = 0;
};

}  // namespace

TEST(PrecompiledAnchors, BuildEveryObjectInOrderAndEachCacheHoldsItsOneDefaultEntry) {
    auto expected = GenericAnchors();
    // Guards the list itself: 67 generic entries, before the two tile classes bring it to 69.
    ASSERT_EQ(expected.size(), 1u + 9 + 1 + 7 + 49);
    Expect<Platform::Tilemap::RuleTile>(expected, "rule tile",
                                        [](const auto& tile) { EXPECT_TRUE(tile.tilingRules.empty()); });
    Expect<Platform::Tilemap::RuleOverrideTile>(expected, "rule-override tile",
                                                [](const auto& tile) { EXPECT_FALSE(tile.tile); });
    // Taken before the vector is moved into the checker, after which its size can't be relied on.
    const std::size_t total = expected.size();

    // The entry component's creation order: the generic anchors, then the asset classes.
    Checker checker(std::move(expected));
    GenericReference generic(checker.Observer());
    AotClassReference classes(checker.Observer());
    EXPECT_EQ(checker.Seen(), total);
}

TEST(PrecompiledAnchors, BuildingTwiceMakesFreshObjectsEachTime) {
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // A new checker per round starts again at position 0 with a full list.
        Checker checker(GenericAnchors());
        GenericReference generic(checker.Observer());
        EXPECT_EQ(checker.Seen(), 1u + 9 + 1 + 7 + 49);
    }
    GenericReference plain;
    GenericReference again;
    AotClassReference classes;
}

TEST(PrecompiledAnchors, EachFamilyCanBeBuiltOnItsOwn) {
    std::vector<std::type_index> seen;
    AnchorObserver record = [&](const AnchorBuilt& built) { seen.push_back(built.type); };
    // Constructed without an observer, so only the explicit family calls below are recorded.
    GenericReference generic;
    generic.StopWatch(record);
    EXPECT_EQ(seen, std::vector<std::type_index>{typeid(Platform::Engine::Stopwatch)});
    seen.clear();
    generic.ReadOnlyDictionary(record);
    EXPECT_EQ(seen.size(), 9u);
    seen.clear();
    generic.ViewModel(record);
    // This family covers the record, the lists and the caches, 57 objects in all. The assertion
    // also keeps front() off an empty vector.
    ASSERT_EQ(seen.size(), 1u + 7 + 49);
    EXPECT_EQ(seen.front(), std::type_index(typeid(ViewModelRef)));
    // The family methods without an observer build the same objects.
    generic.StopWatch();
    generic.ReadOnlyDictionary();
    generic.ViewModel();
    AotClassReference classes;
    classes.ReferenceTilemap();
}

TEST(ViewModelRef, AnnouncesAPropertyOnlyWhenItsValueChanges) {
    struct Case {
        std::string name;
        std::function<void(ViewModelRef&)> setSame, setOther;
        std::function<bool(const ViewModelRef&)> holdsOther;
    };
    // Each setSame writes the value a new model already holds. The other values also test width:
    // 1LL << 40 doesn't fit in 32 bits, and 1e300 doesn't fit in a float.
    const std::vector<Case> cases = {
        {"I", [](auto& m) { m.SetI(0); }, [](auto& m) { m.SetI(-7); }, [](auto& m) { return m.I() == -7; }},
        {"F", [](auto& m) { m.SetF(0); }, [](auto& m) { m.SetF(2.5f); }, [](auto& m) { return m.F() == 2.5f; }},
        {"D", [](auto& m) { m.SetD(0); }, [](auto& m) { m.SetD(1e300); }, [](auto& m) { return m.D() == 1e300; }},
        {"S", [](auto& m) { m.SetS(0); }, [](auto& m) { m.SetS(-32768); }, [](auto& m) { return m.S() == -32768; }},
        {"L", [](auto& m) { m.SetL(0); }, [](auto& m) { m.SetL(1LL << 40); },
         [](auto& m) { return m.L() == 1LL << 40; }},
        {"Str", [](auto& m) { m.SetStr(""); }, [](auto& m) { m.SetStr("x"); }, [](auto& m) { return m.Str() == "x"; }},
        {"UI", [](auto& m) { m.SetUI(0); }, [](auto& m) { m.SetUI(4294967295u); },
         [](auto& m) { return m.UI() == 4294967295u; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ViewModelRef model;
        std::vector<std::string> heard;
        model.SubscribePropertyChanged([&](std::string_view name) { heard.emplace_back(name); });
        c.setSame(model);
        EXPECT_TRUE(heard.empty());
        c.setOther(model);
        EXPECT_TRUE(c.holdsOther(model));
        EXPECT_EQ(heard, std::vector<std::string>{c.name});
        // Repeating the same value must add no second notice, so the comparison is with the
        // current value, not the default.
        c.setOther(model);
        EXPECT_EQ(heard.size(), 1u);
    }
}

TEST(BatchModifyPosition, ReadsItsOffsetFromTheScene) {
    Platform::Engine::Runtime runtime({.clock = std::make_shared<Platform::Engine::ManualClock>()});
    Platform::Engine::ComponentTypes::Register<BatchModifyPosition>("BatchModifyPosition");
    // The fields text is pasted in unquoted, so it must itself be a JSON object.
    auto scene = [](const std::string& fields) {
        return R"({"scene": "S", "objects": [{"name": "Group", "components": [{"type": "BatchModifyPosition", "fields": )" +
               fields + "}]}]}";
    };
    // These three numbers are exact in binary floating point, which makes the exact comparison
    // valid.
    runtime.LoadScene(scene(R"({"offset": [1.5, -2, 0.25]})"));
    auto moved = Platform::Engine::GameObject::Find("Group")->GetComponent<BatchModifyPosition>();
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->offset, glm::vec3(1.5f, -2.0f, 0.25f));

    // Without the field the offset is zero, and the value from the previous scene doesn't carry
    // over.
    runtime.LoadScene(scene("{}"));
    EXPECT_EQ(Platform::Engine::GameObject::Find("Group")->GetComponent<BatchModifyPosition>()->offset, glm::vec3(0));

    // In turn: too few elements, a string among the numbers, an object in place of an array, and a
    // number beyond the range of a float.
    for (const char* bad : {R"({"offset": [1, 2]})", R"({"offset": [1, "2", 3]})", R"({"offset": {"x": 1}})",
                            R"({"offset": [1, 2, 1e300]})"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(runtime.LoadScene(scene(bad)), Platform::Engine::SceneError);
    }
}
