#pragma once
// The container instances that the shell carries for the code modules, in the order the
// anchors build them. The one list below gives both the declarations here (so that code
// including this header uses the shell's instances instead of making its own) and the
// definitions in GenericReference.cpp.
//
// Element types, always in this order: int32, uint32, int16, int64, float, double, text.
// Keyed caches: for each key type in that order, one cache per item type in that order.

#include <cstdint>
#include <string>

#include "launcher/anchors/GenericReference.h"
#include "platform/reactive/KeyedCache.h"
#include "platform/reactive/ObservableList.h"
#include "platform/reactive/ReadOnlyDictionary.h"

#define QUILAR_ANCHORED_CACHES_FOR_KEY(INSTANCE, KEY)              \
    INSTANCE(::Platform::Reactive::KeyedCache<std::int32_t, KEY>)  \
    INSTANCE(::Platform::Reactive::KeyedCache<std::uint32_t, KEY>) \
    INSTANCE(::Platform::Reactive::KeyedCache<std::int16_t, KEY>)  \
    INSTANCE(::Platform::Reactive::KeyedCache<std::int64_t, KEY>)  \
    INSTANCE(::Platform::Reactive::KeyedCache<float, KEY>)         \
    INSTANCE(::Platform::Reactive::KeyedCache<double, KEY>)        \
    INSTANCE(::Platform::Reactive::KeyedCache<std::string, KEY>)

#define QUILAR_ANCHORED_INSTANCES(INSTANCE)                                                                   \
    INSTANCE(::Platform::Reactive::ReadOnlyDictionary<std::int32_t, std::int32_t>)                            \
    INSTANCE(::Platform::Reactive::ReadOnlyDictionary<std::int32_t, std::string>)                             \
    INSTANCE(::Platform::Reactive::ReadOnlyDictionary<std::int32_t, ::Quilar::Harrowmoss::Static::AnyObject>) \
    INSTANCE(::Platform::Reactive::ReadOnlyDictionary<std::string, std::int32_t>)                             \
    INSTANCE(::Platform::Reactive::ReadOnlyDictionary<std::string, std::string>)                              \
    INSTANCE(::Platform::Reactive::ReadOnlyDictionary<std::string, ::Quilar::Harrowmoss::Static::AnyObject>)  \
    INSTANCE(::Platform::Reactive::ReadOnlyDictionary<::Quilar::Harrowmoss::Static::AnyObject, std::int32_t>) \
    INSTANCE(::Platform::Reactive::ReadOnlyDictionary<::Quilar::Harrowmoss::Static::AnyObject, std::string>)  \
    INSTANCE(::Platform::Reactive::ReadOnlyDictionary<::Quilar::Harrowmoss::Static::AnyObject,                \
                                                      ::Quilar::Harrowmoss::Static::AnyObject>)               \
    INSTANCE(::Platform::Reactive::ObservableList<std::int32_t>)                                              \
    INSTANCE(::Platform::Reactive::ObservableList<std::uint32_t>)                                             \
    INSTANCE(::Platform::Reactive::ObservableList<std::int16_t>)                                              \
    INSTANCE(::Platform::Reactive::ObservableList<std::int64_t>)                                              \
    INSTANCE(::Platform::Reactive::ObservableList<float>)                                                     \
    INSTANCE(::Platform::Reactive::ObservableList<double>)                                                    \
    INSTANCE(::Platform::Reactive::ObservableList<std::string>)                                               \
    QUILAR_ANCHORED_CACHES_FOR_KEY(INSTANCE, std::int32_t)                                                    \
    QUILAR_ANCHORED_CACHES_FOR_KEY(INSTANCE, std::uint32_t)                                                   \
    QUILAR_ANCHORED_CACHES_FOR_KEY(INSTANCE, std::int16_t)                                                    \
    QUILAR_ANCHORED_CACHES_FOR_KEY(INSTANCE, std::int64_t)                                                    \
    QUILAR_ANCHORED_CACHES_FOR_KEY(INSTANCE, float)                                                           \
    QUILAR_ANCHORED_CACHES_FOR_KEY(INSTANCE, double)                                                          \
    QUILAR_ANCHORED_CACHES_FOR_KEY(INSTANCE, std::string)

#define QUILAR_DECLARE_ANCHORED_INSTANCE(...) extern template class __VA_ARGS__;
QUILAR_ANCHORED_INSTANCES(QUILAR_DECLARE_ANCHORED_INSTANCE)
#undef QUILAR_DECLARE_ANCHORED_INSTANCE
