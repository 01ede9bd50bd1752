#pragma once
// The demo game's session on the unified native bridge (the boot profile
// "Unified_CN_Native"): what a game does with the bridge's operations once its main
// scene runs. Each step is shown on the game's status line and logged as "[Demo] ...".

#include <functional>
#include <string>

#include "platform/task/Task.h"

namespace HarrowmossDemo {

// The exit status of the game after its session: the session was played to its end, one
// of its steps failed, or the native side ended it (the TapTap compliance check
// restricted play, say).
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

}  // namespace HarrowmossDemo
