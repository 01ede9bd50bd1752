// The generic anchors: every object is built, shown to the observer if there is one, and
// dropped. Building them is what makes the instances below part of the shell.
#include "launcher/anchors/GenericReference.h"

#include <unordered_map>

#include "launcher/anchors/AnchoredInstances.h"
#include "platform/engine/Stopwatch.h"

#define QUILAR_DEFINE_ANCHORED_INSTANCE(...) template class __VA_ARGS__;
// Expands to one explicit instantiation definition per listed type, the counterpart of the extern
// declarations in AnchoredInstances.h. Without it, code that includes that header would refer to
// instances nobody defines.
QUILAR_ANCHORED_INSTANCES(QUILAR_DEFINE_ANCHORED_INSTANCE)
#undef QUILAR_DEFINE_ANCHORED_INSTANCE

namespace Quilar::Harrowmoss::Static {

namespace {

// An empty tag whose only job is to let the functions below deduce a pack of types from an
// argument.
template <class... T>
struct TypeList {};

// The element types, in the order the anchors use them.
using ElementTypes = TypeList<std::int32_t, std::uint32_t, std::int16_t, std::int64_t, float, double, std::string>;

template <class Key, class Value>
void BuildDictionaryView(const AnchorObserver& observer) {
    // Declared before the view, so the dictionary is destroyed after it.
    std::unordered_map<Key, Value> dictionary;
    dictionary.reserve(0);
    const ::Platform::Reactive::ReadOnlyDictionary<Key, Value> view(dictionary);
    ShowAnchor(observer, view);
}

template <class T>
void BuildList(const AnchorObserver& observer) {
    const ::Platform::Reactive::ObservableList<T> list;
    ShowAnchor(observer, list);
}

// The comma fold runs left to right, so lists are built in the order of the type list.
template <class... T>
void BuildLists(TypeList<T...>, const AnchorObserver& observer) {
    (BuildList<T>(observer), ...);
}

// Every item maps to the key type's default, and the one edit puts the item type's
// default there.
template <class Item, class Key>
void BuildCache(const AnchorObserver& observer) {
    using Cache = ::Platform::Reactive::KeyedCache<Item, Key>;
    Cache cache([](const Item&) { return Key{}; });
    // The edit puts one entry in the cache before it is shown: for int32 items and keys, item 0
    // under key 0.
    cache.Edit([](typename Cache::Updater& updater) { updater.AddOrUpdate(Item{}); });
    ShowAnchor(observer, cache);
}

// The key stays fixed while the items vary, which matches the order of
// QUILAR_ANCHORED_CACHES_FOR_KEY.
template <class Key, class... Items>
void BuildCachesForKey(TypeList<Items...>, const AnchorObserver& observer) {
    (BuildCache<Items, Key>(observer), ...);
}

// Seven keys times seven items give 49 caches: int32 items by int32 key first, then uint32 items
// by int32 key.
template <class... Keys>
void BuildCaches(TypeList<Keys...>, const AnchorObserver& observer) {
    (BuildCachesForKey<Keys>(ElementTypes{}, observer), ...);
}

}  // namespace

// An empty observer makes ShowAnchor skip the call; the objects are still built.
GenericReference::GenericReference() : GenericReference(AnchorObserver{}) {}

GenericReference::GenericReference(const AnchorObserver& observer) {
    StopWatch(observer);
    // Inside this class the name means the member function, not the reactive container.
    ReadOnlyDictionary(observer);
    ViewModel(observer);
}

void GenericReference::StopWatch() { StopWatch(AnchorObserver{}); }

void GenericReference::StopWatch(const AnchorObserver& observer) {
    const ::Platform::Engine::Stopwatch watch;
    ShowAnchor(observer, watch);
}

void GenericReference::ReadOnlyDictionary() { ReadOnlyDictionary(AnchorObserver{}); }

void GenericReference::ReadOnlyDictionary(const AnchorObserver& observer) {
    // The nine pairs follow the dictionary entries of QUILAR_ANCHORED_INSTANCES. A pair added here
    // belongs in that list too, or it gets no explicit instance.
    BuildDictionaryView<std::int32_t, std::int32_t>(observer);
    BuildDictionaryView<std::int32_t, std::string>(observer);
    BuildDictionaryView<std::int32_t, AnyObject>(observer);
    BuildDictionaryView<std::string, std::int32_t>(observer);
    BuildDictionaryView<std::string, std::string>(observer);
    BuildDictionaryView<std::string, AnyObject>(observer);
    BuildDictionaryView<AnyObject, std::int32_t>(observer);
    BuildDictionaryView<AnyObject, std::string>(observer);
    BuildDictionaryView<AnyObject, AnyObject>(observer);
}

void GenericReference::ViewModel() { ViewModel(AnchorObserver{}); }

void GenericReference::ViewModel(const AnchorObserver& observer) {
    {
        // The block ends the record's life before the first list is built.
        const ViewModelRef record;
        ShowAnchor(observer, record);
    }
    BuildLists(ElementTypes{}, observer);
    BuildCaches(ElementTypes{}, observer);
}

}  // namespace Quilar::Harrowmoss::Static
