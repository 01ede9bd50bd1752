#pragma once
// The desktop phone's media store: the images collection of its external storage and the
// content resolver that reaches it.
//
// An item is a row (display name, relative path, MIME type, pending flag) backed by a real
// file. A pending item is still being written: its bytes live in a hidden folder of the
// storage root (".pending/<id>"), so no gallery folder shows a half-written image; clearing
// "is_pending" moves the file to <root>/<relative path>/<display name>. Like the phone, the
// store keeps names unique within a folder ("Card.png", "Card (1).png", ...) rather than
// replace an image it did not write.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/device/Android.h"
#include "platform/java/Java.h"

namespace Platform::Device {

struct MediaItem {
    std::int64_t id = 0;
    std::string displayName;
    std::string relativePath;  // "Pictures/Quilar/": segments, each followed by a slash
    std::string mimeType;
    bool pending = false;
    std::filesystem::path file;  // where the item's bytes are now
    bool operator==(const MediaItem&) const = default;
};

class MediaStore {
public:
    static constexpr const char* CollectionUri = "content://media/external/images/media";

    explicit MediaStore(std::filesystem::path root);

    // The content resolver's work; each throws JavaException as the phone would.
    std::shared_ptr<Uri> Insert(const Uri& collection, const ContentValues& values);
    // The file a new output stream of the item writes to; its folder exists.
    std::filesystem::path OpenForWriting(const Uri& item);
    int Update(const Uri& item, const ContentValues& values);
    int Delete(const Uri& item);
    // The media scanner: indexes an image file under the root as a finished item.
    void Scan(const std::filesystem::path& file);

    std::vector<MediaItem> Items() const;
    const std::filesystem::path& Root() const { return root_; }

private:
    struct Changes {
        std::optional<std::string> displayName, relativePath, mimeType;
        std::optional<bool> pending;
    };
    Changes Read(const ContentValues& values) const;
    std::optional<std::int64_t> ItemId(const Uri& item) const;
    std::filesystem::path FinalPath(const MediaItem& item) const;
    std::filesystem::path PendingPath(std::int64_t id) const;
    std::filesystem::path CurrentPath(const MediaItem& item) const;
    // The display name itself, or the first "name (n).ext" that no other item and no file
    // of the folder uses.
    std::string UniqueName(const std::string& relativePath, const std::string& displayName, std::int64_t self) const;

    std::filesystem::path root_;
    mutable std::mutex mutex_;
    std::map<std::int64_t, MediaItem> items_;
    std::int64_t nextId_ = 1000;
};

// The activity's content resolver: "insert", "openOutputStream", "update", "delete".
std::shared_ptr<Java::JavaObject> MakeContentResolver(std::shared_ptr<MediaStore> store);

// The guess of the phone's MIME map for an image file name; none for other files.
std::optional<std::string> ImageMimeType(const std::string& fileName);

}  // namespace Platform::Device
