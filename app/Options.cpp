#include "app/Options.h"

#include <CLI/CLI.hpp>

#include <cstdlib>
#include <regex>

#include "app/ExitStatus.h"
#include "platform/packages/Formats.h"

namespace Shell {

namespace {

std::string DefaultDataDir(const std::string& packageId) {
    const char* home = std::getenv("HOME");
    auto base = std::filesystem::path(home && *home ? home : "/tmp");
    return (base / ".local" / "share" / "quilar-shell" / packageId).string();
}

}  // namespace

std::optional<int> ParseOptions(int argc, char** argv, Options& options) {
    CLI::App cli{"The Quilar shell: starts the game from its boot scene and hosts its native bridge."};
    cli.set_version_flag("--version", "shell 1.0.0");
    cli.option_defaults()->always_capture_default();
    cli.footer(std::string("In a terminal, Enter or Space presses the open dialog's button; Ctrl+C quits.\n\n") +
               ExitStatus::HelpText);
    std::string screen = std::to_string(options.screenWidth) + "x" + std::to_string(options.screenHeight);
    std::int64_t frames = 0;
    double seconds = 0;
    cli.add_option("--app-dir", options.appDir,
                   "The installed app: built-in text resources (the boot scene, boot_config.json) in DIR/Resources, "
                   "built-in packages in DIR/" +
                       std::string(Platform::Packages::kBuiltInFolder))
        ->type_name("DIR");
    cli.add_option("--data-dir", options.dataDir, "The persistent data folder (the package cache)")
        ->type_name("DIR")
        ->default_str(DefaultDataDir("PACKAGE_ID"));
    cli.add_option("--app-version", options.appVersion, "The app's version text")->type_name("TEXT");
    cli.add_option("--package-id", options.packageId, "The app's package identifier")->type_name("TEXT");
    cli.add_option("--device-id", options.deviceId, "The device's unique identifier")
        ->type_name("TEXT")
        ->default_str("derived from the machine and the package id");
    cli.add_flag("--mobile", options.mobile, "Run as on a mobile platform");
    cli.add_flag("--web-player", options.webPlayer, "Run as the web player");
    cli.add_option("--screen", screen, "The screen size in pixels")->type_name("WxH");
    cli.add_flag("--headless", options.headless,
                 "Draw nothing in the terminal; keys are still read whenever standard input is a terminal");
    cli.add_flag("--auto-confirm", options.autoConfirm,
                 "Press every confirm dialog by itself one second after it shows");
    auto* framesOption =
        cli.add_option("--frames", frames, "Quit after that many frames")->type_name("N")->default_str("no limit");
    auto* secondsOption =
        cli.add_option("--seconds", seconds, "Quit after that many seconds")->type_name("S")->default_str("no limit");
    cli.add_option("--log-json", options.logJson, "Also write every log line to FILE as one JSON object per line")
        ->type_name("FILE")
        ->default_str("none");
    cli.add_option("--ca-file", options.caFile, "One extra trusted CA for HTTPS, beside the system's")
        ->type_name("FILE")
        ->default_str("none");
    cli.add_option("--external-storage", options.externalStorage,
                   "The phone's external storage; the gallery is DIR/Pictures")
        ->type_name("DIR")
        ->default_str("DATA_DIR/external-storage");
    cli.add_option("--sdk-int", options.sdkInt, "The phone's Android API level")
        ->type_name("N")
        ->check(CLI::Range(1, 99));
    cli.add_option("--storage-permission", options.storagePermission,
                   "The answer to the storage permission dialog: grant, deny or never (deny, don't ask again)")
        ->type_name("ANSWER")
        ->check(CLI::IsMember({"grant", "deny", "never"}));
    cli.add_option("--device-settings", options.deviceSettings,
                   "How the phone's native account, TapTap and payment SDKs and the publisher SDK answer, as a JSON "
                   "file: per request kind answer, fail with a code or hold; the account; the TapTap schedule; the "
                   "wallet's outcome; the game target")
        ->type_name("FILE")
        ->default_str("none: a signed-in test account that accepts every consent");
    try {
        cli.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // Help and version end well; every other kind of error is a usage error.
        return cli.exit(e) == 0 ? ExitStatus::Ok : ExitStatus::Usage;
    }
    if (!screen.empty()) {
        static const std::regex form(R"(([1-9][0-9]{0,4})x([1-9][0-9]{0,4}))");
        std::smatch match;
        if (!std::regex_match(screen, match, form)) {
            std::fprintf(stderr, "--screen: expected WxH, such as 1080x2400\n");
            return ExitStatus::Usage;
        }
        options.screenWidth = std::stoi(match[1]);
        options.screenHeight = std::stoi(match[2]);
    }
    if (*framesOption) {
        if (frames <= 0) {
            std::fprintf(stderr, "--frames: expected a positive number\n");
            return ExitStatus::Usage;
        }
        options.frames = frames;
    }
    if (*secondsOption) {
        if (!(seconds > 0)) {
            std::fprintf(stderr, "--seconds: expected a positive number\n");
            return ExitStatus::Usage;
        }
        options.seconds = seconds;
    }
    // The package id names the default data folder inside the shell's folder: one that is
    // empty, "." or "..", or holds a slash, would name another folder (the shell's folder
    // of every app, or one outside it).
    if (options.packageId.empty() || options.packageId == "." || options.packageId == ".." ||
        options.packageId.find('/') != std::string::npos) {
        std::fprintf(stderr,
                     "--package-id: expected an identifier such as com.quilar.harrowmoss (no \"/\", not "
                     "\".\" or \"..\")\n");
        return ExitStatus::Usage;
    }
    if (options.dataDir.empty()) options.dataDir = DefaultDataDir(options.packageId);

    return std::nullopt;
}

}  // namespace Shell
