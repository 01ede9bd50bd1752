#pragma once
// The `shell` executable's exit statuses, the ones scripts can rely on.

namespace Shell::ExitStatus {

// The game ran and quit by itself, or a run limit ended a game in its main scene.
inline constexpr int Ok = 0;
// The SDK gate refused the start-up (the launcher quits with it).
inline constexpr int GateRefused = 1;
// The command line cannot be used.
inline constexpr int Usage = 2;
// The shell could not start: the app folder has no usable boot scene, the data folder,
// the JSON log, the CA file, the device settings or the phone's account store cannot be
// used, or another shell runs on the data folder.
inline constexpr int CannotStart = 3;
// An unhandled error ended the launch flow (set-up, update check, modules, main scene).
inline constexpr int LaunchFailed = 4;
// A run limit ended the run before the main scene: still starting, or at a dialog.
inline constexpr int LimitBeforeMainScene = 5;
// An error escaped the main loop.
inline constexpr int InternalError = 70;
// Quit on a signal: 128 + its number (129 SIGHUP, 130 SIGINT, 131 SIGQUIT, 143 SIGTERM).
// Any other signal ends the process by its own default action, which a shell reports the
// same way (134 SIGABRT, 139 SIGSEGV, ...).
inline constexpr int ForSignal(int signal) { return 128 + signal; }

// The list for --help.
inline constexpr const char* HelpText =
    "Exit status:\n"
    "  0    the game ran and quit by itself, or --frames/--seconds ended it in its main scene\n"
    "  1    the SDK gate refused the start-up\n"
    "  2    the command line cannot be used\n"
    "  3    the shell could not start (no boot scene in the app folder; data folder, log file,\n"
    "       CA file, device settings or the phone's account store unusable; another shell\n"
    "       runs on the data folder)\n"
    "  4    the launch failed (an unhandled error ended the launch flow); the shell stays up\n"
    "       after it, as the game would, until --frames/--seconds ends the run\n"
    "  5    --frames/--seconds ended the run before the main scene (still starting, or waiting\n"
    "       at a dialog); the last line on stderr says where the start-up stood\n"
    "  70   an internal error of the shell\n"
    "  129  hung up (SIGHUP)\n"
    "  130  interrupted (SIGINT, Ctrl+C)\n"
    "  131  quit (SIGQUIT, Ctrl+\\)\n"
    "  143  terminated (SIGTERM)\n"
    "  128+n  ended by another signal n (134 SIGABRT, 139 SIGSEGV, ...), the terminal restored\n";

}  // namespace Shell::ExitStatus
