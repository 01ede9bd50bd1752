#pragma once
// The engine stand-in: one main loop on one thread, its clock, the loaded scenes, engine
// messages and the application services.
//
// A frame, in order (RunFrame):
//   1. time: the clock gives the frame's duration;
//   2. posted work: everything posted since the last frame, from any thread, including
//      the asynchronous continuations of tasks;
//   3. due timers (Delay), then the awaiters of the next frame (NextFrame);
//   4. Start for every active component that has not started;
//   5. Update for every active, enabled component.
// Between frames the loop sleeps on the real clock, but work posted from another thread
// wakes it and runs at once, so throughput of background work never depends on the frame
// rate. On the manual clock the loop never sleeps and posted work waits for its frame.
//
// One Runtime exists at a time; it installs itself as the task scheduler and as the
// target of the static service classes (Application, Screen, Time, Resources, ...).
//
// Destroying it shuts the engine down: every object is destroyed first (a component's
// disposal cancels what it started), then every operation still waiting on the main loop
// is let go (timers, next-frame waits, posted work, completions kept for the loop), which
// frees the waiting frames with their locals, without resuming them (platform/task).

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/engine/Clock.h"
#include "platform/engine/Log.h"
#include "platform/engine/Object.h"
#include "platform/engine/Scene.h"
#include "platform/task/Task.h"

namespace Platform::Engine {

struct RuntimeOptions {
    // The real clock when none is given.
    std::shared_ptr<Clock> clock;
    std::string appVersion = "1.0.0";
    std::string packageId = "com.quilar.harrowmoss";
    // Derived from the machine when empty.
    std::string deviceId;
    bool mobilePlatform = false;
    bool webPlayer = false;
    int screenWidth = 1920;
    int screenHeight = 1080;
    // The installed app: built-in text resources live in appDir/Resources.
    std::filesystem::path appDir;
    // The persistent data folder (caches).
    std::filesystem::path persistentDataDir;
    // The process's current directory as the engine reports it; the real one when empty.
    std::filesystem::path currentDir;
};

enum class SleepTimeout { NeverSleep = -1, SystemSetting = -2 };

class Runtime final : public Tasks::Scheduler {
public:
    explicit Runtime(RuntimeOptions options = {});
    ~Runtime() override;
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    static Runtime& Current();  // throws std::logic_error when there is none
    static Runtime* TryCurrent();

    // --- main loop ---
    void Post(std::function<void()> work) override;  // any thread
    void ReportUnhandled(std::exception_ptr failure) override;
    void RunFrame();
    // Manual clock: advances it by `seconds`, then runs a frame.
    void Step(double seconds);
    // Frames until quit (or a limit): paced to the target frame rate on the real clock,
    // advanced instantly on a manual one. Returns the number of frames run.
    struct Limits {
        std::optional<std::int64_t> frames;
        std::optional<double> seconds;
    };
    std::int64_t Run(Limits limits = {});
    // Frames (advancing the manual clock by `step`) until `done` or `maxFrames`.
    bool RunUntil(const std::function<bool()>& done, int maxFrames = 10000, double step = 1.0 / 60);
    void AddTimer(double dueAt, std::function<void()> work);
    void OnNextFrame(std::function<void()> work);
    // Called after every frame (the terminal presenter draws here).
    void AddFrameObserver(std::function<void()> observer);

    // Wall time the main thread spent working on the last completed frame: the frame
    // itself and the posted work run while waiting for it (not the waiting). For
    // frame-time measurements; a frame observer reads the frame before its own.
    double LastFrameBusySeconds() const { return lastFrameBusy_; }

    bool IsMainThread() const { return std::this_thread::get_id() == mainThread_; }
    Clock& clock() const { return *clock_; }
    double DeltaTime() const { return deltaTime_; }
    double TimeSinceStartup() const { return clock_->Now(); }
    std::int64_t FrameCount() const { return frameCount_; }

    // --- application ---
    // Asks the main loop to stop after this frame, with the process's exit code.
    void Quit(int exitCode = 0);
    // The quit step, once, when the app ends for whatever reason (the caller of Run calls it
    // after the last frame): every awake component's OnApplicationQuit. The objects are
    // destroyed (OnDestroy) when the runtime goes.
    void NotifyApplicationQuit();
    bool QuitRequested() const { return quitRequested_; }
    int ExitCode() const { return exitCode_; }
    void OpenURL(const std::string& url);
    const std::vector<std::string>& OpenedUrls() const { return openedUrls_; }
    void SetUrlOpener(std::function<void(const std::string&)> opener) { urlOpener_ = std::move(opener); }
    const RuntimeOptions& options() const { return options_; }
    std::string DeviceUniqueIdentifier() const { return deviceId_; }

    bool runInBackground = false;
    int sleepTimeout = static_cast<int>(SleepTimeout::SystemSetting);
    int targetFrameRate = -1;
    int vSyncCount = 1;
    bool audioPaused = false;
    int screenWidth = 0;
    int screenHeight = 0;
    bool fullScreen = true;
    void SetResolution(int width, int height, bool full);

    // Focus and pause notifications to every awake component.
    void SetApplicationFocus(bool hasFocus);
    void SetApplicationPause(bool paused);
    bool HasFocus() const { return hasFocus_; }
    bool IsPaused() const { return paused_; }

    std::optional<std::string> LoadTextResource(const std::string& name) const;

    // --- scenes ---
    Scene ActiveScene() const { return activeScene_; }
    Scene KeptScene() const { return keptScene_; }
    std::vector<Scene> LoadedScenes() const;
    // Replaces the loaded scenes (kept objects stay) with one built from `description`.
    // Throws SceneError for a description that is not valid; nothing is replaced then.
    Scene LoadScene(const std::string& description);
    Scene CreateEmptyScene(std::string name);

    // --- engine messages ---
    // Delivered on the main thread, at the next frame, to every component of the first
    // active object of that name that handles `method`. Safe from any thread.
    void SendEngineMessage(std::string objectName, std::string method, std::string argument);

    // Keeps a destroyed object's memory until the end of the frame.
    void Bury(std::shared_ptr<Object> dead) { graveyard_.push_back(std::move(dead)); }

private:
    friend class GameObject;
    template <class F>
    void Guarded(F&& work);
    void RunPosted();
    void WaitForNextFrame(double dueAt);
    // The engine's shutdown: lets go of every operation still waiting on the main loop
    // (timers, next-frame waits, posted work, completions kept for the loop), which frees
    // their frames without resuming them.
    void ReleasePending();
    void RunTimers();
    void StartAndUpdate();
    void CollectActive(const std::shared_ptr<GameObject>& object, std::vector<std::shared_ptr<Component>>& out);
    void DeliverMessage(const std::string& objectName, const std::string& method, const std::string& argument);
    double FrameInterval() const;
    void ForEachAwakeComponent(const std::function<void(Component&)>& fn);

    RuntimeOptions options_;
    std::shared_ptr<Clock> clock_;
    std::thread::id mainThread_;
    std::string deviceId_;

    std::mutex postedMutex_;
    std::deque<std::function<void()>> posted_;
    std::condition_variable postedArrived_;
    std::multimap<double, std::function<void()>> timers_;
    std::vector<std::function<void()>> nextFrame_;
    std::vector<std::function<void()>> frameObservers_;

    double lastFrameAt_ = 0;
    double lastFrameBusy_ = 0;
    double busyBetweenFrames_ = 0;
    double deltaTime_ = 0;
    std::int64_t frameCount_ = 0;
    bool quitRequested_ = false;
    bool quitNotified_ = false;
    int exitCode_ = 0;
    bool hasFocus_ = true;
    bool paused_ = false;
    std::vector<std::string> openedUrls_;
    std::function<void(const std::string&)> urlOpener_;

    std::vector<std::shared_ptr<Object>> graveyard_;
    Scene activeScene_;
    Scene keptScene_;
    std::vector<Scene> scenes_;
};

// Static faces of the runtime's services, as the shell's code calls them.
struct Application {
    static void Quit(int exitCode = 0) { Runtime::Current().Quit(exitCode); }
    static void OpenURL(const std::string& url) { Runtime::Current().OpenURL(url); }
    static std::string Version() { return Runtime::Current().options().appVersion; }
    static std::string Identifier() { return Runtime::Current().options().packageId; }
    static bool IsMobilePlatform() { return Runtime::Current().options().mobilePlatform; }
    static bool IsWebPlayer() { return Runtime::Current().options().webPlayer; }
    static void SetRunInBackground(bool run) { Runtime::Current().runInBackground = run; }
    static void SetTargetFrameRate(int fps) { Runtime::Current().targetFrameRate = fps; }
    static std::filesystem::path DataPath();
    static std::filesystem::path PersistentDataPath();
    static std::filesystem::path CurrentDirectory();
};

struct Screen {
    static int Width() { return Runtime::Current().screenWidth; }
    static int Height() { return Runtime::Current().screenHeight; }
    static void SetResolution(int width, int height, bool fullScreen) {
        Runtime::Current().SetResolution(width, height, fullScreen);
    }
    static void SetSleepTimeout(int timeout) { Runtime::Current().sleepTimeout = timeout; }
};

struct QualitySettings {
    static void SetVSyncCount(int count) { Runtime::Current().vSyncCount = count; }
};

struct AudioListener {
    static void SetPause(bool paused) { Runtime::Current().audioPaused = paused; }
    static bool Paused() { return Runtime::Current().audioPaused; }
};

struct SystemInfo {
    static std::string DeviceUniqueIdentifier() { return Runtime::Current().DeviceUniqueIdentifier(); }
};

struct Time {
    static float DeltaTime() { return static_cast<float>(Runtime::Current().DeltaTime()); }
    static double RealtimeSinceStartup() { return Runtime::Current().TimeSinceStartup(); }
    static std::int64_t UtcNowMilliseconds() { return Runtime::Current().clock().UtcNowMilliseconds(); }
};

struct Resources {
    // The built-in text resource of that name; none when the app has no such file.
    static std::optional<std::string> LoadText(const std::string& name) {
        return Runtime::Current().LoadTextResource(name);
    }
};

}  // namespace Platform::Engine
