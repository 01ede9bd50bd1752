#pragma once
// The Android framework objects of the desktop phone that the shell passes around: URIs,
// intents, content values and files. Their Java members are reached through the bridge;
// the C++ accessors here let the device (and tests) read what the shell put into them.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/java/Java.h"

namespace Platform::Device {

// Java class names of the desktop phone.
namespace ClassNames {
inline constexpr const char* BuildVersion = "android.os.Build$VERSION";
inline constexpr const char* Environment = "android.os.Environment";
inline constexpr const char* File = "java.io.File";
inline constexpr const char* FileOutputStream = "java.io.FileOutputStream";
inline constexpr const char* Uri = "android.net.Uri";
inline constexpr const char* Intent = "android.content.Intent";
inline constexpr const char* ContentValues = "android.content.ContentValues";
inline constexpr const char* ContentResolver = "android.content.ContentResolver";
inline constexpr const char* ImagesMedia = "android.provider.MediaStore$Images$Media";
// What a content resolver's "openOutputStream" gives, as on the phone.
inline constexpr const char* ContentOutputStream = "android.os.ParcelFileDescriptor$AutoCloseOutputStream";
}  // namespace ClassNames

inline constexpr const char* MediaScannerScanFile = "android.intent.action.MEDIA_SCANNER_SCAN_FILE";

// android.net.Uri: "toString".
class Uri final : public Java::JavaObject {
public:
    explicit Uri(std::string text, std::optional<std::filesystem::path> file = std::nullopt)
        : text_(std::move(text)), file_(std::move(file)) {}
    // The "file://" URI of an absolute path, percent-encoded as Uri.fromFile does.
    static std::shared_ptr<Uri> FromFile(const std::filesystem::path& path);

    std::string ClassName() const override { return ClassNames::Uri; }
    Java::Value Call(const std::string& method, const std::vector<Java::Value>& args) override;

    const std::string& Text() const { return text_; }
    // The file that a "file://" URI names.
    const std::optional<std::filesystem::path>& File() const { return file_; }

private:
    std::string text_;
    std::optional<std::filesystem::path> file_;
};

// android.content.Intent: constructor (action), "setData" (returns the intent).
class Intent final : public Java::JavaObject {
public:
    explicit Intent(std::string action) : action_(std::move(action)) {}
    std::string ClassName() const override { return ClassNames::Intent; }
    Java::Value Call(const std::string& method, const std::vector<Java::Value>& args) override;

    const std::string& Action() const { return action_; }
    const std::shared_ptr<Uri>& Data() const { return data_; }

private:
    std::string action_;
    std::shared_ptr<Uri> data_;
};

// android.content.ContentValues: constructor without arguments, "put", "clear". A key
// keeps the place of its first "put".
class ContentValues final : public Java::JavaObject {
public:
    std::string ClassName() const override { return ClassNames::ContentValues; }
    Java::Value Call(const std::string& method, const std::vector<Java::Value>& args) override;

    const std::vector<std::pair<std::string, Java::Value>>& Entries() const { return entries_; }
    const Java::Value* Find(const std::string& key) const;
    void Put(const std::string& key, Java::Value value);

private:
    std::vector<std::pair<std::string, Java::Value>> entries_;
};

// java.io.File: constructor (parent file, child name), "mkdirs". Every file of the device
// starts from a folder that the device handed out, and a child name cannot climb out of
// it, so files stay under the external storage root.
class File final : public Java::JavaObject {
public:
    explicit File(std::filesystem::path path) : path_(std::move(path)) {}
    std::string ClassName() const override { return ClassNames::File; }
    Java::Value Call(const std::string& method, const std::vector<Java::Value>& args) override;

    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace Platform::Device
