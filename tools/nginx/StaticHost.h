#pragma once
// nginx serving a folder on 127.0.0.1, on a free port, for as long as the object lives
// (the package-download benchmark, end-to-end tests, the demo). The configuration is
// tools/nginx/static_host.conf with its placeholders filled in; nginx's own files (pid,
// error log, temporary folders) go to `workDir`.

#include <sys/types.h>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace Tools {

class StaticHostError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class StaticHost {
public:
    // Throws StaticHostError when nginx cannot be started or does not listen in time.
    // `bytesPerSecondPerConnection` caps how fast each response is sent (nginx's
    // limit_rate, which counts per connection); 0 sends as fast as it can.
    StaticHost(const std::filesystem::path& root, const std::filesystem::path& workDir,
               std::int64_t bytesPerSecondPerConnection = 0);
    ~StaticHost();
    StaticHost(const StaticHost&) = delete;
    StaticHost& operator=(const StaticHost&) = delete;

    int Port() const { return port_; }
    // "http://127.0.0.1:<port>" followed by `path`.
    std::string Url(const std::string& path = "") const;
    // Whether an nginx binary can be found on the PATH.
    static bool Available();

private:
    void Stop();

    std::filesystem::path workDir_;
    int port_ = 0;
    pid_t pid_ = 0;
};

}  // namespace Tools
