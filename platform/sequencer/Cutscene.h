#pragma once
// The cinematic sequencer: a cutscene is a timeline of groups, each bound to an actor
// object, holding tracks of clips. A playhead moves over the timeline; every clip hears
// when the playhead crosses it:
//
//   forward into the clip           OnEnter, then OnUpdate(local time)
//   forward while inside            OnUpdate(local time)
//   forward out through its end     OnUpdate(length), then OnExit
//   backward into it from its end   OnReverseEnter, then OnUpdate(local time)
//   backward out through its start  OnUpdate(0), then OnReverse
//
// The local time runs from 0 at the clip's start to its length at its end. Moving
// forward, clips hear in the order of their start times; moving backward, in the
// reverse order, so that what a later clip did is undone before an earlier one undoes
// its own. A clip that is not valid (an actor clip whose actor is unset or destroyed)
// hears nothing, though the playhead still passes it.
//
// Everything runs on the main thread.

#include <memory>
#include <string>
#include <vector>

#include <glm/vec3.hpp>

#include "platform/engine/Object.h"
#include "platform/sequencer/Space.h"

namespace Platform::Sequencer {

class Cutscene;
class CutsceneGroup;
class CutsceneTrack;

class ActionClip {
public:
    ActionClip() = default;
    virtual ~ActionClip() = default;
    ActionClip(const ActionClip&) = delete;
    ActionClip& operator=(const ActionClip&) = delete;

    // Seconds from the cutscene's start.
    float startTime = 0;

    // Seconds on the timeline; the base keeps what SetLength gave (0 at first).
    virtual float length() { return length_; }
    virtual void SetLength(float value) { length_ = value; }
    // Seconds over which the clip's effect fades in and out (see GetClipWeight).
    virtual float blendIn() { return blendIn_; }
    virtual void SetBlendIn(float value) { blendIn_ = value; }
    virtual float blendOut() { return blendOut_; }
    virtual void SetBlendOut(float value) { blendOut_ = value; }
    // The clip's caption on the timeline.
    virtual std::string info() { return {}; }
    virtual bool isValid() { return true; }

    float endTime() { return startTime + length(); }

    // The track, group and cutscene holding the clip; none while it is on no track.
    CutsceneTrack* parent() const { return parent_; }
    CutsceneGroup* group() const;
    Cutscene* root() const;
    // The actor of the clip's group.
    Engine::Ref<Engine::GameObject> actor() const;

    // A point given in one of the sequencer's spaces, in world space.
    glm::vec3 TransformPosition(glm::vec3 point, TransformSpace space) const;

    // How much of the clip's effect applies at local `time`: rising from 0 to 1 over
    // the blend-in, falling back to 0 over the blend-out, 1 in between.
    float GetClipWeight(float time);

protected:
    virtual void OnEnter() {}
    virtual void OnUpdate(float /*time*/) {}
    virtual void OnExit() {}
    virtual void OnReverse() {}
    virtual void OnReverseEnter() {}

private:
    friend class CutsceneTrack;
    friend class Cutscene;
    enum class Phase { Before, Inside, After };
    // Moves the clip's phase as the playhead goes to cutscene time `time`.
    void Forward(float time);
    void Backward(float time);

    CutsceneTrack* parent_ = nullptr;
    Phase phase_ = Phase::Before;
    float length_ = 0;
    float blendIn_ = 0;
    float blendOut_ = 0;
};

// A clip bound to the actor of the group that holds its track.
class ActorActionClip : public ActionClip {
public:
    bool isValid() override { return static_cast<bool>(actor()); }
};

class CutsceneTrack {
public:
    CutsceneTrack(CutsceneGroup& parent, std::string name) : name(std::move(name)), parent_(&parent) {}
    // Clips that outlive their track are on no track any more.
    ~CutsceneTrack();
    CutsceneTrack(const CutsceneTrack&) = delete;
    CutsceneTrack& operator=(const CutsceneTrack&) = delete;

    std::string name;
    // The playhead passes an inactive track's clips without a word to them.
    bool isActive = true;

    // Puts a clip on the track (taking it off any track it was on before).
    void AddClip(const std::shared_ptr<ActionClip>& clip);
    template <class T, class... A>
    std::shared_ptr<T> AddClip(float startTime, A&&... args) {
        auto clip = std::make_shared<T>(std::forward<A>(args)...);
        clip->startTime = startTime;
        AddClip(clip);
        return clip;
    }
    void RemoveClip(const std::shared_ptr<ActionClip>& clip);
    const std::vector<std::shared_ptr<ActionClip>>& clips() const { return clips_; }

    CutsceneGroup* parent() const { return parent_; }
    Engine::Ref<Engine::GameObject> actor() const;

private:
    std::vector<std::shared_ptr<ActionClip>> clips_;
    CutsceneGroup* parent_;
};

class CutsceneGroup {
public:
    CutsceneGroup(Cutscene& root, std::string name, Engine::Ref<Engine::GameObject> actor)
        : name(std::move(name)), actor(std::move(actor)), root_(&root) {}
    CutsceneGroup(const CutsceneGroup&) = delete;
    CutsceneGroup& operator=(const CutsceneGroup&) = delete;

    std::string name;
    Engine::Ref<Engine::GameObject> actor;
    bool isActive = true;

    CutsceneTrack& AddTrack(std::string name);
    const std::vector<std::unique_ptr<CutsceneTrack>>& tracks() const { return tracks_; }
    Cutscene* root() const { return root_; }

private:
    std::vector<std::unique_ptr<CutsceneTrack>> tracks_;
    Cutscene* root_;
};

// The timeline, as a component: its object's placement is the cutscene space. Played,
// it advances with the engine's frame time and stops at its end, holding the last
// state; Stop rewinds it.
class Cutscene : public Engine::Component {
public:
    CutsceneGroup& AddGroup(std::string name, Engine::Ref<Engine::GameObject> actor);
    const std::vector<std::unique_ptr<CutsceneGroup>>& groups() const { return groups_; }

    // The end of the last clip, at least `minimumLength`.
    float length();
    float minimumLength = 0;
    // Seconds of timeline per second of frame time.
    float playbackSpeed = 1;

    float currentTime() const { return currentTime_; }
    bool isPlaying() const { return playing_; }

    // Plays from the current time (from the start once the end was reached).
    void Play();
    // Holds the current state.
    void Pause();
    // Ends playing and rewinds.
    void Stop();
    // Moves the playhead back before every clip, undoing what they did.
    void Rewind();
    // Moves the playhead to `time` (clamped to the timeline) and tells the clips.
    void Sample(float time);

    void Update() override;

private:
    std::vector<ActionClip*> ClipsInOrder() const;

    std::vector<std::unique_ptr<CutsceneGroup>> groups_;
    float currentTime_ = 0;
    bool playing_ = false;
};

}  // namespace Platform::Sequencer
