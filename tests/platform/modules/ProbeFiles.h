#pragma once
// The probe modules' files, built beside the tests.
#include <cstdint>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace ProbeFiles {

inline std::vector<std::uint8_t> Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("missing test file " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The stripped module of a probe variant ("probe_good").
inline std::vector<std::uint8_t> Module(const std::string& variant) {
    return Read(std::string(PROBE_DIR) + "/" + variant + ".module");
}
// Its debug file.
inline std::vector<std::uint8_t> Debug(const std::string& variant) {
    return Read(std::string(PROBE_DIR) + "/" + variant + ".debug");
}

}  // namespace ProbeFiles
