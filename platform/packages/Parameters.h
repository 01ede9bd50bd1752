#pragma once
// What a package is initialised with: the hooks the app gives the manager and the file
// systems of each play mode.

#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace Platform::Packages {

// Where the manager's log lines go. Without one they go to the engine's log.
class ILogger {
public:
    virtual ~ILogger() = default;
    virtual void Log(const std::string& message) = 0;
    virtual void Warning(const std::string& message) = 0;
    virtual void Error(const std::string& message) = 0;
    virtual void Exception(std::exception_ptr error) = 0;
};

// The URLs of a package's remote files: the main one, and the one tried when the main one
// fails. `fileName` is a name of the remote layout ("Default.version", a manifest, a
// content file). Downloaders ask from the manager's background threads, so the answers
// must not depend on the thread (they are usually texts joined from fixed parts).
class IRemoteServices {
public:
    virtual ~IRemoteServices() = default;
    virtual std::string GetRemoteMainURL(const std::string& fileName) = 0;
    virtual std::string GetRemoteFallbackURL(const std::string& fileName) = 0;
};

enum class FileSystemKind {
    // Files of the project's asset folder, through an editor simulation build.
    Editor,
    // Files shipped inside the app (appDir/BuildinFiles/<package> by default).
    BuiltIn,
    // Files downloaded from remote services into the persistent data folder.
    Cache,
    // The web player's own files, beside the page.
    WebServer,
    // Files fetched on demand from remote services by the web player.
    WebRemote,
};

// Files are stored as they are: the formats have no encryption, so there is no decryption
// to configure.
struct FileSystemParameters {
    FileSystemKind kind = FileSystemKind::BuiltIn;
    // The folder of the file system; the kind's default when empty.
    std::filesystem::path root;
    // For Cache and WebRemote.
    std::shared_ptr<IRemoteServices> remoteServices;
    // For the web kinds: ask every proxy and the player's web cache to revalidate.
    bool disableWebCache = false;

    static FileSystemParameters Editor(std::filesystem::path packageRoot);
    static FileSystemParameters BuiltIn(std::filesystem::path root = {});
    static FileSystemParameters Cache(std::shared_ptr<IRemoteServices> remote, std::filesystem::path root = {});
    static FileSystemParameters WebServer(bool disableWebCache = false);
    static FileSystemParameters WebRemote(std::shared_ptr<IRemoteServices> remote, bool disableWebCache = false);
};

struct EditorSimulateModeParameters {
    FileSystemParameters editorFileSystem;
};

struct OfflinePlayModeParameters {
    FileSystemParameters builtInFileSystem;
};

struct HostPlayModeParameters {
    // Files shipped inside the app are used before anything is downloaded; none: the
    // package comes from the remote services alone.
    std::optional<FileSystemParameters> builtInFileSystem;
    FileSystemParameters cacheFileSystem;
};

struct WebPlayModeParameters {
    FileSystemParameters webServerFileSystem;
    FileSystemParameters webRemoteFileSystem;
    // At most this many remote files load at once.
    int bundleLoadingMaxConcurrency = 4;
};

using InitializeParameters = std::variant<EditorSimulateModeParameters, OfflinePlayModeParameters,
                                          HostPlayModeParameters, WebPlayModeParameters>;

}  // namespace Platform::Packages
