#include "tests/support/TempApp.h"

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <stdexcept>

namespace TestSupport {

TempApp::TempApp() {
    static std::atomic<int> counter{0};
    dir_ = std::filesystem::temp_directory_path() /
           ("launcher-app-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ / "Resources");
}

TempApp::~TempApp() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

void TempApp::WriteResource(const std::string& fileName, const std::string& bytes) const {
    std::ofstream out(dir_ / "Resources" / fileName, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out) throw std::runtime_error("cannot write the resource " + fileName);
}

void TempApp::RemoveResource(const std::string& fileName) const {
    std::filesystem::remove(dir_ / "Resources" / fileName);
}

}  // namespace TestSupport
