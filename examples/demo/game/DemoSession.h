#pragma once
// The demo game's session on the native side of the phone: what a game does with the
// bridge's operations once its main scene runs, on the unified native bridge (the boot
// profile "Unified_CN_Native") or on the publisher SDK bridge (a publisher-SDK profile).
// Each step is shown on the game's status line and logged as "[Demo] ...".

#include <functional>
#include <string>

#include "platform/task/Task.h"

namespace HarrowmossDemo {

// The exit status of the game after its session: the session was played to its end, one
// of its steps failed, or the native side ended it (the TapTap compliance check
// restricted play, or the phone signed the player out, say).
inline constexpr int kSessionCompleted = 0;
inline constexpr int kSessionFailed = 10;
inline constexpr int kSessionEnded = 11;

struct SessionOptions {
    // Shows one line on the game's screen.
    std::function<void(const std::string&)> show;
    // How long the player plays between entering the game and paying.
    int secondsOfPlay = 3;
};

// Signs in, has the game-login gateway admit the login line, finishes the entry, reports
// the role, plays, keeps the payment session fresh, chooses a wallet, checks out one
// order with the cashier display and logs out. Gives the exit status above.
Platform::Tasks::Task<int> PlayNativeSession(SessionOptions options);

// Starts the publisher SDK, signs in, reads the real-name state the login brought,
// uploads the role, plays (asking the SDK whether the player is still signed in), pays
// for one order, checks the sign-in, logs out and leaves through the SDK's exit, which
// ends the app with status 0. Gives the exit status above when the session ends short of
// that exit.
Platform::Tasks::Task<int> PlayPublisherSession(SessionOptions options);

}  // namespace HarrowmossDemo
