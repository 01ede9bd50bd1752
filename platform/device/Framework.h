#pragma once
// Inside the device: registering the framework classes with the Java bridge, and the
// output streams that both the files and the media store hand out.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/device/MediaStore.h"
#include "platform/java/Java.h"

namespace Platform::Device::Detail {

struct Framework {
    std::filesystem::path root;
    std::function<int()> sdkInt;
    std::shared_ptr<MediaStore> media;
};

void RegisterFrameworkClasses(const Framework& framework);
void UnregisterFrameworkClasses();

// An output stream ("write" of one byte array, "flush", "close") on a new file, or on the
// end of an existing one. Throws java.io.FileNotFoundException when it cannot be opened.
Java::ObjectHandle OpenOutputStream(std::string className, const std::filesystem::path& path, bool append);

// Typed object arguments: null is Java's NullPointerException, another class an
// IllegalArgumentException.
template <class T>
std::shared_ptr<T> ObjectOf(const std::vector<Java::Value>& args, std::size_t index, const char* method,
                            const char* expected) {
    auto object = Java::ObjectArg(args, index, method);
    if (!object) {
        throw Java::JavaException("java.lang.NullPointerException",
                                  std::string(method) + ": argument " + std::to_string(index) + " is null");
    }
    auto typed = std::dynamic_pointer_cast<T>(object);
    if (!typed) {
        throw Java::JavaException("java.lang.IllegalArgumentException", std::string(method) + ": argument " +
                                                                            std::to_string(index) + " is " +
                                                                            object->ClassName() + ", not " + expected);
    }
    return typed;
}

}  // namespace Platform::Device::Detail
