#include "app/Options.h"

#include <CLI/CLI.hpp>

#include <cstdlib>
#include <regex>

namespace Shell {

std::optional<int> ParseOptions(int argc, char** argv, Options& options) {
    CLI::App cli{"The Quilar shell: starts the game from its boot scene and hosts its native bridge."};
    cli.set_version_flag("--version", "shell 1.0.0");
    std::string screen;
    std::int64_t frames = 0;
    double seconds = 0;
    cli.add_option("--app-dir", options.appDir,
                   "The installed app: built-in text resources in DIR/Resources, built-in packages in DIR/BuiltinPackages")
        ->type_name("DIR");
    cli.add_option("--data-dir", options.dataDir, "The persistent data folder (caches)")->type_name("DIR");
    cli.add_option("--app-version", options.appVersion, "The app's version text")->type_name("TEXT");
    cli.add_option("--package-id", options.packageId, "The app's package identifier")->type_name("TEXT");
    cli.add_option("--device-id", options.deviceId, "The device's unique identifier (derived from the machine when absent)")
        ->type_name("TEXT");
    cli.add_flag("--mobile", options.mobile, "Run as on a mobile platform");
    cli.add_flag("--web-player", options.webPlayer, "Run as the web player");
    cli.add_option("--screen", screen, "The screen size in pixels")->type_name("WxH");
    cli.add_flag("--headless", options.headless, "No terminal drawing");
    cli.add_flag("--auto-confirm", options.autoConfirm, "Press every confirm dialog by itself one second after it shows");
    auto* framesOption = cli.add_option("--frames", frames, "Quit after that many frames")->type_name("N");
    auto* secondsOption = cli.add_option("--seconds", seconds, "Quit after that many seconds")->type_name("S");
    cli.add_option("--log-json", options.logJson, "Also write every log line to FILE as one JSON object per line")
        ->type_name("FILE");
    cli.add_option("--ca-file", options.caFile, "One extra trusted CA for HTTPS")->type_name("FILE");
    cli.add_option("--external-storage", options.externalStorage,
                   "The phone's external storage; the gallery is DIR/Pictures (default: DATA_DIR/external-storage)")
        ->type_name("DIR");
    cli.add_option("--sdk-int", options.sdkInt, "The phone's Android API level")
        ->type_name("N")
        ->check(CLI::Range(1, 99));
    cli.add_option("--storage-permission", options.storagePermission,
                   "The answer to the storage permission dialog: grant, deny or never (deny, don't ask again)")
        ->type_name("ANSWER")
        ->check(CLI::IsMember({"grant", "deny", "never"}));
    cli.add_option("--device-settings", options.deviceSettings,
                   "How the phone's native account, TapTap and payment SDKs and the publisher SDK answer: per request "
                   "kind answer, fail with a code or hold; the account; the TapTap schedule; the wallet's outcome; "
                   "the game target (a JSON file; default: a signed-in test account that accepts every consent)")
        ->type_name("FILE");
    try {
        cli.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return cli.exit(e);
    }
    if (!screen.empty()) {
        static const std::regex form(R"(([1-9][0-9]{0,4})x([1-9][0-9]{0,4}))");
        std::smatch match;
        if (!std::regex_match(screen, match, form)) {
            std::fprintf(stderr, "--screen: expected WxH, such as 1080x2400\n");
            return 2;
        }
        options.screenWidth = std::stoi(match[1]);
        options.screenHeight = std::stoi(match[2]);
    }
    if (*framesOption) {
        if (frames <= 0) {
            std::fprintf(stderr, "--frames: expected a positive number\n");
            return 2;
        }
        options.frames = frames;
    }
    if (*secondsOption) {
        if (!(seconds > 0)) {
            std::fprintf(stderr, "--seconds: expected a positive number\n");
            return 2;
        }
        options.seconds = seconds;
    }
    if (options.dataDir.empty()) {
        const char* home = std::getenv("HOME");
        options.dataDir = std::filesystem::path(home && *home ? home : "/tmp") / ".local" / "share" / "quilar-shell" /
                          options.packageId;
    }

    return std::nullopt;
}

}  // namespace Shell
