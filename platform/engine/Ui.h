#pragma once
// The headless UI widget model: what a screen would draw, as plain values. The terminal
// presenter of the shell draws from it; tests read it and press buttons.

#include <functional>
#include <string>
#include <vector>

#include "platform/engine/Object.h"
#include "platform/engine/Scene.h"

namespace Platform::Engine {

// Placement of a UI object inside its parent.
class RectTransform : public Component {
public:
    Vector2 anchorMin{0.5f, 0.5f};
    Vector2 anchorMax{0.5f, 0.5f};
    Vector2 pivot{0.5f, 0.5f};
    Vector2 anchoredPosition{0, 0};
    Vector2 sizeDelta{100, 100};
    // The corners relative to the anchors, derived from position, size and pivot.
    Vector2 offsetMin() const;
    Vector2 offsetMax() const;
    void SetOffsetMin(Vector2 value);
    void SetOffsetMax(Vector2 value);
    void LoadFields(const SceneFields& fields) override;
};

// Marks an object as drawn by the canvas.
class CanvasRenderer : public Component {};

class Graphic : public Component {
public:
    Color color;
    bool raycastTarget = true;
    void LoadFields(const SceneFields& fields) override;
};

class Image : public Graphic {
public:
    std::string sprite;
    void LoadFields(const SceneFields& fields) override;
};

enum class FontStyle { Normal, Bold, Italic, BoldAndItalic };
enum class TextAnchor {
    UpperLeft,
    UpperCenter,
    UpperRight,
    MiddleLeft,
    MiddleCenter,
    MiddleRight,
    LowerLeft,
    LowerCenter,
    LowerRight
};

class Text : public Graphic {
public:
    std::string text;
    std::string font;
    int fontSize = 14;
    FontStyle fontStyle = FontStyle::Normal;
    TextAnchor alignment = TextAnchor::UpperLeft;
    void LoadFields(const SceneFields& fields) override;
};

// A bar whose handle sits at `value` (0 to 1) and covers `size` (0 to 1) of its track.
class Scrollbar : public Component {
public:
    float value() const { return value_; }
    float size() const { return size_; }
    void SetValue(float value);
    void SetSize(float size);
    void LoadFields(const SceneFields& fields) override;

private:
    float value_ = 0;
    float size_ = 0.2f;
};

struct ColorBlock {
    Color normalColor{1, 1, 1, 1};
    Color highlightedColor{0.9607843f, 0.9607843f, 0.9607843f, 1};
    Color pressedColor{0.7843137f, 0.7843137f, 0.7843137f, 1};
    Color selectedColor{0.9607843f, 0.9607843f, 0.9607843f, 1};
    Color disabledColor{0.7843137f, 0.7843137f, 0.7843137f, 0.5019608f};
    float colorMultiplier = 1;
    float fadeDuration = 0.1f;
    bool operator==(const ColorBlock&) const = default;
};

// A button's press event: listeners set in the scene (persistent) and listeners added at
// run time. Removing all listeners removes only the run-time ones.
class ButtonClickedEvent {
public:
    using Listener = std::function<void()>;
    void AddListener(Listener listener) { runtime_.push_back(std::move(listener)); }
    void RemoveAllListeners() { runtime_.clear(); }
    int RuntimeListenerCount() const { return static_cast<int>(runtime_.size()); }
    int PersistentListenerCount() const { return static_cast<int>(persistent_.size()); }
    void AddPersistentListener(Listener listener) { persistent_.push_back(std::move(listener)); }
    void Invoke();

private:
    std::vector<Listener> persistent_;
    std::vector<Listener> runtime_;
};

class Button : public Component {
public:
    ButtonClickedEvent onClick;
    ColorBlock colors;
    Ref<Graphic> targetGraphic;
    bool interactable = true;
    // A press as a person would make it: nothing happens when the button is inactive,
    // disabled or not interactable.
    bool Press();
    // Scene form of the press behaviour: "onClick": [{"target": "Path/To/Object",
    // "call": "SetActive", "argument": false}].
    void LoadFields(const SceneFields& fields) override;
};

// Registers the widget types above with the scene loader.
void RegisterWidgetTypes();

}  // namespace Platform::Engine
