/*
 * Computes widget geometry, fills widgets from scene fields and runs button presses. Each
 * LoadFields passes the member's current value as the fallback, so a key missing from the scene
 * keeps the default. Button turns its scene calls into persistent listeners while loading, and
 * Press later runs them through ButtonClickedEvent.
 */
#include "platform/engine/Ui.h"

#include <algorithm>

namespace Platform::Engine {

// The pivot is the fraction of the size lying below the position: on one axis, position 10, size
// 100 and pivot 0.5 give a minimum of -40 and a maximum of 60.
Vector2 RectTransform::offsetMin() const {
    return {anchoredPosition.x - sizeDelta.x * pivot.x, anchoredPosition.y - sizeDelta.y * pivot.y};
}

Vector2 RectTransform::offsetMax() const {
    return {anchoredPosition.x + sizeDelta.x * (1 - pivot.x), anchoredPosition.y + sizeDelta.y * (1 - pivot.y)};
}

// Moves one corner and keeps the opposite one, which must be read before sizeDelta changes. From
// corners -40 and 60, a new minimum of -20 gives size 80 and, with pivot 0.5, position 20; the
// maximum is still 60.
void RectTransform::SetOffsetMin(Vector2 value) {
    Vector2 max = offsetMax();
    sizeDelta = {max.x - value.x, max.y - value.y};
    anchoredPosition = {value.x + sizeDelta.x * pivot.x, value.y + sizeDelta.y * pivot.y};
}

void RectTransform::SetOffsetMax(Vector2 value) {
    Vector2 min = offsetMin();
    sizeDelta = {value.x - min.x, value.y - min.y};
    anchoredPosition = {min.x + sizeDelta.x * pivot.x, min.y + sizeDelta.y * pivot.y};
}

void RectTransform::LoadFields(const SceneFields& fields) {
    anchorMin = fields.Vec2("anchorMin", anchorMin);
    anchorMax = fields.Vec2("anchorMax", anchorMax);
    pivot = fields.Vec2("pivot", pivot);
    anchoredPosition = fields.Vec2("anchoredPosition", anchoredPosition);
    sizeDelta = fields.Vec2("sizeDelta", sizeDelta);
}

void Graphic::LoadFields(const SceneFields& fields) {
    color = fields.ColorValue("color", color);
    raycastTarget = fields.Flag("raycastTarget", raycastTarget);
}

void Image::LoadFields(const SceneFields& fields) {
    // The base call reads color and raycastTarget; without it those keys would be ignored.
    Graphic::LoadFields(fields);
    sprite = fields.Text("sprite", sprite);
}

namespace {
// The position of a name in the list becomes the enum value, so each list must follow the
// declaration order of its enum: "Italic" is at index 2, which is FontStyle::Italic. The match is
// exact, case included, and an unknown name fails the load instead of falling back.
template <class E>
E EnumField(const SceneFields& fields, std::string_view key, E fallback, std::initializer_list<const char*> names) {
    if (!fields.Has(key)) return fallback;
    auto name = fields.Text(key);
    int index = 0;
    for (auto* candidate : names) {
        if (name == candidate) return static_cast<E>(index);
        ++index;
    }
    fields.Fail(key, "unknown value " + name);
}
}  // namespace

void Text::LoadFields(const SceneFields& fields) {
    Graphic::LoadFields(fields);
    text = fields.Text("text", text);
    font = fields.Text("font", font);
    fontSize = static_cast<int>(fields.Integer("fontSize", fontSize));
    fontStyle = EnumField(fields, "fontStyle", fontStyle, {"Normal", "Bold", "Italic", "BoldAndItalic"});
    alignment = EnumField(fields, "alignment", alignment,
                          {"UpperLeft", "UpperCenter", "UpperRight", "MiddleLeft", "MiddleCenter", "MiddleRight",
                           "LowerLeft", "LowerCenter", "LowerRight"});
}

void Scrollbar::SetValue(float value) { value_ = std::clamp(value, 0.0f, 1.0f); }

void Scrollbar::SetSize(float size) { size_ = std::clamp(size, 0.0f, 1.0f); }

void Scrollbar::LoadFields(const SceneFields& fields) {
    // Goes through the setters so that scene values are clamped too: 1.4 is stored as 1.
    SetValue(fields.Float("value", value_));
    SetSize(fields.Float("size", size_));
}

// Persistent listeners run before run-time ones. A listener added during a press first runs at the
// next press, and one removed during it still runs this time.
void ButtonClickedEvent::Invoke() {
    // Copies: a listener may replace the listeners.
    auto persistent = persistent_;
    auto runtime = runtime_;
    for (auto& listener : persistent) listener();
    for (auto& listener : runtime) listener();
}

// True means the event was invoked, even if it had no listeners.
bool Button::Press() {
    if (IsDestroyed() || !enabled || !interactable) return false;
    auto owner = gameObject();
    if (!owner || !owner->activeInHierarchy()) return false;
    onClick.Invoke();
    return true;
}

void Button::LoadFields(const SceneFields& fields) {
    interactable = fields.Flag("interactable", interactable);
    if (fields.Has("targetGraphic")) targetGraphic = fields.ComponentRef<Graphic>("targetGraphic");
    colors.normalColor = fields.ColorValue("normalColor", colors.normalColor);
    colors.highlightedColor = fields.ColorValue("highlightedColor", colors.highlightedColor);
    colors.pressedColor = fields.ColorValue("pressedColor", colors.pressedColor);
    colors.selectedColor = fields.ColorValue("selectedColor", colors.selectedColor);
    colors.disabledColor = fields.ColorValue("disabledColor", colors.disabledColor);
    auto* calls = fields.Raw("onClick");
    if (!calls) return;
    if (!calls->is_array()) fields.Fail("onClick", "expected a list of calls");
    for (auto& call : *calls) {
        // The order of the tests matters: indexing a const JSON object by a missing key is
        // undefined, so each contains check precedes the read of its key.
        if (!call.is_object() || !call.contains("target") || !call["target"].is_string() || !call.contains("call") ||
            call["call"] != "SetActive" || !call.contains("argument") || !call["argument"].is_boolean()) {
            fields.Fail("onClick", "a call must be {\"target\": path, \"call\": \"SetActive\", \"argument\": flag}");
        }
        // Resolved while loading, not at the press, so a later press does not depend on the path.
        auto target = fields.ResolvePath("onClick", call["target"].get<std::string>());
        bool argument = call["argument"].get<bool>();
        // Captures copies because the listener outlives this loop; a target that yields no object
        // by then is skipped.
        onClick.AddPersistentListener([target, argument] {
            if (auto* object = target.Get()) object->SetActive(argument);
        });
    }
}

// Must run before a scene naming these types is loaded. Graphic is not registered here, as it
// serves as the base of Image and Text.
void RegisterWidgetTypes() {
    ComponentTypes::Register<RectTransform>("RectTransform");
    ComponentTypes::Register<CanvasRenderer>("CanvasRenderer");
    ComponentTypes::Register<Image>("Image");
    ComponentTypes::Register<Text>("Text");
    ComponentTypes::Register<Scrollbar>("Scrollbar");
    ComponentTypes::Register<Button>("Button");
}

}  // namespace Platform::Engine
