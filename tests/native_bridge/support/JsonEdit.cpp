#include "tests/native_bridge/support/JsonEdit.h"

#include <stdexcept>
#include <utility>

#include "native_bridge/protocol/CompactJson.h"
#include "tests/native_bridge/support/NativeDocumentFactory.h"

namespace Tessaforge::Testing {

JsonEdit Set(const std::string& pointer, Json value) {
    std::string name = pointer + " = " + CompactJson::Write(value);
    return {std::move(name),
            [pointer, value = std::move(value)](Json& document) { document[Json::json_pointer(pointer)] = value; }};
}

JsonEdit Remove(const std::string& pointer) {
    return {"remove " + pointer, [pointer](Json& document) {
                const Json::json_pointer path(pointer);
                Json& parent = document[path.parent_pointer()];
                if (parent.is_array()) {
                    parent.erase(std::stoul(path.back()));
                } else if (parent.erase(path.back()) == 0) {
                    throw std::logic_error("no member " + pointer + " to remove");
                }
            }};
}

JsonEdit Rename(const std::string& pointer, const std::string& name) {
    return {"rename " + pointer + " to " + name, [pointer, name](Json& document) {
                const Json::json_pointer path(pointer);
                Json& parent = document[path.parent_pointer()];
                Json renamed = Json::object();
                for (auto& [key, value] : parent.get_ref<Json::object_t&>()) {
                    renamed[key == path.back() ? name : key] = std::move(value);
                }
                parent = std::move(renamed);
            }};
}

JsonEdit Change(std::string name, std::function<void(Json&)> apply) { return {std::move(name), std::move(apply)}; }

JsonEdit Unchanged() { return {"unchanged", nullptr}; }

JsonEdit ChangeGrantPayloadText(std::string name, const std::string& grantPointer,
                                std::function<void(std::string&)> apply) {
    return {std::move(name), [pointer = Json::json_pointer(grantPointer), apply = std::move(apply)](Json& document) {
                Json& grant = document[pointer];
                std::string text = grant.at("payload").get<std::string>();
                apply(text);
                grant = NativeDocumentFactory::GrantForText(text, grant.at("key_id").get<std::string>());
            }};
}

JsonEdit ChangeGrantPayload(std::string name, const std::string& grantPointer, std::function<void(Json&)> apply) {
    return ChangeGrantPayloadText(std::move(name), grantPointer, [apply = std::move(apply)](std::string& text) {
        Json payload = Platform::Json::Parse(text);
        apply(payload);
        text = NativeDocumentFactory::CanonicalText(payload);
    });
}

JsonEdit Together(std::string name, std::vector<JsonEdit> edits) {
    return {std::move(name), [edits = std::move(edits)](Json& document) {
                for (const auto& edit : edits) {
                    if (edit.Apply) edit.Apply(document);
                }
            }};
}

std::string EditTestName(const JsonEdit& edit, std::size_t index) {
    std::string name;
    for (const char c : edit.Name) {
        const bool alphanumeric = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        name.push_back(alphanumeric ? c : '_');
    }
    return std::to_string(index) + "_" + name.substr(0, 80);
}

}  // namespace Tessaforge::Testing
