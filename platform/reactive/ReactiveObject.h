#pragma once
// The base of reactive view models: an object that announces which of its properties
// changed, so that views bound to it refresh exactly what moved.
//
// A derived class stores each property in a field of its own and writes it through
// SetIfChanged, which stores the value and announces the property's name only when the
// new value differs from the stored one. Floating-point values that are both NaN count
// as equal: a binding that writes NaN back would otherwise announce forever.

#include <cmath>
#include <concepts>
#include <string_view>
#include <utility>

#include "platform/reactive/Notifier.h"

namespace Platform::Reactive {

// Value equality as the reactive layer understands it (NaN equals NaN).
template <class T>
bool SameValue(const T& a, const T& b) {
    if constexpr (std::floating_point<T>) {
        if (std::isnan(a) && std::isnan(b)) return true;
    }
    return a == b;
}

class ReactiveObject {
public:
    // Receives the name of the property that changed; the new value is already stored.
    using PropertyChangedHandler = std::function<void(std::string_view propertyName)>;

    ReactiveObject(const ReactiveObject&) = delete;
    ReactiveObject& operator=(const ReactiveObject&) = delete;

    SubscriptionId SubscribePropertyChanged(PropertyChangedHandler handler) {
        return propertyChanged_.Subscribe(std::move(handler));
    }
    bool UnsubscribePropertyChanged(SubscriptionId id) { return propertyChanged_.Unsubscribe(id); }

protected:
    ReactiveObject() = default;
    ~ReactiveObject() = default;

    void RaisePropertyChanged(std::string_view propertyName) { propertyChanged_.Raise(propertyName); }

    // Stores `value` in `field` and announces `propertyName` when they differ; true when
    // the value changed.
    template <class T, class V>
    bool SetIfChanged(T& field, V&& value, std::string_view propertyName) {
        if (SameValue<T>(field, value)) return false;
        field = std::forward<V>(value);
        RaisePropertyChanged(propertyName);
        return true;
    }

private:
    Notifier<std::string_view> propertyChanged_;
};

}  // namespace Platform::Reactive
