#include "platform/json/Json.h"

#include <limits>
#include <memory>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/json/Utf8.h"

namespace Platform::Json {
namespace {

// Builds the tree from the parser's events. nlohmann's own builder cannot
// refuse repeated names and keeps number_unsigned, and its per-member lookup
// makes large objects quadratic; this one appends members directly and
// tracks names itself.
class TreeBuilder {
public:
    using number_integer_t = Value::number_integer_t;
    using number_unsigned_t = Value::number_unsigned_t;
    using number_float_t = Value::number_float_t;
    using string_t = Value::string_t;
    using binary_t = Value::binary_t;

    explicit TreeBuilder(std::size_t maxDepth) : maxDepth_(maxDepth) {}

    bool null() { return Put(Value(nullptr)) != nullptr; }
    bool boolean(bool value) { return Put(Value(value)) != nullptr; }
    bool number_integer(number_integer_t value) { return Put(Value(value)) != nullptr; }
    bool number_unsigned(number_unsigned_t value) {
        if (value <= static_cast<number_unsigned_t>(std::numeric_limits<number_integer_t>::max())) {
            return Put(Value(static_cast<number_integer_t>(value))) != nullptr;
        }
        // A whole number beyond the signed range is a fractional number of the tree.
        return Put(Value(static_cast<number_float_t>(value))) != nullptr;
    }
    bool number_float(number_float_t value, const string_t& /*text*/) { return Put(Value(value)) != nullptr; }
    bool string(string_t& value) { return Put(Value(std::move(value))) != nullptr; }
    bool binary(binary_t& /*value*/) { return Fail("JSON text holds a binary value"); }

    bool start_object(std::size_t /*elements*/) { return Open(Value::object()); }
    bool start_array(std::size_t /*elements*/) { return Open(Value::array()); }
    bool end_object() { return Close(); }
    bool end_array() { return Close(); }

    bool key(string_t& name) {
        Frame& frame = frames_.back();
        const auto& members = *frame.container->get_ptr<const Value::object_t*>();
        if (frame.names) {
            if (!frame.names->insert(name).second) return Fail("JSON object repeats a member name");
        } else {
            for (const auto& member : members) {
                if (member.first == name) return Fail("JSON object repeats a member name");
            }
            // Past a handful of members a set keeps the check linear overall.
            if (members.size() + 1 >= IndexAfter) {
                frame.names = std::make_unique<std::unordered_set<std::string>>();
                for (const auto& member : members) frame.names->insert(member.first);
                frame.names->insert(name);
            }
        }
        pendingName_ = std::move(name);
        return true;
    }

    bool parse_error(std::size_t position, const std::string& /*lastToken*/,
                     const nlohmann::detail::exception& /*error*/) {
        // The parser's own message quotes the text it stopped at; only the
        // position is kept so that no fragment of the input reaches a log.
        return Fail("JSON syntax error at byte " + std::to_string(position));
    }

    const std::string& Failure() const { return failure_; }
    Value Take() { return std::move(root_); }

private:
    static constexpr std::size_t IndexAfter = 16;

    struct Frame {
        Value* container;
        std::unique_ptr<std::unordered_set<std::string>> names;
    };

    bool Fail(std::string reason) {
        if (failure_.empty()) failure_ = std::move(reason);
        return false;
    }

    // Places a finished or just-opened value where the parser is and returns
    // its address. Addresses of open containers stay valid: only the innermost
    // open container ever grows.
    Value* Put(Value value) {
        if (frames_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        Value& container = *frames_.back().container;
        if (container.is_array()) {
            auto& elements = *container.get_ptr<Value::array_t*>();
            elements.push_back(std::move(value));
            return &elements.back();
        }
        auto& members = static_cast<Value::object_t::Container&>(*container.get_ptr<Value::object_t*>());
        members.emplace_back(std::move(pendingName_), std::move(value));
        pendingName_.clear();
        return &members.back().second;
    }

    bool Open(Value empty) {
        if (frames_.size() >= maxDepth_) {
            return Fail("JSON nesting deeper than " + std::to_string(maxDepth_) + " levels");
        }
        frames_.push_back(Frame{Put(std::move(empty)), nullptr});
        return true;
    }

    bool Close() {
        frames_.pop_back();
        return true;
    }

    std::size_t maxDepth_;
    Value root_;
    std::vector<Frame> frames_;
    std::string pendingName_;
    std::string failure_;
};

}  // namespace

Value Parse(std::string_view text, const ParseOptions& options) {
    if (options.MaxBytes != 0 && text.size() > options.MaxBytes) {
        throw ParseError("JSON text longer than " + std::to_string(options.MaxBytes) + " bytes");
    }
    if (!IsValidUtf8(text)) throw ParseError("JSON text is not valid UTF-8");
    // The library's lexer reads a NUL byte as the end of the input, so whatever follows
    // one would go unread. JSON has no place for a raw NUL (inside a text it is written
    // as the escape \u0000), so one anywhere refuses the whole text.
    if (auto nul = text.find('\0'); nul != std::string_view::npos) {
        throw ParseError("JSON text holds a NUL byte at byte " + std::to_string(nul));
    }
    static constexpr char Empty[] = "";
    const char* begin = text.empty() ? Empty : text.data();
    TreeBuilder builder(options.MaxDepth);
    bool complete = false;
    try {
        complete = Value::sax_parse(begin, begin + text.size(), &builder, nlohmann::json::input_format_t::json,
                                    /*strict=*/true, /*ignore_comments=*/false);
    } catch (const nlohmann::json::exception&) {
        complete = false;
    }
    if (!complete) {
        throw ParseError(builder.Failure().empty() ? std::string("JSON text could not be read") : builder.Failure());
    }
    return builder.Take();
}

std::optional<std::int64_t> IntegerValue(const Value& value) {
    if (value.type() == Value::value_t::number_integer) return value.get<std::int64_t>();
    if (value.type() == Value::value_t::number_unsigned) {
        const auto unsignedValue = value.get<std::uint64_t>();
        if (unsignedValue <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return static_cast<std::int64_t>(unsignedValue);
        }
    }
    return std::nullopt;
}

}  // namespace Platform::Json
