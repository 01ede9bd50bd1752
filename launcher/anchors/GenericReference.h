#pragma once
// The generic containers that the game's code modules use, anchored in the shell.
//
// A code module links against the interface that the shell exports and brings no
// container instances of its own: the ones it may use are those the shell was built
// with. GenericReference builds one object of each container and element type they
// need, so that the shell's build carries their code (see AnchoredInstances.h for the
// instances and their order), and drops each object at once.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "launcher/anchors/AnchorObserver.h"
#include "platform/reactive/ReactiveObject.h"

namespace Quilar::Harrowmoss::Static {

// The modules' "any object": a shared reference, compared and hashed by identity.
using AnyObject = std::shared_ptr<void>;

class GenericReference {
public:
    // A view-model record with one property of each element type. Setting a property to
    // another value stores it and announces the property's name ("I", "F", "D", "S", "L",
    // "Str", "UI"); setting the value it already holds announces nothing.
    class ViewModelRef : public ::Platform::Reactive::ReactiveObject {
    public:
        std::int32_t I() const { return _i; }
        void SetI(std::int32_t value) { SetIfChanged(_i, value, "I"); }
        float F() const { return _f; }
        void SetF(float value) { SetIfChanged(_f, value, "F"); }
        double D() const { return _d; }
        void SetD(double value) { SetIfChanged(_d, value, "D"); }
        std::int16_t S() const { return _s; }
        void SetS(std::int16_t value) { SetIfChanged(_s, value, "S"); }
        std::int64_t L() const { return _l; }
        void SetL(std::int64_t value) { SetIfChanged(_l, value, "L"); }
        const std::string& Str() const { return _str; }
        void SetStr(std::string value) { SetIfChanged(_str, std::move(value), "Str"); }
        std::uint32_t UI() const { return _ui; }
        void SetUI(std::uint32_t value) { SetIfChanged(_ui, value, "UI"); }

    private:
        std::int32_t _i = 0;
        float _f = 0;
        double _d = 0;
        std::int16_t _s = 0;
        std::int64_t _l = 0;
        std::string _str;
        std::uint32_t _ui = 0;
    };

    // Builds and drops every anchored object: the stopwatch, the read-only dictionary
    // views, then the view-model record, lists and keyed caches.
    GenericReference();
    explicit GenericReference(const AnchorObserver& observer);

    // One stopwatch, not started.
    void StopWatch();
    void StopWatch(const AnchorObserver& observer);
    // Nine read-only views, each over an empty dictionary made with capacity 0.
    void ReadOnlyDictionary();
    void ReadOnlyDictionary(const AnchorObserver& observer);
    // The view-model record, one observable list per element type, and one keyed cache
    // per item and key type, each edited once.
    void ViewModel();
    void ViewModel(const AnchorObserver& observer);
};

}  // namespace Quilar::Harrowmoss::Static
