/*
 * Keeps the process-wide package registry, default package and logger in one static object, and
 * implements the operations' life cycle and the default folder layouts. Initialize must come
 * before CreatePackage, which throws otherwise; looking up a package does not check for it. An
 * operation's runner takes its completion through MarkProcessing and ends it with Succeed or Fail.
 * Shutdown empties the registry, closes the packages, stops the background work and only then lets
 * go of the logger.
 */
#include "platform/packages/PackageManager.h"

#include <map>
#include <mutex>

#include "platform/engine/Log.h"
#include "platform/engine/Runtime.h"
#include "platform/packages/Background.h"

namespace Platform::Packages {

// --- operations ---

const char* OperationStatusName(OperationStatus status) {
    switch (status) {
        case OperationStatus::None: return "None";
        case OperationStatus::Processing: return "Processing";
        case OperationStatus::Succeed: return "Succeed";
        case OperationStatus::Failed: return "Failed";
    }
    // Reached only for a value outside the enumeration.
    return "None";
}

// The initializers rely on the members' declaration order: unclaimed_ must exist before done_ and
// task_ are made from it.
Operation::Operation()
    : unclaimed_(std::make_shared<Tasks::Completion<void>>()), done_(unclaimed_), task_(unclaimed_->GetTask()) {}

// The first call moves the only strong reference out, leaving unclaimed_ null. A later call can
// only lock the weak one, and returns null once the runner has let go. The status never goes back
// from an ended state.
std::shared_ptr<void> Operation::MarkProcessing() {
    if (status_ == OperationStatus::None) status_ = OperationStatus::Processing;
    if (unclaimed_) return std::move(unclaimed_);
    return done_.lock();
}

// The first outcome stands: a later Succeed or Fail changes nothing. The status is set before the
// completion, so that resumed code reads the final one.
void Operation::Succeed() {
    if (IsDone()) return;
    status_ = OperationStatus::Succeed;
    if (auto done = done_.lock()) done->TrySetResult();
}

// Completes the task normally, not with an exception; the status and the text, both set
// beforehand, carry the failure.
void Operation::Fail(std::string error) {
    if (IsDone()) return;
    status_ = OperationStatus::Failed;
    error_ = std::move(error);
    if (auto done = done_.lock()) done->TrySetResult();
}

// Only a handle that succeeded is reported; one that failed or never ended goes silently.
RawFileHandle::~RawFileHandle() {
    if (Status() == OperationStatus::Succeed && !released_) {
        PackageManager::LogWarning("Package " + packageName_ + ": the raw file " + location_ +
                                   " was dropped without being released");
    }
}

// --- parameters ---

FileSystemParameters FileSystemParameters::Editor(std::filesystem::path packageRoot) {
    // The values are the kind, the root folder, the remote services and the web-cache switch; each
    // factory leaves empty or false what it takes no argument for.
    return {FileSystemKind::Editor, std::move(packageRoot), nullptr, false};
}

FileSystemParameters FileSystemParameters::BuiltIn(std::filesystem::path root) {
    return {FileSystemKind::BuiltIn, std::move(root), nullptr, false};
}

FileSystemParameters FileSystemParameters::Cache(std::shared_ptr<IRemoteServices> remote, std::filesystem::path root) {
    return {FileSystemKind::Cache, std::move(root), std::move(remote), false};
}

FileSystemParameters FileSystemParameters::WebServer(bool disableWebCache) {
    return {FileSystemKind::WebServer, {}, nullptr, disableWebCache};
}

FileSystemParameters FileSystemParameters::WebRemote(std::shared_ptr<IRemoteServices> remote, bool disableWebCache) {
    return {FileSystemKind::WebRemote, {}, std::move(remote), disableWebCache};
}

// --- default layouts ---

std::filesystem::path DefaultBuiltInRoot(const std::string& packageName) {
    return Engine::Application::DataPath() / kBuiltInFolder / packageName;
}

std::filesystem::path DefaultCacheRoot(const std::string& packageName) {
    return Engine::Application::PersistentDataPath() / kCacheFolder / packageName;
}

// Relative to the current directory: a package "Main" gives Bundles/Android/Main/Simulate, and its
// record is named Main_Simulate.json.
std::filesystem::path DefaultSimulateRoot(const std::string& packageName) {
    return Engine::Application::CurrentDirectory() / "Bundles" / "Android" / packageName / "Simulate";
}

std::string SimulateRecordName(const std::string& packageName) { return packageName + "_Simulate.json"; }

// --- the manager ---

namespace {

// No lock guards these members, so the manager is to be used from the main thread, like the
// operations.
struct ManagerState {
    bool initialized = false;
    std::shared_ptr<ILogger> logger;
    std::map<std::string, std::shared_ptr<Package>> packages;
    std::shared_ptr<Package> defaultPackage;
};

// Built on first use, so logging works even before Initialize.
ManagerState& Manager() {
    static ManagerState state;
    return state;
}

}  // namespace

// A repeated call only replaces the logger; null sends messages to the engine's log.
void PackageManager::Initialize(std::shared_ptr<ILogger> logger) {
    auto& manager = Manager();
    manager.logger = std::move(logger);
    if (manager.initialized) return;
    manager.initialized = true;
    LogInfo("Package manager initialised");
}

bool PackageManager::IsInitialized() { return Manager().initialized; }

// Asking again for a known name returns the same package. The name is checked before the map is
// touched, so a refused one leaves no entry.
std::shared_ptr<Package> PackageManager::CreatePackage(const std::string& name) {
    auto& manager = Manager();
    if (!manager.initialized) throw std::logic_error("the package manager is not initialised");
    if (!IsValidPackageName(name)) throw std::invalid_argument("invalid package name \"" + name + "\"");
    auto& slot = manager.packages[name];
    if (!slot) slot = std::make_shared<Package>(name);
    return slot;
}

std::shared_ptr<Package> PackageManager::GetPackage(const std::string& name) {
    auto package = TryGetPackage(name);
    if (!package) throw std::invalid_argument("no package named \"" + name + "\"");
    return package;
}

std::shared_ptr<Package> PackageManager::TryGetPackage(const std::string& name) {
    auto& packages = Manager().packages;
    auto it = packages.find(name);
    return it == packages.end() ? nullptr : it->second;
}

// The package need not be registered, and null clears the default.
void PackageManager::SetDefaultPackage(std::shared_ptr<Package> package) {
    Manager().defaultPackage = std::move(package);
}

std::shared_ptr<Package> PackageManager::DefaultPackage() { return Manager().defaultPackage; }

void PackageManager::Shutdown() {
    auto& manager = Manager();
    // The map is emptied before any package closes, so code reached from Close finds no package
    // still registered.
    auto packages = std::move(manager.packages);
    manager.packages.clear();
    manager.defaultPackage.reset();
    // Callers may still hold these packages, so each is closed explicitly instead of relying on
    // its destructor.
    for (auto& [name, package] : packages) package->Close();
    packages.clear();
    Detail::StopBackground();
    // Dropped last, so that messages logged while closing and stopping still reach it.
    manager.logger.reset();
    manager.initialized = false;
}

void PackageManager::LogInfo(const std::string& message) {
    if (auto& logger = Manager().logger) {
        logger->Log(message);
    } else {
        Engine::Log::Info(message);
    }
}

void PackageManager::LogWarning(const std::string& message) {
    if (auto& logger = Manager().logger) {
        logger->Warning(message);
    } else {
        Engine::Log::Warning(message);
    }
}

void PackageManager::LogError(const std::string& message) {
    if (auto& logger = Manager().logger) {
        logger->Error(message);
    } else {
        Engine::Log::Error(message);
    }
}

}  // namespace Platform::Packages
