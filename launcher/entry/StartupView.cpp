// The startup view: the progress bar with its text line, and the confirm dialog.
#include <algorithm>
#include <cmath>

#include "config/TextRules.h"
#include "launcher/EntryComponent.h"
#include "launcher/StartupStatus.h"
#include "launcher/StaticLanguage.h"
#include "launcher/StaticTools.h"
#include "platform/engine/Runtime.h"

namespace Quilar::Harrowmoss::Static {

using ::Platform::Engine::Button;
using ::Platform::Engine::CanvasRenderer;
using ::Platform::Engine::Color;
using ::Platform::Engine::ColorBlock;
using ::Platform::Engine::FontStyle;
using ::Platform::Engine::GameObject;
using ::Platform::Engine::Image;
using ::Platform::Engine::RectTransform;
using ::Platform::Engine::Ref;
using ::Platform::Engine::Text;
using ::Platform::Engine::TextAnchor;
using ::Platform::Engine::Time;
using ::Platform::Tasks::Completion;
using ::Platform::Tasks::Task;

namespace {

// The bar rises by at most this share of its length per second.
constexpr float kProgressPerSecond = 0.75f;

// Comparisons with NaN are false, so the clamp alone would not catch it; the test has to come
// first.
float Clamp01(float value) {
    // No progress is known from a value that is not a number.
    if (std::isnan(value)) return 0;
    return std::clamp(value, 0.0f, 1.0f);
}

// Progress is drawn as the size of the scrollbar's handle, while its position stays at the start,
// so the bar appears to fill.
void ShowOnBar(::Platform::Engine::Scrollbar& bar, float shown) {
    bar.SetValue(0);
    bar.SetSize(Clamp01(shown));
}

}  // namespace

void EntryComponent::RefreshProgress(float progress, const std::string& tip) {
    float target = Clamp01(progress);
    _targetProgress = target;
    // The first value shows at once, and the bar never slides downwards: it drops.
    if (_displayProgress <= 0 || target < _displayProgress) _displayProgress = target;
    ShowOnBar(*Progress, _displayProgress);
    ProgressText->text = tip;
}

// Moves the shown value towards the target at a steady rate. At 60 frames per second a step is
// 0.0125, so a gap of 0.1 closes in about 8 frames.
void EntryComponent::Update() {
    auto* bar = Progress.Get();
    if (!bar || !bar->gameObject()) return;
    float step = Time::DeltaTime() * kProgressPerSecond;
    float gap = _targetProgress - _displayProgress;
    // Within one step of the target the value is set exactly, otherwise it would overshoot and
    // swing around it.
    if (std::fabs(gap) <= step) {
        _displayProgress = _targetProgress;
    } else {
        _displayProgress += gap > 0 ? step : -step;
    }
    ShowOnBar(*bar, _displayProgress);
}

// Lets code without the component report progress. It takes a translation key, whereas
// RefreshProgress wants finished text, and it does nothing before Awake or once the view is
// closed.
void EntryComponent::ReportStartupProgress(float progress, const std::string& tipKey) {
    auto* instance = _instance.Get();
    if (!instance || !instance->gameObject()) return;
    instance->RefreshProgress(progress, StaticLanguage::Translate(tipKey));
}

// Shows the dialog and suspends the caller until the button is pressed. The completion for the
// wait sits in _openConfirms, where the button's listener finds it. Should several waits be open,
// the dialog shows the latest text and one press ends them all.
Task<void> EntryComponent::Confirm(std::string tip, std::optional<std::string> buttonText) {
    // Nothing of this component is used after the press, so the frame holds neither the
    // component nor the completion that ends its wait.
    Task<bool> closed;
    {
        Completion<bool> wait;
        closed = wait.GetTask();
        _openConfirms.push_back(std::move(wait));
    }
    StaticTools::Warning("Show startup confirm: " + tip);
    // Has to come before the label and the listener are set below, since the button does not exist
    // until the first dialog.
    EnsureConfirmButton();
    TipPanel->SetActive(true);
    Content->text = tip;
    StartupStatus::DialogShown(tip);
    // Press behaviour of the mask comes from the scene only.
    Mask->onClick.RemoveAllListeners();
    _confirmButtonText->text = IsNullOrWhiteSpace(buttonText) ? StaticLanguage::Translate("Retry") : *buttonText;
    // The same button serves every dialog, so the previous listener must go or a press would run
    // them all.
    _confirmButton->onClick.RemoveAllListeners();
    // The listener looks the component up at the moment of the press and does nothing if it is
    // gone.
    _confirmButton->onClick.AddListener([view = SelfRef<EntryComponent>()] {
        auto* component = view.Get();
        if (!component) return;
        if (auto* panel = component->TipPanel.Get()) panel->SetActive(false);
        StartupStatus::DialogClosed();
        // The list is emptied before any wait is answered, and the panel is hidden before that. A
        // resumed flow may open the next dialog straight away, as the native update prompt does;
        // its new wait must not be answered by this same press, nor its panel hidden.
        auto waiting = std::move(component->_openConfirms);
        component->_openConfirms.clear();
        for (auto& wait : waiting) wait.TrySetResult(true);
    });
    co_await closed;
}

// Builds the button on the first dialog and keeps it for the later ones.
void EntryComponent::EnsureConfirmButton() {
    if (_confirmButton) return;
    auto& panel = *TipPanel;

    auto buttonObject = GameObject::Create("ConfirmButton");
    auto buttonRect = buttonObject->AddComponent<RectTransform>();
    buttonObject->AddComponent<CanvasRenderer>();
    auto image = buttonObject->AddComponent<Image>();
    auto button = buttonObject->AddComponent<Button>();
    buttonObject->SetLayer(panel.layer());
    buttonObject->SetParent(TipPanel, false);
    // Anchors and pivot are all at the centre, so the button keeps its fixed size and sits 235
    // units below the middle of the panel.
    buttonRect->anchorMin = {0.5f, 0.5f};
    buttonRect->anchorMax = {0.5f, 0.5f};
    buttonRect->pivot = {0.5f, 0.5f};
    buttonRect->anchoredPosition = {0, -235};
    buttonRect->sizeDelta = {460, 112};
    image->color = Color::FromBytes(201, 101, 49);
    button->targetGraphic = image;
    ColorBlock colors = button->colors;
    colors.normalColor = Color{1, 1, 1, 1};
    colors.highlightedColor = Color::FromBytes(255, 236, 218);
    colors.pressedColor = Color::FromBytes(224, 196, 174);
    colors.selectedColor = colors.highlightedColor;
    button->colors = colors;
    _confirmButton = button;

    auto labelObject = GameObject::Create("Label");
    auto labelRect = labelObject->AddComponent<RectTransform>();
    labelObject->AddComponent<CanvasRenderer>();
    auto label = labelObject->AddComponent<Text>();
    labelObject->SetLayer(panel.layer());
    labelObject->SetParent(buttonObject, false);
    // Anchors at opposite corners with zero offsets stretch the label over the whole button,
    // whatever size that has.
    labelRect->anchorMin = {0, 0};
    labelRect->anchorMax = {1, 1};
    labelRect->SetOffsetMin({0, 0});
    labelRect->SetOffsetMax({0, 0});
    label->font = Content->font;
    label->fontSize = 42;
    label->fontStyle = FontStyle::Bold;
    label->color = Color::FromBytes(255, 250, 240);
    label->alignment = TextAnchor::MiddleCenter;
    // Keeps the label out of hit testing, so that presses land on the button's own image.
    label->raycastTarget = false;
    _confirmButtonText = label;
}

}  // namespace Quilar::Harrowmoss::Static
