/*
 * Moves a playhead over a timeline and turns its movement into clip callbacks. Sample, the step
 * behind both Play and Update, clamps the time, picks a direction and passes the new time to the
 * clips in start order, or in reverse when going back. Each clip keeps its own phase, so the
 * callbacks it gets depend on where it was last left as well as on the new time.
 */
#include "platform/sequencer/Cutscene.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/engine/Runtime.h"
#include "platform/engine/Transform.h"

namespace Platform::Sequencer {

using Engine::GameObject;
using Engine::Ref;

// --- clips ---

CutsceneGroup* ActionClip::group() const { return parent_ ? parent_->parent() : nullptr; }

Cutscene* ActionClip::root() const {
    auto* g = group();
    return g ? g->root() : nullptr;
}

Ref<GameObject> ActionClip::actor() const { return parent_ ? parent_->actor() : Ref<GameObject>(); }

glm::vec3 ActionClip::TransformPosition(glm::vec3 point, TransformSpace space) const {
    const GameObject* frame = nullptr;
    switch (space) {
        case TransformSpace::WorldSpace: return point;
        case TransformSpace::CutsceneSpace: {
            auto* cutscene = root();
            auto owner = cutscene ? cutscene->gameObject() : Ref<GameObject>();
            frame = owner.Get();
            break;
        }
        case TransformSpace::ActorSpace: frame = actor().Get(); break;
        case TransformSpace::ParentSpace: {
            auto a = actor();
            auto parent = a ? a->parent() : Ref<GameObject>();
            frame = parent.Get();
            break;
        }
    }
    // With no track, actor or parent to supply a frame, the point is taken as already being in
    // world space.
    if (!frame) return point;
    return glm::vec3(Engine::LocalToWorld(*frame) * glm::vec4(point, 1));
}

// With length 4, blend-in 1 and blend-out 2, time 0.5 gives 0.5 and time 3 gives (4 - 3) / 2 =
// 0.5. Where the two blends overlap, the smaller weight wins.
float ActionClip::GetClipWeight(float time) {
    const float total = length();
    const float in = blendIn();
    const float out = blendOut();
    float weight = 1;
    if (in > 0 && time < in) weight = std::max(0.0f, time / in);
    if (out > 0 && time > total - out) weight = std::min(weight, std::max(0.0f, (total - time) / out));
    return std::clamp(weight, 0.0f, 1.0f);
}

// One call can take a clip through both phase changes, so a jump over a whole clip still gives
// enter, a final update and exit. A clip of zero length does this as soon as its start is reached.
void ActionClip::Forward(float time) {
    if (phase_ == Phase::After) return;
    const float start = startTime;
    if (phase_ == Phase::Before) {
        if (time < start) return;
        phase_ = Phase::Inside;
        if (isValid()) OnEnter();
    }
    const float span = length();
    // Asked again because OnEnter may have changed the answer.
    const bool valid = isValid();
    if (time < start + span) {
        if (valid) OnUpdate(time - start);
        return;
    }
    phase_ = Phase::After;
    if (valid) {
        OnUpdate(span);
        OnExit();
    }
}

void ActionClip::Backward(float time) {
    if (phase_ == Phase::Before) return;
    const float start = startTime;
    const float span = length();
    if (phase_ == Phase::After) {
        // The end belongs to After, as in Forward: a clip from 2 to 5 is re-entered only below 5.
        if (time >= start + span) return;
        phase_ = Phase::Inside;
        if (isValid()) OnReverseEnter();
    }
    const bool valid = isValid();
    // The start still counts as inside, so going back to exactly that time does not reverse the
    // clip.
    if (time >= start) {
        if (valid) OnUpdate(time - start);
        return;
    }
    phase_ = Phase::Before;
    if (valid) {
        OnUpdate(0);
        OnReverse();
    }
}

// --- tracks and groups ---

CutsceneTrack::~CutsceneTrack() {
    for (auto& clip : clips_) clip->parent_ = nullptr;
}

void CutsceneTrack::AddClip(const std::shared_ptr<ActionClip>& clip) {
    if (!clip) return;
    // This also covers a clip already on this track: it moves to the back instead of being listed
    // twice.
    if (clip->parent_) clip->parent_->RemoveClip(clip);
    clip->parent_ = this;
    clips_.push_back(clip);
}

void CutsceneTrack::RemoveClip(const std::shared_ptr<ActionClip>& clip) {
    auto found = std::find(clips_.begin(), clips_.end(), clip);
    if (found == clips_.end()) return;
    (*found)->parent_ = nullptr;
    clips_.erase(found);
}

Ref<GameObject> CutsceneTrack::actor() const { return parent_->actor; }

CutsceneTrack& CutsceneGroup::AddTrack(std::string trackName) {
    tracks_.push_back(std::make_unique<CutsceneTrack>(*this, std::move(trackName)));
    return *tracks_.back();
}

// --- the cutscene ---

CutsceneGroup& Cutscene::AddGroup(std::string groupName, Ref<GameObject> groupActor) {
    groups_.push_back(std::make_unique<CutsceneGroup>(*this, std::move(groupName), std::move(groupActor)));
    return *groups_.back();
}

std::vector<ActionClip*> Cutscene::ClipsInOrder() const {
    std::vector<ActionClip*> clips;
    for (const auto& g : groups_) {
        if (!g->isActive) continue;
        for (const auto& track : g->tracks()) {
            if (!track->isActive) continue;
            for (const auto& clip : track->clips()) clips.push_back(clip.get());
        }
    }
    // Stable, so clips with equal start times keep their group, track and insertion order.
    std::stable_sort(clips.begin(), clips.end(),
                     [](const ActionClip* a, const ActionClip* b) { return a->startTime < b->startTime; });
    return clips;
}

float Cutscene::length() {
    float end = std::max(0.0f, minimumLength);
    for (auto* clip : ClipsInOrder()) {
        const float clipEnd = clip->endTime();
        // An endless clip does not stretch the timeline, which keeps the upper limit used by
        // Sample finite.
        if (std::isfinite(clipEnd)) end = std::max(end, clipEnd);
    }
    return end;
}

void Cutscene::Sample(float time) {
    if (std::isnan(time)) return;
    time = std::clamp(time, 0.0f, length());
    // An unchanged time counts as forward, which lets Play at time 0 enter the clips that start
    // there.
    const bool forward = time >= currentTime_;
    currentTime_ = time;
    auto clips = ClipsInOrder();
    if (forward) {
        for (auto* clip : clips) clip->Forward(time);
    } else {
        for (auto it = clips.rbegin(); it != clips.rend(); ++it) (*it)->Backward(time);
    }
}

void Cutscene::Rewind() {
    auto clips = ClipsInOrder();
    // Before every start: clips that start at zero are left through their start too.
    const float beforeAll = -std::numeric_limits<float>::infinity();
    for (auto it = clips.rbegin(); it != clips.rend(); ++it) (*it)->Backward(beforeAll);
    currentTime_ = 0;
}

void Cutscene::Play() {
    if (currentTime_ >= length() && currentTime_ > 0) Rewind();
    playing_ = true;
    Sample(currentTime_);
}

void Cutscene::Pause() { playing_ = false; }

void Cutscene::Stop() {
    playing_ = false;
    Rewind();
}

void Cutscene::Update() {
    if (!playing_) return;
    const float step = Engine::Time::DeltaTime() * playbackSpeed;
    Sample(currentTime_ + step);
    // Sample has already clamped to the end, so clips finishing there have exited before playing
    // stops: with length 10, a step from 9.9 to 10.1 samples 10.
    if (currentTime_ >= length()) playing_ = false;
}

}  // namespace Platform::Sequencer
