#include "platform/device/MediaStore.h"

#include <algorithm>
#include <system_error>

#include "platform/device/Framework.h"
#include "platform/device/Storage.h"
#include "platform/json/Ascii.h"

namespace Platform::Device {

using Java::JavaException;
using Java::Value;

namespace {

constexpr const char* kAllowedFolders[] = {"DCIM", "Pictures"};

[[noreturn]] void Illegal(const std::string& message) {
    throw JavaException("java.lang.IllegalArgumentException", message);
}

std::string TextValue(const Value& value, const std::string& key) {
    if (auto* text = std::get_if<std::string>(&value)) return *text;
    Illegal("Column " + key + " takes a text");
}

// "Pictures/Quilar" in the store's form, "Pictures/Quilar/".
std::string NormalizeRelativePath(const std::string& path) {
    auto segments = RelativeSegments(path, "relative_path");
    if (segments.empty() || std::find(std::begin(kAllowedFolders), std::end(kAllowedFolders), segments.front()) ==
                                std::end(kAllowedFolders)) {
        Illegal("Primary directory " + (segments.empty() ? std::string() : segments.front()) + " not allowed for " +
                MediaStore::CollectionUri + "; allowed directories are [DCIM, Pictures]");
    }
    std::string normalized;
    for (auto& segment : segments) normalized += segment + "/";
    return normalized;
}

void CheckNoSelection(const std::vector<Value>& args, std::size_t first, const char* method) {
    for (std::size_t i = first; i < first + 2; ++i) {
        if (!std::holds_alternative<std::monostate>(Java::Arg(args, i, method))) {
            throw JavaException("java.lang.UnsupportedOperationException",
                                std::string(method) + ": this device selects items by their URI only");
        }
    }
}

class ContentResolver final : public Java::JavaObject {
public:
    explicit ContentResolver(std::shared_ptr<MediaStore> store) : store_(std::move(store)) {}
    std::string ClassName() const override { return ClassNames::ContentResolver; }

    Value Call(const std::string& method, const std::vector<Value>& args) override {
        if (method == "insert" && args.size() == 2) {
            auto collection = Detail::ObjectOf<Uri>(args, 0, "insert", ClassNames::Uri);
            auto values = Java::ObjectArg(args, 1, "insert");
            auto typed = values ? Detail::ObjectOf<ContentValues>(args, 1, "insert", ClassNames::ContentValues)
                                : std::make_shared<ContentValues>();
            return Java::ObjectHandle(store_->Insert(*collection, *typed));
        }
        if (method == "openOutputStream" && (args.size() == 1 || args.size() == 2)) {
            auto item = Detail::ObjectOf<Uri>(args, 0, "openOutputStream", ClassNames::Uri);
            std::string mode = args.size() == 2 ? Java::TextArg(args, 1, "openOutputStream") : "w";
            if (mode != "w" && mode != "wt" && mode != "wa") Illegal("Invalid mode: " + mode);
            auto path = store_->OpenForWriting(*item);
            return Detail::OpenOutputStream(ClassNames::ContentOutputStream, path, mode == "wa");
        }
        if (method == "update" && args.size() == 4) {
            auto item = Detail::ObjectOf<Uri>(args, 0, "update", ClassNames::Uri);
            auto values = Detail::ObjectOf<ContentValues>(args, 1, "update", ClassNames::ContentValues);
            CheckNoSelection(args, 2, "update");
            return static_cast<std::int32_t>(store_->Update(*item, *values));
        }
        if (method == "delete" && args.size() == 3) {
            auto item = Detail::ObjectOf<Uri>(args, 0, "delete", ClassNames::Uri);
            CheckNoSelection(args, 1, "delete");
            return static_cast<std::int32_t>(store_->Delete(*item));
        }
        return JavaObject::Call(method, args);
    }

private:
    std::shared_ptr<MediaStore> store_;
};

}  // namespace

std::optional<std::string> ImageMimeType(const std::string& fileName) {
    auto dot = fileName.rfind('.');
    if (dot == std::string::npos) return std::nullopt;
    auto extension = Json::ToLowerAscii(fileName.substr(dot + 1));
    if (extension == "png") return "image/png";
    if (extension == "jpg" || extension == "jpeg") return "image/jpeg";
    if (extension == "gif") return "image/gif";
    if (extension == "webp") return "image/webp";
    return std::nullopt;
}

std::shared_ptr<Java::JavaObject> MakeContentResolver(std::shared_ptr<MediaStore> store) {
    return std::make_shared<ContentResolver>(std::move(store));
}

MediaStore::MediaStore(std::filesystem::path root) : root_(std::move(root)) {}

MediaStore::Changes MediaStore::Read(const ContentValues& values) const {
    Changes changes;
    static const std::string known[] = {"_display_name", "relative_path", "mime_type", "is_pending"};
    for (auto& [key, value] : values.Entries()) {
        if (std::find(std::begin(known), std::end(known), key) == std::end(known)) Illegal("Unknown column " + key);
        if (std::holds_alternative<std::monostate>(value)) continue;  // a null value sets nothing
        if (key == "_display_name") {
            auto name = TextValue(value, key);
            CheckName(name, key);
            changes.displayName = name;
        } else if (key == "relative_path") {
            changes.relativePath = NormalizeRelativePath(TextValue(value, key));
        } else if (key == "mime_type") {
            auto type = TextValue(value, key);
            if (type.rfind("image/", 0) != 0)
                Illegal("MIME type " + type + " cannot be inserted into " + CollectionUri);
            changes.mimeType = type;
        } else {
            if (auto* flag = std::get_if<bool>(&value)) {
                changes.pending = *flag;
            } else if (auto* small = std::get_if<std::int32_t>(&value)) {
                changes.pending = *small != 0;
            } else if (auto* large = std::get_if<std::int64_t>(&value)) {
                changes.pending = *large != 0;
            } else {
                Illegal("Column is_pending takes an integer");
            }
        }
    }
    return changes;
}

std::optional<std::int64_t> MediaStore::ItemId(const Uri& item) const {
    const std::string prefix = std::string(CollectionUri) + "/";
    const auto& text = item.Text();
    if (text.rfind(prefix, 0) != 0 || text.size() == prefix.size() || text.size() > prefix.size() + 18) {
        return std::nullopt;
    }
    std::int64_t id = 0;
    for (auto c : text.substr(prefix.size())) {
        if (c < '0' || c > '9') return std::nullopt;
        id = id * 10 + (c - '0');
    }
    return id;
}

std::filesystem::path MediaStore::FinalPath(const MediaItem& item) const {
    return Below(root_, item.relativePath, "relative_path") / item.displayName;
}

std::filesystem::path MediaStore::PendingPath(std::int64_t id) const { return root_ / ".pending" / std::to_string(id); }

std::filesystem::path MediaStore::CurrentPath(const MediaItem& item) const {
    return item.pending ? PendingPath(item.id) : FinalPath(item);
}

std::string MediaStore::UniqueName(const std::string& relativePath, const std::string& displayName,
                                   std::int64_t self) const {
    std::optional<std::filesystem::path> own;
    if (auto it = items_.find(self); it != items_.end()) own = CurrentPath(it->second);
    auto folder = Below(root_, relativePath, "relative_path");
    auto taken = [&](const std::string& candidate) {
        for (auto& [id, item] : items_) {
            if (id != self && item.relativePath == relativePath && item.displayName == candidate) return true;
        }
        auto path = folder / candidate;
        std::error_code error;
        return path != own && std::filesystem::exists(std::filesystem::symlink_status(path, error));
    };
    if (!taken(displayName)) return displayName;
    auto dot = displayName.rfind('.');
    if (dot == 0 || dot == std::string::npos) dot = displayName.size();
    auto stem = displayName.substr(0, dot), extension = displayName.substr(dot);
    for (int n = 1; n <= 32; ++n) {
        auto candidate = stem + " (" + std::to_string(n) + ")" + extension;
        if (!taken(candidate)) return candidate;
    }
    throw JavaException("java.lang.IllegalStateException", "Failed to build a unique file name for " + displayName);
}

std::shared_ptr<Uri> MediaStore::Insert(const Uri& collection, const ContentValues& values) {
    if (collection.Text() != CollectionUri) {
        throw JavaException("java.lang.UnsupportedOperationException", "Unknown URL " + collection.Text());
    }
    auto changes = Read(values);
    std::lock_guard lock(mutex_);
    MediaItem item;
    item.id = nextId_;
    item.relativePath = changes.relativePath.value_or("Pictures/");
    item.displayName = changes.displayName.value_or("IMG_" + std::to_string(item.id) + ".png");
    auto type = changes.mimeType ? changes.mimeType : ImageMimeType(item.displayName);
    if (!type) Illegal("No MIME type for " + item.displayName);
    item.mimeType = *type;
    item.pending = changes.pending.value_or(false);
    item.displayName = UniqueName(item.relativePath, item.displayName, item.id);
    items_.emplace(item.id, item);
    ++nextId_;
    return std::make_shared<Uri>(std::string(CollectionUri) + "/" + std::to_string(item.id));
}

std::filesystem::path MediaStore::OpenForWriting(const Uri& item) {
    std::lock_guard lock(mutex_);
    auto id = ItemId(item);
    auto it = id ? items_.find(*id) : items_.end();
    if (it == items_.end()) throw JavaException("java.io.FileNotFoundException", "No item at " + item.Text());
    auto path = CurrentPath(it->second);
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error)
        throw JavaException("java.io.FileNotFoundException", path.parent_path().string() + ": " + error.message());
    return path;
}

int MediaStore::Update(const Uri& item, const ContentValues& values) {
    auto id = ItemId(item);
    if (!id) Illegal("Not an item of " + std::string(CollectionUri) + ": " + item.Text());
    auto changes = Read(values);
    std::lock_guard lock(mutex_);
    auto it = items_.find(*id);
    if (it == items_.end()) return 0;
    auto updated = it->second;
    if (changes.displayName) updated.displayName = *changes.displayName;
    if (changes.relativePath) updated.relativePath = *changes.relativePath;
    if (changes.mimeType) updated.mimeType = *changes.mimeType;
    if (changes.pending) updated.pending = *changes.pending;
    // A new place, or leaving the pending folder: the name may have been taken meanwhile.
    if (updated.displayName != it->second.displayName || updated.relativePath != it->second.relativePath ||
        (it->second.pending && !updated.pending)) {
        updated.displayName = UniqueName(updated.relativePath, updated.displayName, updated.id);
    }
    auto from = CurrentPath(it->second), to = CurrentPath(updated);
    std::error_code error;
    if (from != to && std::filesystem::exists(from, error)) {
        std::filesystem::create_directories(to.parent_path(), error);
        if (!error) std::filesystem::rename(from, to, error);
        if (error)
            throw JavaException("java.lang.IllegalStateException",
                                "Cannot move " + item.Text() + ": " + error.message());
    }
    it->second = updated;
    return 1;
}

int MediaStore::Delete(const Uri& item) {
    auto id = ItemId(item);
    if (!id) Illegal("Not an item of " + std::string(CollectionUri) + ": " + item.Text());
    std::lock_guard lock(mutex_);
    auto it = items_.find(*id);
    if (it == items_.end()) return 0;
    std::error_code error;
    std::filesystem::remove(CurrentPath(it->second), error);
    items_.erase(it);
    return 1;
}

void MediaStore::Scan(const std::filesystem::path& file) {
    auto normal = file.lexically_normal();
    auto relative = normal.lexically_relative(root_);
    if (relative.empty() || relative.is_absolute() || *relative.begin() == ".." || *relative.begin() == ".") return;
    std::error_code error;
    if (!std::filesystem::is_regular_file(normal, error)) return;
    auto type = ImageMimeType(normal.filename().string());
    if (!type) return;
    std::lock_guard lock(mutex_);
    for (auto& [id, item] : items_) {
        if (!item.pending && FinalPath(item) == normal) return;  // indexed already
    }
    MediaItem item;
    item.id = nextId_++;
    item.displayName = normal.filename().string();
    for (auto& segment : relative.parent_path()) item.relativePath += segment.string() + "/";
    item.mimeType = *type;
    items_.emplace(item.id, item);
}

std::vector<MediaItem> MediaStore::Items() const {
    std::lock_guard lock(mutex_);
    std::vector<MediaItem> items;
    for (auto& [id, item] : items_) {
        items.push_back(item);
        items.back().file = CurrentPath(item);
    }
    return items;
}

}  // namespace Platform::Device
