/*
 * Keeps one process-wide table of clip kinds, which registration fills and lookup, creation and
 * listing read; names come back sorted because the table is an ordered map.
 */
#include "platform/sequencer/ClipTypes.h"

#include <map>

namespace Platform::Sequencer {

namespace {
std::map<std::string, ClipType, std::less<>>& Registry() {
    static std::map<std::string, ClipType, std::less<>> types;
    return types;
}
}  // namespace

void ClipTypes::Register(ClipType type) {
    // Copied, since both the key and the stored type need the name.
    auto name = type.name;
    Registry().insert_or_assign(std::move(name), std::move(type));
}

const ClipType* ClipTypes::Find(std::string_view name) {
    auto found = Registry().find(name);
    return found == Registry().end() ? nullptr : &found->second;
}

std::shared_ptr<ActionClip> ClipTypes::Create(std::string_view name) {
    const auto* type = Find(name);
    // Null for an unknown name and for a kind registered without a factory.
    return type && type->create ? type->create() : nullptr;
}

std::vector<std::string> ClipTypes::Names() {
    std::vector<std::string> names;
    for (const auto& [name, type] : Registry()) names.push_back(name);
    return names;
}

}  // namespace Platform::Sequencer
