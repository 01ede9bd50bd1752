#pragma once
// An installed app in a fresh temporary folder (its built-in text resources in
// Resources/), removed again at the end of the test.

#include <filesystem>
#include <string>

namespace TestSupport {

class TempApp {
public:
    TempApp();
    ~TempApp();
    TempApp(const TempApp&) = delete;
    TempApp& operator=(const TempApp&) = delete;

    const std::filesystem::path& Dir() const { return dir_; }
    // Writes Resources/<name> with exactly these bytes.
    void WriteResource(const std::string& fileName, const std::string& bytes) const;
    void RemoveResource(const std::string& fileName) const;

private:
    std::filesystem::path dir_;
};

}  // namespace TestSupport
