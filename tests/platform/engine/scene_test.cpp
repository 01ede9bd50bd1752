/*
 * Checks how JSON scene descriptions become live objects, and how buttons and rectangle offsets
 * behave. The fixture registers component types by name first, since LoadScene fails on a type it
 * does not know. A load builds the objects, fills in component fields with paths resolved to
 * handles, and then awakes what is active; a bad description throws SceneError and leaves the
 * loaded scene in place.
 */
#include <gtest/gtest.h>

#include "platform/engine/Runtime.h"
#include "platform/engine/Ui.h"

using namespace Platform::Engine;

namespace {

struct Panel : Component {
    Ref<Text> label;
    Ref<GameObject> dialog;
    std::vector<std::string> names;
    int count = 0;
    bool awakeSawLabel = false;
    // Saves whether the reference was filled in at this moment; a later look at label could not
    // tell when it was set.
    void Awake() override { awakeSawLabel = static_cast<bool>(label); }
    void LoadFields(const SceneFields& fields) override {
        // Paths start at a root object, and here they point to children of the object that owns
        // this component, so those children have to exist by now.
        label = fields.ComponentRef<Text>("label");
        dialog = fields.ObjectRef("dialog");
        names = fields.TextList("names");
        count = static_cast<int>(fields.Integer("count"));
    }
};

// Dialog starts inactive, which keeps Label below it from awaking, and a press on Mask activates
// Dialog. The tests depend on both.
constexpr const char* kScene = R"({
  "scene": "Boot",
  "objects": [
    {"name": "Root", "components": [
        {"type": "Panel", "fields": {"label": "Root/Dialog/Label", "dialog": "Root/Dialog",
                                     "names": ["a", "b"], "count": 3}}],
     "children": [
       {"name": "Dialog", "active": false, "layer": 5,
        "components": [{"type": "Image", "fields": {"color": [1, 0, 0, 1]}}],
        "children": [
          {"name": "Label", "components": [{"type": "Text", "fields": {"text": "hi", "fontStyle": "Bold"}}]}]},
       {"name": "Mask", "components": [
          {"type": "Button", "fields": {"onClick": [{"target": "Root/Dialog", "call": "SetActive", "argument": true}]}}]}
     ]}
  ]})";

class SceneTest : public ::testing::Test {
protected:
    Runtime runtime{{.clock = std::make_shared<ManualClock>()}};
    void SetUp() override {
        RegisterWidgetTypes();
        ComponentTypes::Register<Panel>("Panel");
    }
};

}  // namespace

TEST_F(SceneTest, BuildsObjectsResolvesReferencesThenAwakes) {
    auto scene = runtime.LoadScene(kScene);
    auto roots = scene->GetRootGameObjects();
    ASSERT_EQ(roots.size(), 1u);
    auto panel = roots[0]->GetComponent<Panel>();
    ASSERT_TRUE(panel);
    EXPECT_TRUE(panel->awakeSawLabel);
    EXPECT_EQ(panel->label->text, "hi");
    EXPECT_EQ(panel->label->fontStyle, FontStyle::Bold);
    EXPECT_EQ(panel->names, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(panel->count, 3);
    EXPECT_FALSE(panel->dialog->activeSelf());
    EXPECT_EQ(panel->dialog->layer(), 5);
    // Inactive objects have not awoken yet.
    EXPECT_FALSE(panel->label->HasAwoken());
}

TEST_F(SceneTest, ScenePressBehaviourStaysWhileRuntimeListenersGo) {
    auto scene = runtime.LoadScene(kScene);
    auto mask = scene->FindByPath("Root/Mask")->GetComponent<Button>();
    auto dialog = scene->FindByPath("Root/Dialog");
    int runtimePresses = 0;
    mask->onClick.AddListener([&] { ++runtimePresses; });
    EXPECT_TRUE(mask->Press());
    EXPECT_TRUE(dialog->activeSelf());
    EXPECT_EQ(runtimePresses, 1);
    // Hidden again so that the second press has something to change; otherwise the check would
    // pass on the first press.
    dialog->SetActive(false);
    mask->onClick.RemoveAllListeners();
    EXPECT_EQ(mask->onClick.PersistentListenerCount(), 1);
    mask->Press();
    EXPECT_TRUE(dialog->activeSelf());
    EXPECT_EQ(runtimePresses, 1);
    // A button on an inactive object cannot be pressed.
    mask->Owner().SetActive(false);
    EXPECT_FALSE(mask->Press());
}

TEST_F(SceneTest, InvalidDescriptionsFailWithoutReplacingTheLoadedScene) {
    runtime.LoadScene(kScene);
    struct Case {
        const char* text;
        const char* error;
    };
    // Each text is paired with a part of the message it must cause. The string "3" is not
    // converted to an integer, and 1e300 fits a double but is far above the float limit of about
    // 3.4e38.
    const Case cases[] = {
        {"{", "not valid JSON"},
        {R"({"objects": [{"name": "X", "components": [{"type": "Nope"}]}]})", "unknown component type Nope"},
        {R"({"objects": [{"name": "X", "components": [{"type": "Panel", "fields": {"count": "3"}}]}]})",
         "field \"count\": expected an integer"},
        {R"({"objects": [{"name": "X", "components": [{"type": "Panel", "fields": {"dialog": "Missing"}}]}]})",
         "no object at \"Missing\""},
        {R"({"objects": [{"components": []}]})", "needs a \"name\""},
        {R"({"objects": [{"name": "X", "components": [{"type": "Scrollbar", "fields": {"size": 1e300}}]}]})",
         "within the range of a 32-bit float"},
    };
    for (auto& c : cases) {
        try {
            runtime.LoadScene(c.text);
            ADD_FAILURE() << c.text;
        } catch (const SceneError& e) {
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
        }
        EXPECT_TRUE(GameObject::Find("Root")) << c.text;
    }
    // Deep nesting fails cleanly.
    std::string deep = R"({"objects": [)";
    // The brackets balance, so the text is valid JSON and the error comes from the 200 nested
    // objects, not from the syntax.
    for (int i = 0; i < 200; ++i) deep += R"({"name": "n", "children": [)";
    for (int i = 0; i < 200; ++i) deep += "]}";
    deep += "]}";
    EXPECT_THROW(runtime.LoadScene(deep), SceneError);
}

TEST_F(SceneTest, RectTransformOffsetsFollowPositionSizeAndPivot) {
    RectTransform rect;
    rect.anchorMin = {0, 0};
    rect.anchorMax = {1, 1};
    rect.SetOffsetMin({0, 0});
    rect.SetOffsetMax({0, 0});
    EXPECT_EQ(rect.sizeDelta, (Vector2{0, 0}));
    EXPECT_EQ(rect.anchoredPosition, (Vector2{0, 0}));
    // The lower offset is position minus size times pivot, and the upper one adds the rest of the
    // size. Vertically -235 - 56 = -291 and -235 + 56 = -179; horizontally half of 460 gives -230
    // and 230.
    rect.pivot = {0.5f, 0.5f};
    rect.anchoredPosition = {0, -235};
    rect.sizeDelta = {460, 112};
    EXPECT_EQ(rect.offsetMin(), (Vector2{-230, -291}));
    EXPECT_EQ(rect.offsetMax(), (Vector2{230, -179}));
}
