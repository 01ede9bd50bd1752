#pragma once
// What the shell's benchmarks share: temporary folders nginx can read, pseudo-random
// files, child processes, medians and percentiles, and a whole shell installation (its
// packages on a static host, the update info, an app whose boot record asks that host).

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace ShellBench {

// A folder under the system's temporary folder that nginx's workers can read.
std::filesystem::path MakeTempFolder(const std::string& stem);

// `size` bytes that differ per seed (no two files share content).
void WritePatternFile(const std::filesystem::path& path, std::int64_t size, std::uint64_t seed);

// Starts a program; its standard output and error go to `output` (/dev/null by default).
pid_t Spawn(const std::vector<std::string>& arguments, const std::string& output = "/dev/null");
// Its exit status (128 + the signal when a signal ended it).
int WaitFor(pid_t pid);

// Starts a program and waits until a line of its output contains `text`; then kills it.
// The seconds from the start to that line, or a negative number when the program ended
// (or `limitSeconds` passed) first.
double SecondsUntilOutput(const std::vector<std::string>& arguments, const std::string& text, double limitSeconds);

// Waits until what was written to the file system that holds `path` is on the disk
// (syncfs); throws when the folder cannot be opened.
void SyncFileSystem(const std::filesystem::path& path);

double Median(std::vector<double> values);
// The value below which `fraction` of the values lie (nearest rank).
double Percentile(std::vector<double> values, double fraction);

// A shell installation in a fresh folder, removed at the end:
//   assets/<package>/   the packages' assets until Build
//   www/                what nginx serves: res/<package>/<version>/, quilar/update_info.json
//   app/                the app: the demo's boot scene, a boot record in the host mode,
//                       the packages' trusted key
//   data/               the persistent data folder (the package cache)
// The packages are "Default" and "Raw", version "1"; the game loads no code module, and
// its main scene is empty.
class ShellSite {
public:
    explicit ShellSite(const std::string& stem);
    ~ShellSite();
    ShellSite(const ShellSite&) = delete;
    ShellSite& operator=(const ShellSite&) = delete;

    std::filesystem::path Root() const { return root_; }
    std::filesystem::path Www() const { return root_ / "www"; }
    std::filesystem::path App() const { return root_ / "app"; }
    std::filesystem::path Data() const { return root_ / "data"; }
    std::filesystem::path Asset(const std::string& package, const std::string& path) const {
        return root_ / "assets" / package / path;
    }

    // Signs and builds both packages into www (the main scene is added to "Default") and
    // removes their assets.
    void Build();
    // The update info and the app, for a static host at `origin` ("http://127.0.0.1:N").
    void Serve(const std::string& origin) const;
    // The shell started on this installation as the end-to-end tests start it (headless),
    // with `extra` options after the folders.
    std::vector<std::string> ShellCommand(const std::vector<std::string>& extra = {}) const;

private:
    std::filesystem::path root_;
};

// The shell executable of this build.
std::filesystem::path ShellBinary();

}  // namespace ShellBench
