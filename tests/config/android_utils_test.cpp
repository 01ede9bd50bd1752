/*
 * Checks that the current activity is cached once found, while an absent one or a failed read
 * leaves the next call to ask again. The cache, the player's activity and the bridge's faults are
 * shared by the tests, so the fixture clears them.
 */
#include <gtest/gtest.h>

#include "config/AndroidUtils.h"

using Quilar::Harrowmoss::Static::Android::AndroidUtils;
namespace Java = Platform::Java;

namespace {

class Activity : public Java::JavaObject {
public:
    std::string ClassName() const override { return "com.quilar.harrowmoss.MainActivity"; }
};

class CurrentActivity : public ::testing::Test {
protected:
    void SetUp() override { AndroidUtils::ForgetCurrentActivity(); }
    void TearDown() override {
        Java::Bridge::ClearFaults();
        AndroidUtils::ForgetCurrentActivity();
        Java::Player::SetCurrentActivity(nullptr);
    }
};

}  // namespace

TEST_F(CurrentActivity, IsCachedAndAskedOnce) {
    auto activity = std::make_shared<Activity>();
    Java::Player::SetCurrentActivity(activity);
    // The counter may already hold reads from earlier tests, so only the difference is compared.
    int readsBefore = Java::Player::CurrentActivityReads();
    auto& first = AndroidUtils::CurrentActivity();
    auto& second = AndroidUtils::CurrentActivity();
    EXPECT_EQ(&first, &second);
    EXPECT_EQ(first.Handle(), activity);
    EXPECT_EQ(Java::Player::CurrentActivityReads() - readsBefore, 1);
    // Callers get the cache's proxy read-only: they can call it, not dispose of it.
    static_assert(std::is_const_v<std::remove_reference_t<decltype(AndroidUtils::CurrentActivity())>>);
}

TEST_F(CurrentActivity, AbsentIsAskedAgainAndFailuresPropagate) {
    Java::Player::SetCurrentActivity(nullptr);
    int readsBefore = Java::Player::CurrentActivityReads();
    EXPECT_TRUE(AndroidUtils::CurrentActivity().IsNull());
    EXPECT_TRUE(AndroidUtils::CurrentActivity().IsNull());
    // Two null answers cost two reads: a cached null would hide an activity set later.
    EXPECT_EQ(Java::Player::CurrentActivityReads() - readsBefore, 2);

    // With nothing cached, the next call must read the field and so meets this fault, which is
    // spent after one use.
    Java::Bridge::AddFault(
        {.className = Java::Player::ClassName, .member = Java::Player::CurrentActivityField, .times = 1});
    EXPECT_THROW(AndroidUtils::CurrentActivity(), Java::JavaException);

    auto activity = std::make_shared<Activity>();
    Java::Player::SetCurrentActivity(activity);
    // The throw left nothing behind in the cache, so this call reads afresh.
    EXPECT_EQ(AndroidUtils::CurrentActivity().Handle(), activity);
}
