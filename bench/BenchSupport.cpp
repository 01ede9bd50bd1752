/*
 * Prepares what a benchmark measures and does the measuring around it: files with reproducible
 * content, child processes run to their end or to a line of output, and order statistics over the
 * results. ShellSite ties these to one temporary folder, and its calls have an order: assets are
 * written first, Build turns them into packages and deletes them, and Serve then writes the files
 * that depend on the host's address. The command from ShellCommand can be given to Spawn, whose
 * pid goes to WaitFor, or to SecondsUntilOutput, which reaps its child itself.
 */
#include "bench/BenchSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/packages/Crypto.h"
#include "platform/packages/Formats.h"
#include "tools/package_builder/Builder.h"

extern char** environ;

namespace ShellBench {
namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives an empty string, not an error.
std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The search resumes after the inserted value, so a value that contains the key is not replaced
// again without end. The key must not be empty, since an empty one matches at every position.
void Replace(std::string& text, const std::string& key, const std::string& value) {
    for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size())) {
        text.replace(at, key.size(), value);
    }
}

// Names the package folders in Build and the versions announced in Serve; the two have to agree
// for the shell to find the packages.
constexpr const char* kVersion = "1";

}  // namespace

fs::path MakeTempFolder(const std::string& stem) {
    std::string pattern = (fs::temp_directory_path() / (stem + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
    // mkdtemp creates the folder with mode 0700; this widens it to 0755, so that a server process
    // under another user can enter and list it.
    fs::permissions(pattern, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
    return pattern;
}

void WritePatternFile(const fs::path& path, std::int64_t size, std::uint64_t seed) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    std::vector<char> chunk(1 << 20);
    // The multiplier is odd, so different seeds give different states modulo 2^64. Seed 0 starts
    // from the first constant and not from zero, a state that the shifts and xors below could
    // never leave.
    std::uint64_t state = 0x9e3779b97f4a7c15ull ^ (seed * 0xbf58476d1ce4e5b9ull);
    for (std::int64_t left = size; left > 0;) {
        auto count = static_cast<std::size_t>(std::min<std::int64_t>(left, static_cast<std::int64_t>(chunk.size())));
        // Each step yields 8 bytes and the last one copies only what remains: for 1027 bytes, the
        // step at k = 1024 copies 3.
        for (std::size_t k = 0; k < count; k += 8) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            std::memcpy(chunk.data() + k, &state, std::min<std::size_t>(8, count - k));
        }
        out.write(chunk.data(), static_cast<std::streamsize>(count));
        left -= static_cast<std::int64_t>(count);
    }
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

pid_t Spawn(const std::vector<std::string>& arguments, const std::string& output) {
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The actions run in the order added, so standard output is already the file here. Both
    // streams then share one file offset and do not overwrite each other.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = 0;
    int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) throw std::runtime_error("cannot start " + arguments[0]);
    return pid;
}

int WaitFor(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return 128;
    }
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

double SecondsUntilOutput(const std::vector<std::string>& arguments, const std::string& text, double limitSeconds) {
    int output[2];
    // Close-on-exec keeps the pipe's own descriptors out of the child; the copies made by dup2
    // below do not carry the flag and stay open there.
    if (pipe2(output, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDERR_FILENO);
    // Taken before the spawn, so the result includes the cost of creating the process.
    auto started = std::chrono::steady_clock::now();
    pid_t pid = 0;
    int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While the parent held this write end, read would never report the end of output after the
    // child had gone.
    close(output[1]);
    if (error != 0) {
        close(output[0]);
        throw std::runtime_error("cannot start " + arguments[0]);
    }
    double seconds = -1;
    std::string seen;
    char buffer[65536];
    for (;;) {
        double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (elapsed > limitSeconds) break;
        pollfd wait{output[0], POLLIN, 0};
        // The added millisecond keeps a remainder below 1 ms from becoming a zero timeout and a
        // busy loop: 0.4 ms left gives 0 + 1. A timeout or an interrupted poll goes back to the
        // limit check.
        if (poll(&wait, 1, static_cast<int>((limitSeconds - elapsed) * 1000) + 1) <= 0) continue;
        ssize_t got = read(output[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        seen.append(buffer, static_cast<std::size_t>(got));
        if (seen.find(text) != std::string::npos) {
            seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            break;
        }
        // Only the unfinished last line is needed for the next search.
        auto lineEnd = seen.rfind('\n');
        // A match split over two reads is still found, as its first half stays in the kept tail.
        // This holds only for a text without a line break.
        if (lineEnd != std::string::npos) seen.erase(0, lineEnd + 1);
    }
    // The child has not been waited for yet, so even if it has ended its pid cannot belong to
    // another process.
    kill(pid, SIGKILL);
    close(output[0]);
    WaitFor(pid);
    return seconds;
}

void SyncFileSystem(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot open " + path.string() + ": " + std::strerror(errno));
    int result = ::syncfs(fd);
    // Saved at once, because close may overwrite errno.
    int error = errno;
    ::close(fd);
    if (result != 0) throw std::runtime_error("cannot sync " + path.string() + ": " + std::strerror(error));
}

// With an even count this is the lower of the two middle values, not their mean: 1, 2, 3, 4 gives
// rank 2 and so 2.
double Median(std::vector<double> values) { return Percentile(std::move(values), 0.5); }

double Percentile(std::vector<double> values, double fraction) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    auto rank = static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(values.size())));
    // Ranks count from 1. For 50 values and 0.99 the rank is ceil(49.5) = 50, the largest value; a
    // fraction of 0 gives rank 0, which the clamp raises to the smallest value.
    return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

ShellSite::ShellSite(const std::string& stem) : root_(MakeTempFolder(stem)) {
    fs::create_directories(root_ / "assets" / "Default");
    fs::create_directories(root_ / "assets" / "Raw");
}

ShellSite::~ShellSite() {
    // With an error code remove_all reports failure without throwing a filesystem error out of the
    // destructor; what cannot be removed stays behind.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
}

void ShellSite::Build() {
    auto scene = Asset("Default", "_BinaryAssets/Scenes/GameMain.scene.json");
    fs::create_directories(scene.parent_path());
    std::ofstream(scene) << R"({"scene":"GameMain","objects":[]})";
    // One new key signs both packages, and its public half goes into the app below, so the app and
    // the packages must come from the same call.
    auto key = Platform::Packages::SigningKey::Generate();
    for (const char* package : {"Default", "Raw"}) {
        Tools::PackageBuilder::BuildOptions options;
        options.package = package;
        options.version = kVersion;
        options.assets = root_ / "assets" / package;
        // This layout has to match the resource_url that Serve announces, which ends in /res.
        options.out = Www() / "res" / package / kVersion;
        Tools::PackageBuilder::Build(options, key);
    }
    fs::remove_all(root_ / "assets");
    Platform::Packages::TrustedKeys keys;
    keys.Add(key.PublicKey(), "bench");
    fs::create_directories(App() / "Resources");
    std::ofstream(App() / "Resources" / "package_keys.json") << keys.ToJson();
}

// Needs the app's Resources folder, which Build creates. It overwrites its files, so it can be
// called again when the host moves to another origin.
void ShellSite::Serve(const std::string& origin) const {
    fs::create_directories(Www() / "quilar");
    std::ofstream(Www() / "quilar" / "update_info.json")
        << R"({"code": 0, "message": "ok", "channel": "TapTapMainland", "platform": "Android",)"
        << R"( "min_native_version": 100, "latest_native_version": 100, "jump_url": "https://www.quilar-cn.example/",)"
        << R"( "raw_resource_version": ")" << kVersion << R"(", "default_resource_version": ")" << kVersion << R"(",)"
        << R"( "resource_url": ")" << origin << R"(/res", "hot_update_dll_names": []})";
    fs::copy_file(fs::path(SHELL_SOURCE_DIR) / "examples/demo/app/Resources/boot_scene.json",
                  App() / "Resources" / "boot_scene.json", fs::copy_options::overwrite_existing);
    auto boot = ReadText(fs::path(SHELL_SOURCE_DIR) / "examples/demo/host/boot_config.json.in");
    Replace(boot, "@UPDATE_INFO_URL@", origin + "/quilar/update_info.json");
    // Equal to both native versions in the update info above, so the app is neither below the
    // minimum nor behind the latest.
    Replace(boot, "@NATIVE_VERSION@", "100");
    std::ofstream(App() / "Resources" / "boot_config.json") << boot;
}

std::vector<std::string> ShellSite::ShellCommand(const std::vector<std::string>& extra) const {
    std::vector<std::string> command = {ShellBinary().string(), "--headless", "--app-dir",
                                        App().string(),         "--data-dir", Data().string()};
    command.insert(command.end(), extra.begin(), extra.end());
    return command;
}

fs::path ShellBinary() { return fs::path(SHELL_BINARY_DIR) / "app" / "shell"; }

}  // namespace ShellBench
