#include "platform/engine/Runtime.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>

#include "platform/engine/Diagnostics.h"

namespace Platform::Engine {
namespace {

std::atomic<Runtime*> currentRuntime{nullptr};

constexpr int kMaxSceneDepth = 64;

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A stable identifier per machine and app: FNV-1a over the machine id, twice seeded.
std::string DeriveDeviceId(const std::string& packageId) {
    std::string machine = ReadFile("/etc/machine-id");
    if (machine.empty()) machine = "no-machine-id";
    auto fnv = [](std::string_view text, std::uint64_t seed) {
        std::uint64_t hash = seed;
        for (unsigned char c : text) {
            hash ^= c;
            hash *= 1099511628211ull;
        }
        return hash;
    };
    std::string basis = machine + "|" + packageId;
    return fmt::format("{:016x}{:016x}", fnv(basis, 14695981039346656037ull), fnv(basis, 0x9e3779b97f4a7c15ull));
}

}  // namespace

Runtime::Runtime(RuntimeOptions options)
    : options_(std::move(options)),
      clock_(options_.clock ? options_.clock : std::make_shared<RealClock>()),
      mainThread_(std::this_thread::get_id()) {
    screenWidth = options_.screenWidth;
    screenHeight = options_.screenHeight;
    Runtime* expected = nullptr;
    if (!currentRuntime.compare_exchange_strong(expected, this)) {
        throw std::logic_error("only one engine runtime may exist at a time");
    }
    deviceId_ = options_.deviceId.empty() ? DeriveDeviceId(options_.packageId) : options_.deviceId;
    keptScene_ = std::make_shared<SceneData>("DontDestroyOnLoad");
    activeScene_ = std::make_shared<SceneData>("Untitled");
    scenes_.push_back(activeScene_);
    lastFrameAt_ = clock_->Now();
    Tasks::Scheduler::Install(this);
}

Runtime::~Runtime() {
    // Components go first: their disposal cancels what they started.
    for (auto& scene : LoadedScenes()) {
        for (auto& root : scene->GetRootGameObjects()) GameObject::Destroy(root);
    }
    ReleasePending();
    Tasks::Scheduler::Install(nullptr);
    ReleasePending();
    currentRuntime.store(nullptr);
}

void Runtime::ReleasePending() {
    // Letting one operation go runs its frame's destructors, which may post, wait or keep
    // something again: round after round until nothing is left.
    constexpr int kMaxRounds = 1000;
    for (int round = 0; round < kMaxRounds; ++round) {
        auto graveyard = std::move(graveyard_);
        graveyard_.clear();
        auto timers = std::move(timers_);
        timers_.clear();
        auto nextFrame = std::move(nextFrame_);
        nextFrame_.clear();
        std::deque<std::function<void()>> posted;
        {
            std::lock_guard lock(postedMutex_);
            posted.swap(posted_);
        }
        bool any = !graveyard.empty() || !timers.empty() || !nextFrame.empty() || !posted.empty();
        graveyard.clear();
        timers.clear();
        nextFrame.clear();
        posted.clear();
        if (Tasks::Scheduler::ReleaseKept()) any = true;
        if (!any) return;
    }
}

Runtime& Runtime::Current() {
    auto* runtime = currentRuntime.load();
    if (!runtime) throw std::logic_error("no engine runtime is running");
    return *runtime;
}

Runtime* Runtime::TryCurrent() { return currentRuntime.load(); }

// --- main loop ---

void Runtime::Post(std::function<void()> work) {
    {
        std::lock_guard lock(postedMutex_);
        posted_.push_back(std::move(work));
    }
    postedArrived_.notify_one();
}

void Runtime::WaitForNextFrame(double dueAt) {
    if (clock_->IsManual()) {
        clock_->WaitUntil(dueAt);
        return;
    }
    // Results from other threads (a finished download, a reply) would otherwise wait for
    // the next frame; work posted while the loop sleeps runs as soon as it arrives.
    while (!quitRequested_) {
        double left = dueAt - clock_->Now();
        if (left <= 0) return;
        {
            std::unique_lock lock(postedMutex_);
            if (!postedArrived_.wait_for(lock, std::chrono::duration<double>(left),
                                         [this] { return !posted_.empty(); })) {
                continue;
            }
        }
        auto started = std::chrono::steady_clock::now();
        RunPosted();
        busyBetweenFrames_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    }
}

void Runtime::ReportUnhandled(std::exception_ptr failure) {
    Log::Error("Unhandled error: " + Describe(failure).FullText());
}

// A failure in one piece of work (a component's step, a message handler, a continuation)
// is logged and the frame goes on with the rest, as the engine does on a phone.
template <class F>
void Runtime::Guarded(F&& work) {
    try {
        work();
    } catch (...) {
        ReportUnhandled(std::current_exception());
    }
}

void Runtime::RunFrame() {
    auto started = std::chrono::steady_clock::now();
    double now = clock_->Now();
    deltaTime_ = now - lastFrameAt_;
    lastFrameAt_ = now;
    ++frameCount_;

    RunPosted();
    RunTimers();
    std::vector<std::function<void()>> waiting;
    waiting.swap(nextFrame_);
    for (auto& work : waiting) Guarded(work);
    StartAndUpdate();

    graveyard_.clear();
    for (auto& observer : frameObservers_) Guarded(observer);
    lastFrameBusy_ =
        busyBetweenFrames_ + std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    busyBetweenFrames_ = 0;
}

void Runtime::RunPosted() {
    std::deque<std::function<void()>> work;
    {
        std::lock_guard lock(postedMutex_);
        work.swap(posted_);
    }
    for (auto& item : work) Guarded(item);
}

void Runtime::RunTimers() {
    double now = clock_->Now();
    while (!timers_.empty() && timers_.begin()->first <= now) {
        auto work = std::move(timers_.begin()->second);
        timers_.erase(timers_.begin());
        Guarded(work);
    }
}

void Runtime::CollectActive(const std::shared_ptr<GameObject>& object, std::vector<std::shared_ptr<Component>>& out) {
    if (object->IsDestroyed() || !object->activeSelf()) return;
    for (auto& component : object->components_) {
        if (!component->IsDestroyed() && component->HasAwoken()) out.push_back(component);
    }
    auto children = object->children_;
    for (auto& child : children) CollectActive(child, out);
}

void Runtime::StartAndUpdate() {
    std::vector<std::shared_ptr<Component>> active;
    for (auto& scene : LoadedScenes()) {
        auto roots = scene->roots_;
        for (auto& root : roots) CollectActive(root, active);
    }
    auto runnable = [](const std::shared_ptr<Component>& c) {
        if (c->IsDestroyed() || !c->enabled) return false;
        auto owner = c->gameObject();
        return owner && owner->activeInHierarchy();
    };
    for (auto& component : active) {
        if (!component->HasStarted() && runnable(component)) Guarded([&] { component->RunStart(); });
    }
    for (auto& component : active) {
        if (component->HasStarted() && runnable(component)) Guarded([&] { component->Update(); });
    }
}

double Runtime::FrameInterval() const {
    if (vSyncCount > 0) return vSyncCount / 60.0;
    if (targetFrameRate > 0) return 1.0 / targetFrameRate;
    return 1.0 / 60.0;
}

void Runtime::Step(double seconds) {
    auto* manual = dynamic_cast<ManualClock*>(clock_.get());
    if (!manual) throw std::logic_error("Step needs the manual clock");
    manual->Advance(seconds);
    RunFrame();
}

std::int64_t Runtime::Run(Limits limits) {
    double start = clock_->Now();
    std::int64_t frames = 0;
    while (!quitRequested_) {
        double frameStart = clock_->Now();
        RunFrame();
        ++frames;
        if (limits.frames && frames >= *limits.frames) break;
        if (limits.seconds && clock_->Now() - start >= *limits.seconds) break;
        if (quitRequested_) break;
        WaitForNextFrame(frameStart + FrameInterval());
    }
    return frames;
}

bool Runtime::RunUntil(const std::function<bool()>& done, int maxFrames, double step) {
    for (int i = 0; i < maxFrames; ++i) {
        if (done()) return true;
        if (clock_->IsManual()) {
            Step(step);
        } else {
            double frameStart = clock_->Now();
            RunFrame();
            WaitForNextFrame(frameStart + step);
        }
    }
    return done();
}

void Runtime::AddTimer(double dueAt, std::function<void()> work) { timers_.emplace(dueAt, std::move(work)); }

void Runtime::OnNextFrame(std::function<void()> work) { nextFrame_.push_back(std::move(work)); }

void Runtime::AddFrameObserver(std::function<void()> observer) { frameObservers_.push_back(std::move(observer)); }

// --- application ---

void Runtime::Quit(int exitCode) {
    quitRequested_ = true;
    exitCode_ = exitCode;
}

void Runtime::NotifyApplicationQuit() {
    if (quitNotified_) return;
    quitNotified_ = true;
    ForEachAwakeComponent([](Component& c) { c.OnApplicationQuit(); });
}

void Runtime::OpenURL(const std::string& url) {
    openedUrls_.push_back(url);
    if (urlOpener_) urlOpener_(url);
}

void Runtime::SetResolution(int width, int height, bool full) {
    screenWidth = width;
    screenHeight = height;
    fullScreen = full;
}

void Runtime::ForEachAwakeComponent(const std::function<void(Component&)>& fn) {
    std::vector<std::shared_ptr<Component>> all;
    std::function<void(const std::shared_ptr<GameObject>&)> collect = [&](const std::shared_ptr<GameObject>& o) {
        if (o->IsDestroyed()) return;
        for (auto& c : o->components_) {
            if (!c->IsDestroyed() && c->HasAwoken()) all.push_back(c);
        }
        for (auto& child : o->children_) collect(child);
    };
    for (auto& scene : LoadedScenes()) {
        for (auto& root : scene->roots_) collect(root);
    }
    for (auto& c : all) {
        if (!c->IsDestroyed()) Guarded([&] { fn(*c); });
    }
}

void Runtime::SetApplicationFocus(bool hasFocus) {
    hasFocus_ = hasFocus;
    ForEachAwakeComponent([hasFocus](Component& c) { c.OnApplicationFocus(hasFocus); });
}

void Runtime::SetApplicationPause(bool paused) {
    paused_ = paused;
    ForEachAwakeComponent([paused](Component& c) { c.OnApplicationPause(paused); });
}

std::optional<std::string> Runtime::LoadTextResource(const std::string& name) const {
    // Resource names are plain names, never paths.
    if (name.empty() || name.find('/') != std::string::npos || name.find('\\') != std::string::npos || name == "." ||
        name == "..") {
        return std::nullopt;
    }
    auto folder = options_.appDir / "Resources";
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) return std::nullopt;
    std::vector<std::filesystem::path> matches;
    for (auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (entry.is_regular_file(error) && entry.path().stem() == name) matches.push_back(entry.path());
    }
    if (matches.empty()) return std::nullopt;
    std::sort(matches.begin(), matches.end());
    return ReadFile(matches.front());
}

// --- scenes ---

std::vector<Scene> Runtime::LoadedScenes() const {
    std::vector<Scene> list = scenes_;
    list.push_back(keptScene_);
    return list;
}

Scene Runtime::CreateEmptyScene(std::string name) {
    auto scene = std::make_shared<SceneData>(std::move(name));
    scenes_.push_back(scene);
    return scene;
}

namespace {

struct PendingFields {
    std::shared_ptr<Component> component;
    const nlohmann::ordered_json* fields;
    std::string where;
};

void BuildObject(const nlohmann::ordered_json& description, const std::shared_ptr<GameObject>& parent,
                 const std::string& path, int depth, const Scene& scene,
                 std::vector<std::shared_ptr<GameObject>>& roots, std::vector<PendingFields>& pending,
                 const std::function<std::shared_ptr<GameObject>(std::string)>& make) {
    if (depth > kMaxSceneDepth) throw SceneError("scene " + scene->name() + ": objects nested too deeply");
    if (!description.is_object()) throw SceneError("scene " + scene->name() + ": an object must be a JSON object");
    auto nameIt = description.find("name");
    if (nameIt == description.end() || !nameIt->is_string()) {
        throw SceneError("scene " + scene->name() + ": every object needs a \"name\" text");
    }
    auto name = nameIt->get<std::string>();
    auto objectPath = path.empty() ? name : path + "/" + name;
    auto object = make(name);
    if (auto it = description.find("active"); it != description.end()) {
        if (!it->is_boolean())
            throw SceneError("scene " + scene->name() + ": " + objectPath + ": \"active\" must be a flag");
        object->SetActive(it->get<bool>());
    }
    if (auto it = description.find("layer"); it != description.end()) {
        if (!it->is_number_integer())
            throw SceneError("scene " + scene->name() + ": " + objectPath + ": \"layer\" must be an integer");
        object->SetLayer(it->get<int>());
    }
    if (parent) {
        object->SetParent(Ref<GameObject>(parent), false);
    } else {
        roots.push_back(object);
    }
    if (auto it = description.find("components"); it != description.end()) {
        if (!it->is_array())
            throw SceneError("scene " + scene->name() + ": " + objectPath + ": \"components\" must be a list");
        for (auto& entry : *it) {
            if (!entry.is_object() || !entry.contains("type") || !entry["type"].is_string()) {
                throw SceneError("scene " + scene->name() + ": " + objectPath +
                                 ": every component needs a \"type\" text");
            }
            auto type = entry["type"].get<std::string>();
            auto component = ComponentTypes::Create(type);
            if (!component)
                throw SceneError("scene " + scene->name() + ": " + objectPath + ": unknown component type " + type);
            object->Attach(component, false);
            static const nlohmann::ordered_json kNoFields = nlohmann::ordered_json::object();
            const nlohmann::ordered_json* fields = &kNoFields;
            if (auto f = entry.find("fields"); f != entry.end()) {
                if (!f->is_object())
                    throw SceneError("scene " + scene->name() + ": " + objectPath + ": \"fields\" must be an object");
                fields = &*f;
            }
            pending.push_back({component, fields, objectPath + "/" + type});
        }
    }
    if (auto it = description.find("children"); it != description.end()) {
        if (!it->is_array())
            throw SceneError("scene " + scene->name() + ": " + objectPath + ": \"children\" must be a list");
        for (auto& child : *it) BuildObject(child, object, objectPath, depth + 1, scene, roots, pending, make);
    }
}

}  // namespace

Scene Runtime::LoadScene(const std::string& description) {
    nlohmann::ordered_json document;
    try {
        document = nlohmann::ordered_json::parse(description);
    } catch (const nlohmann::json::exception& e) {
        throw SceneError(std::string("scene description is not valid JSON: ") + e.what());
    }
    if (!document.is_object()) throw SceneError("a scene description must be a JSON object");
    std::string name = "Scene";
    if (auto it = document.find("scene"); it != document.end()) {
        if (!it->is_string()) throw SceneError("\"scene\" must be a text");
        name = it->get<std::string>();
    }
    auto scene = std::make_shared<SceneData>(name);
    std::vector<std::shared_ptr<GameObject>> roots;
    std::vector<PendingFields> pending;
    auto make = [&scene](std::string objectName) {
        auto object = GameObject::Make(std::move(objectName));
        object->scene_ = scene;
        return object;
    };
    if (auto it = document.find("objects"); it != document.end()) {
        if (!it->is_array()) throw SceneError("\"objects\" must be a list");
        for (auto& object : *it) BuildObject(object, nullptr, "", 0, scene, roots, pending, make);
    }
    for (auto& root : roots) scene->AddRoot(root);
    for (auto& item : pending) item.component->LoadFields(SceneFields(*item.fields, *scene, item.where));

    // The new scene is whole: now the old ones go.
    for (auto& old : scenes_) {
        for (auto& root : old->GetRootGameObjects()) GameObject::Destroy(root);
        old->loaded_ = false;
    }
    scenes_ = {scene};
    activeScene_ = scene;
    for (auto& root : scene->GetRootGameObjects()) {
        if (auto* object = root.Get()) object->AwakeActiveSubtree();
    }
    return scene;
}

// --- engine messages ---

void Runtime::SendEngineMessage(std::string objectName, std::string method, std::string argument) {
    Post([this, objectName = std::move(objectName), method = std::move(method), argument = std::move(argument)] {
        DeliverMessage(objectName, method, argument);
    });
}

void Runtime::DeliverMessage(const std::string& objectName, const std::string& method, const std::string& argument) {
    auto target = GameObject::Find(objectName);
    if (!target) {
        Log::Warning(fmt::format("Engine message {}.{} dropped: no active object of that name", objectName, method));
        return;
    }
    bool handled = false;
    for (auto& component : target->AllComponents()) {
        Guarded([&] { handled = component->DeliverMessage(method, argument) || handled; });
    }
    if (!handled) {
        Log::Warning(fmt::format("Engine message {}.{} dropped: no component handles it", objectName, method));
    }
}

// --- static services ---

std::filesystem::path Application::DataPath() { return Runtime::Current().options().appDir; }

std::filesystem::path Application::PersistentDataPath() { return Runtime::Current().options().persistentDataDir; }

std::filesystem::path Application::CurrentDirectory() {
    auto& dir = Runtime::Current().options().currentDir;
    return dir.empty() ? std::filesystem::current_path() : dir;
}

}  // namespace Platform::Engine
