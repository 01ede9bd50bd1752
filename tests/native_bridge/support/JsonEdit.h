#pragma once

// Named, one-member changes to a JSON document, for tables of test cases
// that start from a valid document and break it one member at a time.
// Members are addressed by JSON pointer ("/session/market", "/documents/1").

#include <cstddef>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/json/Json.h"

namespace Tessaforge::Testing {

using Json = Platform::Json::Value;

struct JsonEdit {
    std::string Name;
    std::function<void(Json&)> Apply;

    // The document after the edit; the original is left as it is.
    Json On(Json document) const {
        if (Apply) Apply(document);
        return document;
    }
};

// Replaces the value at `pointer` in place, or appends the member when the
// object does not have it yet.
JsonEdit Set(const std::string& pointer, Json value);
// Removes the member or array element at `pointer`.
JsonEdit Remove(const std::string& pointer);
// Gives the member at `pointer` a new name, keeping its value and position.
JsonEdit Rename(const std::string& pointer, const std::string& name);
// Any other change, under a name of its own.
JsonEdit Change(std::string name, std::function<void(Json&)> apply);
// No change at all: the valid document itself.
JsonEdit Unchanged();
// Changes the payload of the signed grant at `grantPointer`: the payload
// text is parsed, changed, written in canonical form (members in ordinal
// order, compact; see NativeDocumentFactory::CanonicalText) and signed
// again under the same key id, so only the change itself is wrong.
JsonEdit ChangeGrantPayload(std::string name, const std::string& grantPointer, std::function<void(Json&)> apply);
// Changes the payload text of that grant as text, and signs it again.
JsonEdit ChangeGrantPayloadText(std::string name, const std::string& grantPointer,
                                std::function<void(std::string&)> apply);
// Several edits in order, under one name.
JsonEdit Together(std::string name, std::vector<JsonEdit> edits);

inline void PrintTo(const JsonEdit& edit, std::ostream* out) { *out << edit.Name; }

// A GoogleTest case name for the edit: its name with every character other
// than a letter or digit replaced by "_", and the row's index to keep it
// unique.
std::string EditTestName(const JsonEdit& edit, std::size_t index);

// One row of a table: an edit of a valid document and the outcome expected
// for the edited document, as FailureCode() writes it ("" for a pass).
struct EditCase {
    JsonEdit Edit;
    std::string Code;
};

inline void PrintTo(const EditCase& row, std::ostream* out) {
    *out << row.Edit.Name << " -> " << (row.Code.empty() ? "passes" : row.Code);
}

// Names the rows of INSTANTIATE_TEST_SUITE_P tables of EditCase.
struct EditCaseName {
    template <typename Info>
    std::string operator()(const Info& info) const {
        return EditTestName(info.param.Edit, info.index);
    }
};

}  // namespace Tessaforge::Testing
