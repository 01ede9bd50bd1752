#include <gtest/gtest.h>

#include "launcher/EntryComponent.h"
#include "launcher/StaticLanguage.h"
#include "platform/engine/Awaitables.h"
#include "platform/engine/Log.h"
#include "platform/engine/Ui.h"
#include "tests/launcher/support/BootScene.h"
#include "tests/support/LiveCount.h"

using namespace Quilar::Harrowmoss::Static;
using namespace Platform::Engine;
using LauncherTests::BootSceneRun;

namespace {

class StartupView : public ::testing::Test {
protected:
    void SetUp() override {
        run.Step();  // first frame: the launch flow sets the bar, then ends (the app has no packages)
        EntryComponent::ReportStartupProgress(0, "");  // each test starts from an empty bar
    }
    float Shown() { return run.Get<Scrollbar>("Canvas/Progress").size(); }
    std::string Line() { return run.Get<Text>("Canvas/ProgressText").text; }
    GameObject& Panel() { return run.Object("Canvas/TipPanel"); }
    Ref<Button> ConfirmButton() {
        auto button = Panel().FindChild("ConfirmButton");
        return button ? button->GetComponent<Button>() : Ref<Button>();
    }
    std::string Label() { return ConfirmButton()->Owner().FindChild("Label")->GetComponent<Text>()->text; }

    BootSceneRun run;
};

// Like the launch flow: a frame that holds the component while its dialog is open, with a
// local that counts it alive.
Platform::Tasks::Task<void> ConfirmHoldingTheComponent(std::shared_ptr<EntryComponent> self, int* live) {
    const TestSupport::LiveCount alive(live);
    co_await self->Confirm("更新失败，请稍后再试");
}

}  // namespace

TEST_F(StartupView, BarShowsFirstValueAtOnceRisesAtThreeQuartersPerSecondAndDropsAtOnce) {
    EntryComponent::ReportStartupProgress(0.05f, "CheckVersionDownloadingCatalog");
    EXPECT_FLOAT_EQ(Shown(), 0.05f);
    EXPECT_EQ(run.Get<Scrollbar>("Canvas/Progress").value(), 0.0f);
    EXPECT_EQ(Line(), "加载中");

    EntryComponent::ReportStartupProgress(0.35f, "NoSuchKey");
    EXPECT_EQ(Line(), "NoSuchKey");
    EXPECT_FLOAT_EQ(Shown(), 0.05f);
    run.Step(0.1);
    EXPECT_NEAR(Shown(), 0.125f, 1e-6);
    run.Step(0.2);
    EXPECT_NEAR(Shown(), 0.275f, 1e-6);
    run.Step(0.1);
    EXPECT_NEAR(Shown(), 0.35f, 1e-6);
    run.Step(0.1);
    EXPECT_FLOAT_EQ(Shown(), 0.35f);  // reached: it stays

    EntryComponent::ReportStartupProgress(0.1f, "Retry");
    EXPECT_FLOAT_EQ(Shown(), 0.1f);
    EXPECT_EQ(Line(), "重试");
    run.Step(1);
    EXPECT_FLOAT_EQ(Shown(), 0.1f);
}

TEST_F(StartupView, ProgressOutsideTheRangeIsClamped) {
    EntryComponent::ReportStartupProgress(0.5f, "Tips");
    EntryComponent::ReportStartupProgress(1.5f, "Tips");
    EXPECT_FLOAT_EQ(Shown(), 0.5f);
    run.Step(10);
    EXPECT_FLOAT_EQ(Shown(), 1.0f);

    EntryComponent::ReportStartupProgress(-0.2f, "Tips");
    EXPECT_FLOAT_EQ(Shown(), 0.0f);
    run.Step(1);
    EXPECT_FLOAT_EQ(Shown(), 0.0f);
    // Nothing shown yet: the next value shows at once.
    EntryComponent::ReportStartupProgress(0.6f, "Tips");
    EXPECT_FLOAT_EQ(Shown(), 0.6f);

    EntryComponent::ReportStartupProgress(std::nanf(""), "Tips");
    EXPECT_FLOAT_EQ(Shown(), 0.0f);
    run.Step(1);
    EXPECT_FLOAT_EQ(Shown(), 0.0f);
}

TEST_F(StartupView, ReportAfterTheViewIsGoneIsIgnoredAndTheFrameToleratesNoBar) {
    GameObject::Destroy(Ref<GameObject>(run.Object("Canvas/Progress").SelfPtr()));
    run.Step();  // no bar: the frame step does nothing
    GameObject::Destroy(run.Object("Launcher").GetComponent<EntryComponent>());
    EntryComponent::ReportStartupProgress(0.5f, "Tips");
    EXPECT_EQ(Line(), "");
}

TEST_F(StartupView, DestroyingTheComponentFreesWhatWaitsOnItsDialog) {
    int live = 0;
    Platform::Engine::RunAndForget(ConfirmHoldingTheComponent(run.Entry(), &live));
    EXPECT_EQ(live, 1);
    GameObject::Destroy(run.Entry()->gameObject());
    EXPECT_EQ(live, 0);
}

TEST_F(StartupView, ConfirmWaitsForOnePressOfItsButton) {
    ScopedMemoryLog log;
    auto& mask = run.Get<Button>("Canvas/TipPanel/Mask");
    int maskPresses = 0;
    mask.onClick.AddListener([&] { ++maskPresses; });

    auto wait = run.Entry()->Confirm("更新失败，请稍后再试");
    EXPECT_FALSE(wait.IsCompleted());
    EXPECT_EQ(log->Lines(), (std::vector<LogLine>{{LogLevel::Warning, "Show startup confirm: 更新失败，请稍后再试"}}));
    EXPECT_TRUE(Panel().activeSelf());
    EXPECT_EQ(run.Get<Text>("Canvas/TipPanel/Content").text, "更新失败，请稍后再试");
    EXPECT_EQ(run.Get<Text>("Canvas/TipPanel/Title").text, "提示");  // as the launch flow set it
    EXPECT_EQ(Label(), "重试");

    // The mask lost its run-time listener and has no press behaviour of its own.
    EXPECT_EQ(mask.onClick.RuntimeListenerCount(), 0);
    EXPECT_TRUE(mask.Press());
    EXPECT_EQ(maskPresses, 0);
    EXPECT_FALSE(wait.IsCompleted());
    EXPECT_TRUE(Panel().activeSelf());

    ASSERT_TRUE(ConfirmButton());
    EXPECT_EQ(ConfirmButton()->onClick.RuntimeListenerCount(), 1);
    EXPECT_TRUE(ConfirmButton()->Press());
    EXPECT_TRUE(wait.IsCompletedSuccessfully());
    EXPECT_FALSE(Panel().activeSelf());
    // Hidden with its panel: a second press reaches nothing.
    EXPECT_FALSE(ConfirmButton()->Press());
}

TEST_F(StartupView, ButtonIsBuiltOnceWithItsConstants) {
    auto first = run.Entry()->Confirm("a");
    auto button = ConfirmButton();
    ASSERT_TRUE(button);
    auto& object = button->Owner();
    EXPECT_EQ(object.name(), "ConfirmButton");
    EXPECT_EQ(object.layer(), Panel().layer());
    EXPECT_TRUE(object.parent().SameAs(Ref<GameObject>(Panel().SelfPtr())));
    auto rect = object.GetComponent<RectTransform>();
    ASSERT_TRUE(rect);
    EXPECT_TRUE(object.GetComponent<CanvasRenderer>());
    EXPECT_EQ(rect->anchorMin, (Vector2{0.5f, 0.5f}));
    EXPECT_EQ(rect->anchorMax, (Vector2{0.5f, 0.5f}));
    EXPECT_EQ(rect->pivot, (Vector2{0.5f, 0.5f}));
    EXPECT_EQ(rect->anchoredPosition, (Vector2{0, -235}));
    EXPECT_EQ(rect->sizeDelta, (Vector2{460, 112}));
    auto image = object.GetComponent<Image>();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->color, Color::FromBytes(201, 101, 49, 255));
    EXPECT_TRUE(button->targetGraphic.SameAs(Ref<Graphic>(image)));
    ColorBlock expected;
    expected.normalColor = {1, 1, 1, 1};
    expected.highlightedColor = Color::FromBytes(255, 236, 218);
    expected.pressedColor = Color::FromBytes(224, 196, 174);
    expected.selectedColor = expected.highlightedColor;
    EXPECT_EQ(button->colors, expected);

    auto labelObject = object.FindChild("Label");
    ASSERT_TRUE(labelObject);
    EXPECT_EQ(labelObject->layer(), Panel().layer());
    auto labelRect = labelObject->GetComponent<RectTransform>();
    EXPECT_EQ(labelRect->anchorMin, (Vector2{0, 0}));
    EXPECT_EQ(labelRect->anchorMax, (Vector2{1, 1}));
    EXPECT_EQ(labelRect->offsetMin(), (Vector2{0, 0}));
    EXPECT_EQ(labelRect->offsetMax(), (Vector2{0, 0}));
    EXPECT_TRUE(labelObject->GetComponent<CanvasRenderer>());
    auto label = labelObject->GetComponent<Text>();
    EXPECT_EQ(label->font, "DialogSerif");
    EXPECT_EQ(label->fontSize, 42);
    EXPECT_EQ(label->fontStyle, FontStyle::Bold);
    EXPECT_EQ(label->color, Color::FromBytes(255, 250, 240));
    EXPECT_EQ(label->alignment, TextAnchor::MiddleCenter);
    EXPECT_FALSE(label->raycastTarget);

    button->Press();
    EXPECT_TRUE(first.IsCompleted());
    auto second = run.Entry()->Confirm("b", std::string("前往下载"));
    EXPECT_TRUE(ConfirmButton().SameAs(button));
    EXPECT_EQ(Panel().children().size(), 4u);  // mask, title, content, one button
    EXPECT_EQ(Label(), "前往下载");
    EXPECT_EQ(button->onClick.RuntimeListenerCount(), 1);
    button->Press();
    EXPECT_TRUE(second.IsCompleted());
}

TEST_F(StartupView, ButtonLabelFallsBackToRetryInTheCurrentLanguage) {
    StaticLanguage::SetLanguage(Language::English);
    for (auto text : std::vector<std::optional<std::string>>{std::nullopt, "", " \t", "\xE3\x80\x80"}) {
        auto wait = run.Entry()->Confirm("tip", text);
        EXPECT_EQ(Label(), "Retry");
        ConfirmButton()->Press();
        EXPECT_TRUE(wait.IsCompleted());
    }
    auto wait = run.Entry()->Confirm("tip", std::string(" Go "));
    EXPECT_EQ(Label(), " Go ");
    ConfirmButton()->Press();
}

TEST_F(StartupView, ASecondDialogWhileOneIsOpenEndsBothWaitsOnOnePress) {
    auto first = run.Entry()->Confirm("first");
    auto second = run.Entry()->Confirm("second", std::string("OK"));
    EXPECT_EQ(run.Get<Text>("Canvas/TipPanel/Content").text, "second");
    ConfirmButton()->Press();
    EXPECT_TRUE(first.IsCompletedSuccessfully());
    EXPECT_TRUE(second.IsCompletedSuccessfully());
}
