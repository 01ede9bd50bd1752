// package-builder: builds resource packages and manages their signing keys.
//
//   package-builder keygen --private-key KEY.pem [--trusted-keys package_keys.json] [--name N] [--force]
//   package-builder trust --private-key KEY.pem --trusted-keys package_keys.json [--name N]
//   package-builder build --package NAME --version V --assets DIR --private-key KEY.pem --out DIR
//                         [--location-root Assets] [--builtin-app-dir APPDIR] [--clean]
//                         [--trusted-keys package_keys.json ...]
//
// A usage error ends it with status 2, any other error with 1.

#include <CLI/CLI.hpp>
#include <cstdio>

#include "tools/CommandLine.h"
#include "tools/package_builder/Builder.h"

int main(int argc, char** argv) {
    using namespace Tools::PackageBuilder;
    CLI::App app{"Builds resource packages (remote and built-in layouts) with signed manifests"};
    app.require_subcommand(1);

    std::string privateKey, trustedKeys, name;
    bool force = false;
    auto* keygen = app.add_subcommand("keygen", "Generate an Ed25519 signing key");
    keygen->add_option("--private-key", privateKey, "Where the private key (PEM) goes; never commit it")->required();
    keygen->add_option("--trusted-keys", trustedKeys,
                       "Add the public key to this trusted-keys file (package_keys.json)");
    keygen->add_option("--name", name, "A name for the key in the trusted-keys file");
    keygen->add_flag("--force", force, "Replace an existing private key");

    auto* trust = app.add_subcommand("trust", "Add a key's public half to a trusted-keys file");
    trust->add_option("--private-key", privateKey, "The private key (PEM)")->required();
    trust->add_option("--trusted-keys", trustedKeys, "The trusted-keys file (package_keys.json)")->required();
    trust->add_option("--name", name, "A name for the key");

    BuildOptions options;
    std::string builtIn;
    auto* build = app.add_subcommand("build", "Build a package from a folder of assets");
    build->add_option("--package", options.package, "Package name")->required();
    build->add_option("--version", options.version, "Package version")->required();
    build->add_option("--assets", options.assets, "Folder of assets")->required();
    build->add_option("--private-key", privateKey, "Signing key (PEM)")->required();
    build->add_option("--out", options.out, "Folder for the remote layout (the package root of this version)")
        ->required();
    build->add_option("--location-root", options.locationRoot, "Prefix of every asset location")->capture_default_str();
    build->add_option("--builtin-app-dir", builtIn, "Also write the built-in layout into this app folder");
    build->add_flag("--clean", options.clean,
                    "First remove from the output folders the files an earlier build wrote there; refuses a folder "
                    "that is, holds or lies inside the asset folder, or holds the private key or a trusted-keys file");
    build->add_option("--trusted-keys", options.trustedKeys,
                      "A trusted-keys file that --clean must keep (the app's own is known with --builtin-app-dir)");

    if (auto status = Tools::ParseCommandLine(app, argc, argv)) return *status;
    try {
        if (*keygen) {
            GenerateKey(privateKey,
                        trustedKeys.empty() ? std::nullopt : std::optional<std::filesystem::path>(trustedKeys), name,
                        force);
        } else if (*trust) {
            TrustKey(privateKey, trustedKeys, name);
        } else if (*build) {
            if (!builtIn.empty()) options.builtInAppDir = builtIn;
            options.privateKey = privateKey;
            auto result = Build(options, ReadKey(privateKey));
            std::printf("%s %s: %zu assets, %zu files, %lld bytes\n", options.package.c_str(), options.version.c_str(),
                        result.assets, result.files, static_cast<long long>(result.bytes));
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "package-builder: %s\n", e.what());
        return 1;
    }
    return 0;
}
