#pragma once
// A look at what the precompiled anchors build. The anchors drop every object at once;
// an observer sees each one, in creation order, just before it is dropped (diagnostics
// and tests use this to check what the shell carries).

#include <functional>
#include <typeindex>
#include <typeinfo>

namespace Quilar::Harrowmoss::Static {

struct AnchorBuilt {
    std::type_index type;
    // Valid only while the observer runs.
    const void* object;

    // The object as `T`, or none when it is of another type.
    template <class T>
    const T* As() const {
        return type == std::type_index(typeid(T)) ? static_cast<const T*>(object) : nullptr;
    }
};

using AnchorObserver = std::function<void(const AnchorBuilt& built)>;

// Shows a just-built object to the observer, when there is one.
template <class T>
void ShowAnchor(const AnchorObserver& observer, const T& object) {
    if (observer) observer(AnchorBuilt{typeid(T), &object});
}

}  // namespace Quilar::Harrowmoss::Static
