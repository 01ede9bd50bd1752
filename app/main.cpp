#include "app/Options.h"
#include "app/ShellApp.h"

int main(int argc, char** argv) {
    Shell::Options options;
    if (auto code = Shell::ParseOptions(argc, argv, options)) return *code;
    Shell::ShellApp app(options);
    if (!app.Setup() || !app.Start()) {
        app.Cleanup();
        return 1;
    }
    app.Iterate();
    return app.Cleanup();
}
