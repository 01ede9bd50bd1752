#pragma once
// The manager's asynchronous operations. Each is a shared object with a status, an error
// text and an awaitable completion; all of them start, progress and end on the main
// thread. Awaiting an operation never throws: it resumes once the operation has ended,
// and the status says how (Succeed or Failed, with the reason in Error()).

#include <cstdint>
#include <memory>
#include <string>

#include "platform/task/Task.h"

namespace Platform::Packages {

enum class OperationStatus { None, Processing, Succeed, Failed };

// The member's name: "None", "Processing", "Succeed", "Failed".
const char* OperationStatusName(OperationStatus status);

class Operation {
public:
    virtual ~Operation() = default;
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;

    OperationStatus Status() const { return status_; }
    const std::string& Error() const { return error_; }
    bool IsDone() const { return status_ == OperationStatus::Succeed || status_ == OperationStatus::Failed; }
    // Completes when the operation ends, whatever the outcome; never fails. Whoever awaits
    // it holds the operation: the operation itself keeps only a weak reference to what
    // completes it, so the two never keep each other alive.
    Tasks::Task<void> Task() const { return task_; }
    auto operator co_await() const { return Task().operator co_await(); }

    // Used by the manager that runs the operation. MarkProcessing hands the runner the
    // operation's completion: the runner keeps what it returns until it has called
    // Succeed or Fail. A runner that goes without ending the operation (what it waited on
    // went away: the engine shut down) takes the completion with it, which frees whatever
    // awaits the operation. Until a runner takes it, the operation keeps it itself.
    [[nodiscard]] std::shared_ptr<void> MarkProcessing();
    void Succeed();
    void Fail(std::string error);

protected:
    Operation();

private:
    OperationStatus status_ = OperationStatus::None;
    std::string error_;
    std::shared_ptr<Tasks::Completion<void>> unclaimed_;
    std::weak_ptr<Tasks::Completion<void>> done_;
    Tasks::Task<void> task_;
};

class InitializeOperation final : public Operation {};

class VersionOperation final : public Operation {
public:
    // The latest version, once succeeded.
    const std::string& PackageVersion() const { return version_; }
    void SetVersion(std::string version) { version_ = std::move(version); }

private:
    std::string version_;
};

class ManifestOperation final : public Operation {};

// A clean-up of a package's cache: what it removed once it has ended.
class CacheCleanupOperation final : public Operation {
public:
    int RemovedFiles() const { return removedFiles_; }
    std::int64_t FreedBytes() const { return freedBytes_; }
    void SetRemoved(int files, std::int64_t bytes) {
        removedFiles_ = files;
        freedBytes_ = bytes;
    }

private:
    int removedFiles_ = 0;
    std::int64_t freedBytes_ = 0;
};

// A raw file loaded by its asset location. The bytes stay until Release, which the
// caller owes the package once it is done with them, on every path (failures included):
// a loaded handle dropped without it is reported in the package's log.
class RawFileHandle final : public Operation {
public:
    explicit RawFileHandle(std::string location, std::string packageName = {})
        : location_(std::move(location)), packageName_(std::move(packageName)) {}
    ~RawFileHandle() override;
    const std::string& Location() const { return location_; }
    // The file's bytes, once succeeded; empty after Release.
    const std::string& Bytes() const { return bytes_; }
    void Release() {
        std::string().swap(bytes_);
        released_ = true;
    }
    bool IsReleased() const { return released_; }
    void SetBytes(std::string bytes) { bytes_ = std::move(bytes); }

private:
    std::string location_;
    std::string packageName_;
    std::string bytes_;
    bool released_ = false;
};

// A scene loaded by its location: its description, for the engine to build the scene
// from (scenes replace the loaded ones there).
class SceneHandle final : public Operation {
public:
    explicit SceneHandle(std::string location) : location_(std::move(location)) {}
    const std::string& Location() const { return location_; }
    const std::string& Description() const { return description_; }
    void Release() { std::string().swap(description_); }
    void SetDescription(std::string description) { description_ = std::move(description); }

private:
    std::string location_;
    std::string description_;
};

}  // namespace Platform::Packages
