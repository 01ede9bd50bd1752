#pragma once
// The clip kinds that cutscenes may place, by name, with their editor presentation
// (the category they are listed under and what their description says).

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sequencer/Cutscene.h"

namespace Platform::Sequencer {

struct ClipType {
    std::string name;
    std::string category;
    std::string description;
    std::function<std::shared_ptr<ActionClip>()> create;
};

class ClipTypes {
public:
    ClipTypes() = delete;
    // A later registration of the same name replaces the earlier one.
    static void Register(ClipType type);
    template <class T>
    static void Register(std::string name, std::string category, std::string description) {
        Register(ClipType{std::move(name), std::move(category), std::move(description),
                          [] { return std::make_shared<T>(); }});
    }
    // None when no kind has that name.
    static const ClipType* Find(std::string_view name);
    static std::shared_ptr<ActionClip> Create(std::string_view name);
    static std::vector<std::string> Names();
};

}  // namespace Platform::Sequencer
