#include "platform/device/Android.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "platform/device/Framework.h"
#include "platform/device/Storage.h"

namespace Platform::Device {

using Java::JavaException;
using Java::Value;

namespace {

std::string ErrnoText(int error) { return std::generic_category().message(error); }

// Uri.encode's rule: letters, digits and "_-!.~'()*" stay, and so does the path's slash.
std::string EncodePath(const std::string& path) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                     std::strchr("_-!.~'()*/", c) != nullptr;
        if (plain && c != '\0') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

class OutputStream final : public Java::JavaObject {
public:
    OutputStream(std::string className, std::FILE* file, std::filesystem::path path)
        : className_(std::move(className)), file_(file), path_(std::move(path)) {}
    ~OutputStream() override {
        if (file_) std::fclose(file_);
    }
    std::string ClassName() const override { return className_; }

    Value Call(const std::string& method, const std::vector<Value>& args) override {
        if (method == "write") {
            auto& data = Java::Arg(args, 0, "write");
            if (std::holds_alternative<std::monostate>(data))
                throw JavaException("java.lang.NullPointerException", "write: null array");
            auto* bytes = std::get_if<Java::Bytes>(&data);
            if (!bytes || args.size() != 1) Java::ThrowNoSuchMethod(className_, "write");
            Open("write");
            if (!bytes->empty() && std::fwrite(bytes->data(), 1, bytes->size(), file_) != bytes->size()) Fail("write");
            return std::monostate{};
        }
        if (method == "flush") {
            Open("flush");
            if (std::fflush(file_) != 0) Fail("flush");
            return std::monostate{};
        }
        if (method == "close") {
            if (!file_) return std::monostate{};  // closing twice does nothing, as in Java
            auto* file = std::exchange(file_, nullptr);
            if (std::fclose(file) != 0) Fail("close");
            return std::monostate{};
        }
        return JavaObject::Call(method, args);
    }

private:
    void Open(const char* method) const {
        if (!file_) throw JavaException("java.io.IOException", std::string(method) + ": Stream Closed");
    }
    [[noreturn]] void Fail(const char* method) const {
        throw JavaException("java.io.IOException",
                            std::string(method) + " " + path_.string() + ": " + ErrnoText(errno));
    }
    std::string className_;
    std::FILE* file_;
    std::filesystem::path path_;
};

class BuildVersionClass final : public Java::JavaClass {
public:
    explicit BuildVersionClass(std::function<int()> sdkInt) : sdkInt_(std::move(sdkInt)) {}
    Value GetStatic(const std::string& field) override {
        if (field == "SDK_INT") return static_cast<std::int32_t>(sdkInt_());
        return JavaClass::GetStatic(field);
    }

private:
    std::function<int()> sdkInt_;
};

class EnvironmentClass final : public Java::JavaClass {
public:
    explicit EnvironmentClass(std::filesystem::path root) : root_(std::move(root)) {}
    Value GetStatic(const std::string& field) override {
        if (field == "DIRECTORY_PICTURES") return std::string("Pictures");
        return JavaClass::GetStatic(field);
    }
    Value CallStatic(const std::string& method, const std::vector<Value>& args) override {
        if (method == "getExternalStoragePublicDirectory") {
            auto type = Java::TextArg(args, 0, "getExternalStoragePublicDirectory");
            return Java::ObjectHandle(std::make_shared<File>(Below(root_, type, "directory type")));
        }
        return JavaClass::CallStatic(method, args);
    }

private:
    std::filesystem::path root_;
};

class FileClass final : public Java::JavaClass {
public:
    Java::ObjectHandle New(const std::vector<Value>& args) override {
        if (args.size() != 2) return JavaClass::New(args);
        auto parent = Detail::ObjectOf<File>(args, 0, "File.<init>", ClassNames::File);
        auto child = Java::TextArg(args, 1, "File.<init>");
        return std::make_shared<File>(Below(parent->Path(), child, "file name"));
    }
};

class FileOutputStreamClass final : public Java::JavaClass {
public:
    Java::ObjectHandle New(const std::vector<Value>& args) override {
        if (args.size() != 1) return JavaClass::New(args);
        auto file = Detail::ObjectOf<File>(args, 0, "FileOutputStream.<init>", ClassNames::File);
        return Detail::OpenOutputStream(ClassNames::FileOutputStream, file->Path(), false);
    }
};

class UriClass final : public Java::JavaClass {
public:
    Value CallStatic(const std::string& method, const std::vector<Value>& args) override {
        if (method == "fromFile") {
            auto file = Detail::ObjectOf<File>(args, 0, "fromFile", ClassNames::File);
            return Java::ObjectHandle(Uri::FromFile(file->Path()));
        }
        return JavaClass::CallStatic(method, args);
    }
};

class IntentClass final : public Java::JavaClass {
public:
    Java::ObjectHandle New(const std::vector<Value>& args) override {
        if (args.size() != 1) return JavaClass::New(args);
        return std::make_shared<Intent>(Java::TextArg(args, 0, "Intent.<init>"));
    }
};

class ContentValuesClass final : public Java::JavaClass {
public:
    Java::ObjectHandle New(const std::vector<Value>& args) override {
        if (!args.empty()) return JavaClass::New(args);
        return std::make_shared<ContentValues>();
    }
};

class ImagesMediaClass final : public Java::JavaClass {
public:
    Value GetStatic(const std::string& field) override {
        if (field == "EXTERNAL_CONTENT_URI") return Java::ObjectHandle(collection_);
        return JavaClass::GetStatic(field);
    }

private:
    std::shared_ptr<Uri> collection_ = std::make_shared<Uri>(MediaStore::CollectionUri);
};

constexpr const char* kRegistered[] = {ClassNames::BuildVersion,     ClassNames::Environment, ClassNames::File,
                                       ClassNames::FileOutputStream, ClassNames::Uri,         ClassNames::Intent,
                                       ClassNames::ContentValues,    ClassNames::ImagesMedia};

}  // namespace

// --- objects ---

std::shared_ptr<Uri> Uri::FromFile(const std::filesystem::path& path) {
    auto absolute = path.lexically_normal();
    return std::make_shared<Uri>("file://" + EncodePath(absolute.string()), absolute);
}

Value Uri::Call(const std::string& method, const std::vector<Value>& args) {
    if (method == "toString" && args.empty()) return text_;
    return JavaObject::Call(method, args);
}

Value Intent::Call(const std::string& method, const std::vector<Value>& args) {
    if (method == "setData") {
        auto data = Java::ObjectArg(args, 0, "setData");
        data_ = data ? Detail::ObjectOf<Uri>(args, 0, "setData", ClassNames::Uri) : nullptr;
        return shared_from_this();
    }
    return JavaObject::Call(method, args);
}

const Value* ContentValues::Find(const std::string& key) const {
    for (auto& [k, v] : entries_) {
        if (k == key) return &v;
    }
    return nullptr;
}

void ContentValues::Put(const std::string& key, Value value) {
    for (auto& [k, v] : entries_) {
        if (k == key) {
            v = std::move(value);
            return;
        }
    }
    entries_.emplace_back(key, std::move(value));
}

Value ContentValues::Call(const std::string& method, const std::vector<Value>& args) {
    if (method == "put") {
        auto key = Java::TextArg(args, 0, "put");
        auto& value = Java::Arg(args, 1, "put");
        if (std::holds_alternative<Java::ObjectHandle>(value)) Java::ThrowNoSuchMethod(ClassName(), "put");
        Put(key, value);
        return std::monostate{};
    }
    if (method == "clear" && args.empty()) {
        entries_.clear();
        return std::monostate{};
    }
    return JavaObject::Call(method, args);
}

Value File::Call(const std::string& method, const std::vector<Value>& args) {
    if (method == "mkdirs" && args.empty()) {
        // Java's answer: true only when the folder was made now; failures give false.
        std::error_code error;
        return std::filesystem::create_directories(path_, error) && !error;
    }
    return JavaObject::Call(method, args);
}

namespace Detail {

Java::ObjectHandle OpenOutputStream(std::string className, const std::filesystem::path& path, bool append) {
    std::FILE* file = std::fopen(path.c_str(), append ? "ab" : "wb");
    if (!file) throw JavaException("java.io.FileNotFoundException", path.string() + " (" + ErrnoText(errno) + ")");
    return std::make_shared<OutputStream>(std::move(className), file, path);
}

void RegisterFrameworkClasses(const Framework& framework) {
    using Java::Bridge;
    Bridge::RegisterClass(ClassNames::BuildVersion, std::make_shared<BuildVersionClass>(framework.sdkInt));
    Bridge::RegisterClass(ClassNames::Environment, std::make_shared<EnvironmentClass>(framework.root));
    Bridge::RegisterClass(ClassNames::File, std::make_shared<FileClass>());
    Bridge::RegisterClass(ClassNames::FileOutputStream, std::make_shared<FileOutputStreamClass>());
    Bridge::RegisterClass(ClassNames::Uri, std::make_shared<UriClass>());
    Bridge::RegisterClass(ClassNames::Intent, std::make_shared<IntentClass>());
    Bridge::RegisterClass(ClassNames::ContentValues, std::make_shared<ContentValuesClass>());
    Bridge::RegisterClass(ClassNames::ImagesMedia, std::make_shared<ImagesMediaClass>());
}

void UnregisterFrameworkClasses() {
    for (auto* name : kRegistered) Java::Bridge::UnregisterClass(name);
}

}  // namespace Detail

}  // namespace Platform::Device
