/*
 * Holds the process configuration and answers its text getters through one helper, which takes a
 * pointer to a boot record field and turns both a missing record and an absent value into the
 * empty text.
 */
#include "config/StaticGameConfig.h"

namespace Quilar::Harrowmoss::Static::Config {

// Constant-initialised, so that no reader in another file's static initialisation finds it
// unconstructed.
constinit StaticGameConfig ProcessConfig{};

namespace {
std::string ValueOrEmpty(const std::optional<Config::BootConfig>& record, Text Config::BootConfig::*field) {
    if (!record) return {};
    const Text& value = (*record).*field;
    return value ? *value : std::string();
}
}  // namespace

// Inside these members plain `BootConfig` is the optional field, so the type needs its `Config::`
// qualifier.
std::string StaticGameConfig::Region() const { return ValueOrEmpty(BootConfig, &Config::BootConfig::Region); }
std::string StaticGameConfig::Environment() const { return ValueOrEmpty(BootConfig, &Config::BootConfig::Environment); }
std::string StaticGameConfig::Platform() const { return ValueOrEmpty(BootConfig, &Config::BootConfig::Platform); }
std::string StaticGameConfig::SdkProfile() const { return ValueOrEmpty(BootConfig, &Config::BootConfig::SdkProfile); }

}  // namespace Quilar::Harrowmoss::Static::Config
