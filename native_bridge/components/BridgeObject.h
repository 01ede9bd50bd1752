#pragma once
// What the two bridge components share: the engine object they sit on and the app's
// current activity, which they read afresh from the engine's Java player class each time
// (the class proxy released right after the read; the launcher's cached handle is the
// launcher's own).

#include "platform/engine/Object.h"
#include "platform/java/Java.h"

namespace Quilar::Harrowmoss::Static::Detail {

// A null proxy when the Java side has no current activity; a failure of the Java bridge
// propagates.
::Platform::Java::JavaObjectProxy ReadCurrentActivity();

// The component T of the first active object named `objectName`: the object is created
// when there is none, the component added when it has none (which runs its creation).
template <class T>
::Platform::Engine::Ref<T> ComponentOnObject(const char* objectName) {
    using ::Platform::Engine::GameObject;
    auto object = GameObject::Find(objectName);
    if (!object) object = GameObject::Create(objectName);
    auto component = object->template GetComponent<T>();
    if (!component) component = object->template AddComponent<T>();
    return component;
}

}  // namespace Quilar::Harrowmoss::Static::Detail
