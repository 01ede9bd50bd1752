#include "tools/nginx/StaticHost.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

extern char** environ;

namespace Tools {
namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

sockaddr_in Loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    return address;
}

int FreePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    auto address = Loopback(0);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd >= 0) ::close(fd);
        throw StaticHostError("no free port on 127.0.0.1");
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

bool Accepts(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    auto address = Loopback(port);
    bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0) ::close(fd);
    return ok;
}

}  // namespace

bool StaticHost::Available() {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path ? path : "");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        if (!folder.empty() && ::access((fs::path(folder) / "nginx").c_str(), X_OK) == 0) return true;
    }
    return ::access("/usr/sbin/nginx", X_OK) == 0;
}

StaticHost::StaticHost(const fs::path& root, const fs::path& workDir, std::int64_t bytesPerSecondPerConnection)
    : workDir_(workDir), port_(FreePort()) {
    fs::create_directories(workDir_ / "tmp");
    auto config = ReadText(STATIC_HOST_CONFIG);
    if (config.empty()) throw StaticHostError("cannot read " + std::string(STATIC_HOST_CONFIG));
    auto fill = [&config](const std::string& key, const std::string& value) {
        for (auto at = config.find(key); at != std::string::npos; at = config.find(key, at + value.size())) {
            config.replace(at, key.size(), value);
        }
    };
    fill("@PREFIX@", fs::absolute(workDir_).string());
    fill("@PORT@", std::to_string(port_));
    fill("@ROOT@", fs::absolute(root).string());
    fill("@LIMIT_RATE@", std::to_string(bytesPerSecondPerConnection));
    auto configFile = workDir_ / "nginx.conf";
    std::ofstream(configFile) << config;

    std::string binary = ::access("/usr/sbin/nginx", X_OK) == 0 ? "/usr/sbin/nginx" : "nginx";
    std::vector<std::string> arguments = {binary, "-p", fs::absolute(workDir_).string(), "-c",
                                          fs::absolute(configFile).string()};
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    int error = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) throw StaticHostError("cannot start nginx");
    for (int i = 0; i < 500 && !Accepts(port_); ++i) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = 0;
            throw StaticHostError("nginx stopped at once: " + ReadText(workDir_ / "error.log"));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!Accepts(port_)) {
        Stop();
        throw StaticHostError("nginx does not listen: " + ReadText(workDir_ / "error.log"));
    }
}

StaticHost::~StaticHost() { Stop(); }

void StaticHost::Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = 0;
}

std::string StaticHost::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

}  // namespace Tools
