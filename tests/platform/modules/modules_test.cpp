/*
 * Loads the probe modules from memory through ModuleLoader and checks what a load registers, what
 * a refused load leaves behind and which function names reach stack traces. The loader and the
 * component types are reached through static calls and outlive a single test, so the fixture
 * unloads the modules after each one, and a type that a test registers by hand must be removed by
 * that test. Objects made by a module run the module's code, so they have to be released before it
 * is unloaded.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/engine/Diagnostics.h"
#include "platform/engine/Log.h"
#include "platform/engine/Scene.h"
#include "platform/modules/Modules.h"
#include "tests/platform/modules/ProbeFiles.h"

namespace {

using Platform::Engine::ComponentTypes;
using Platform::Engine::ScopedMemoryLog;
using Platform::Engine::TracedError;
using Platform::Modules::ModuleError;
using Platform::Modules::ModuleInterfaceVersion;
using Platform::Modules::ModuleLoader;

class ModulesTest : public ::testing::Test {
protected:
    // Runs even when an ASSERT has ended the test early, so a failing test does not hand its
    // modules on to the next.
    void TearDown() override { ModuleLoader::UnloadAll(); }

    // The message of the ModuleError that loading throws; fails the test if none is thrown.
    static std::string LoadError(const std::vector<std::uint8_t>& bytes,
                                 std::optional<std::vector<std::uint8_t>> debug = std::nullopt) {
        try {
            // The span only views debug, which this function holds by value until the load has
            // ended. An empty optional says that no debug file was given, which is different from
            // giving an empty one.
            std::optional<std::span<const std::uint8_t>> debugSpan;
            if (debug) debugSpan = std::span<const std::uint8_t>(*debug);
            ModuleLoader::Load(bytes, debugSpan, "Probe.dll");
        } catch (const ModuleError& e) {
            // Only a ModuleError counts as a proper refusal. An exception of another type leaves
            // this function and makes GoogleTest fail the test.
            return e.what();
        }
        ADD_FAILURE() << "the module loaded";
        return {};
    }
};

TEST_F(ModulesTest, LoadsFromBytesRegistersTypesAndForgetsThemWhenUnloaded) {
    ScopedMemoryLog log;
    auto bytes = ProbeFiles::Module("probe_good");
    auto module = ModuleLoader::Load(bytes, std::nullopt, "Probe.Good.dll");
    EXPECT_EQ(module->Name(), "Probe.Good");
    EXPECT_EQ(module->ComponentTypes(), std::vector<std::string>{"ProbeComponent"});
    EXPECT_FALSE(module->HasDebugSymbols());
    ASSERT_EQ(ModuleLoader::Loaded().size(), 1u);

    // The module's code runs against the shell's own engine: its log line reaches our sink.
    auto component = ComponentTypes::Create("ProbeComponent");
    ASSERT_TRUE(component);
    component->Awake();
    EXPECT_TRUE(log->Contains(Platform::Engine::LogLevel::Info, "probe awake: Probe.Good"));

    // The component's virtual functions and destructor lie in the module's code, so it must go
    // before the module does; released after the unload, it would call into memory that is no
    // longer mapped.
    component.reset();
    module.reset();
    ModuleLoader::UnloadAll();
    EXPECT_FALSE(ComponentTypes::Has("ProbeComponent"));
    EXPECT_TRUE(ModuleLoader::Loaded().empty());
}

TEST_F(ModulesTest, ModulesLoadedTogetherOrOneAfterAnotherStayDistinct) {
    auto good = ProbeFiles::Module("probe_good");
    auto other = ProbeFiles::Module("probe_other");
    // No file name is passed, so the two different names have to come from the modules themselves.
    EXPECT_EQ(ModuleLoader::Load(good)->Name(), "Probe.Good");
    EXPECT_EQ(ModuleLoader::Load(other)->Name(), "Probe.Other");
    EXPECT_TRUE(ComponentTypes::Has("ProbeComponent"));
    EXPECT_TRUE(ComponentTypes::Has("OtherProbeComponent"));

    // Unloading frees the memory files; a module loaded next must not be taken for the
    // one that was at the same descriptor number.
    ModuleLoader::UnloadAll();
    EXPECT_EQ(ModuleLoader::Load(other)->Name(), "Probe.Other");
    ModuleLoader::UnloadAll();
    EXPECT_EQ(ModuleLoader::Load(good)->Name(), "Probe.Good");
    EXPECT_TRUE(ComponentTypes::Has("ProbeComponent"));
    EXPECT_FALSE(ComponentTypes::Has("OtherProbeComponent"));
}

TEST_F(ModulesTest, BytesThatAreNoLoadableModuleFailWithTheLoadersText) {
    auto good = ProbeFiles::Module("probe_good");
    std::vector<std::uint8_t> elf32(64, 0);
    // A proper ELF identification except for byte 4: class 1 is 32-bit, where a 64-bit file has 2.
    // The two bytes after it say little-endian and version 1.
    elf32[0] = 0x7f, elf32[1] = 'E', elf32[2] = 'L', elf32[3] = 'F', elf32[4] = 1, elf32[5] = 1, elf32[6] = 1;
    std::string text(200, '#');  // long enough for the loader to read a whole header
    // The texts for the first three rows are those of glibc's dynamic loader and would differ with
    // another C library. The "truncated" rows keep the whole 64-byte header, so their start looks
    // right; they must be refused before the file is mapped, because touching a mapped page that
    // lies beyond the end of a file raises SIGBUS.
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        const char* expected;
    } cases[] = {
        {"empty", {}, "file too short"},
        {"text", {text.begin(), text.end()}, "invalid ELF header"},
        {"32-bit", elf32, "wrong ELF class: ELFCLASS32"},
        {"header only", {good.begin(), good.begin() + 64}, "truncated"},
        {"cut in half", {good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2)}, "truncated"},
        {"last byte missing", {good.begin(), good.end() - 1}, "truncated"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto message = LoadError(c.bytes);
        EXPECT_NE(message.find("Cannot load module Probe.dll: "), std::string::npos) << message;
        EXPECT_NE(message.find(c.expected), std::string::npos) << message;
    }
    EXPECT_TRUE(ModuleLoader::Loaded().empty());
    EXPECT_FALSE(ComponentTypes::Has("ProbeComponent"));
}

TEST_F(ModulesTest, RefusedModulesLeaveNothingLoadedOrRegistered) {
    // This factory returns null, which marks it: when Create("TakenType") gives null further down,
    // the shell's own registration is still in place, since the probe's factory would have
    // returned an object.
    ComponentTypes::Register("TakenType", [] { return std::shared_ptr<Platform::Engine::Component>(); });
    struct Case {
        const char* variant;
        const char* type;
        std::vector<std::string> expected;
    } cases[] = {
        {"probe_stale",
         "StaleProbeComponent",
         {"Cannot load module Probe.dll: it was built against version " + std::to_string(ModuleInterfaceVersion + 1) +
              " of the shell's module interface, but this shell has version " + std::to_string(ModuleInterfaceVersion),
          "rebuild the module"}},
        {"probe_no_entry", "NoEntryProbeComponent", {"no code module of this shell", "QuilarModuleEntry"}},
        {"probe_undefined", "UndefinedProbeComponent", {"undefined symbol", "FunctionTheShellDoesNotHave"}},
        {"probe_failing",
         "FailingProbeComponent",
         {"Module Probe.Failing failed to register its types: the probe refuses to register"}},
        {"probe_duplicate",
         "DuplicateProbeComponent",
         {"Module Probe.Duplicate registers the component type \"TakenType\", which exists already"}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.variant);
        auto message = LoadError(ProbeFiles::Module(c.variant));
        for (auto& part : c.expected) EXPECT_NE(message.find(part), std::string::npos) << message;
        // For probe_failing and probe_duplicate this checks an undo. Their RegisterTypes has
        // already registered the module's own type when it throws or reaches the name that is
        // taken, so the loader has to remove that type again.
        EXPECT_FALSE(ComponentTypes::Has(c.type));
    }
    EXPECT_TRUE(ModuleLoader::Loaded().empty());
    // The shell's type is left as it was.
    EXPECT_TRUE(ComponentTypes::Has("TakenType"));
    EXPECT_EQ(ComponentTypes::Create("TakenType"), nullptr);
    // Registered by the test and not by a module, so unloading in TearDown would leave it for
    // later tests.
    ComponentTypes::Unregister("TakenType");
}

// A stack trace through the module's own (unexported) code.
std::string TraceOfProbeFailure() {
    // Needs probe_good to be loaded, as the type comes from it. The trace is returned as a string
    // of its own and the component is released on return, so the caller may unload the module
    // straight afterwards.
    auto component = ComponentTypes::Create("ProbeComponent");
    try {
        component->Start();
    } catch (const TracedError& e) {
        EXPECT_STREQ(e.what(), "probe failure: started");
        return e.StackTrace();
    }
    ADD_FAILURE() << "the probe did not throw";
    return {};
}

TEST_F(ModulesTest, DebugSymbolsNameTheModulesFunctionsInStackTraces) {
    auto bytes = ProbeFiles::Module("probe_good");
    auto debug = ProbeFiles::Debug("probe_good");

    // Loaded first without symbols as the control: it shows that the name is not to be had from
    // the module alone, so finding it in the second trace proves that the debug file supplied it.
    auto stripped = ModuleLoader::Load(bytes);
    auto bare = TraceOfProbeFailure();
    EXPECT_EQ(bare.find("ThrowFromProbeDepths"), std::string::npos) << bare;
    stripped.reset();
    // Both loads register ProbeComponent, and a name that exists already is refused, so the first
    // module must be gone before the second load.
    ModuleLoader::UnloadAll();

    auto module = ModuleLoader::Load(bytes, std::span<const std::uint8_t>(debug), "Probe.Good.dll");
    EXPECT_TRUE(module->HasDebugSymbols());
    auto named = TraceOfProbeFailure();
    EXPECT_NE(named.find("ThrowFromProbeDepths("), std::string::npos) << named;
    EXPECT_NE(named.find("ProbeComponent::Start()"), std::string::npos) << named;
    // The debug file stays readable beside the module for a debugger.
    EXPECT_EQ(ProbeFiles::Read(module->DebugSymbolsPath()), debug);
}

TEST_F(ModulesTest, DebugSymbolsThatDoNotBelongToTheModuleAreRefused) {
    auto bytes = ProbeFiles::Module("probe_good");
    std::string garbage = "no symbols here";
    // Well-formed symbols, but with the build id of a different module.
    auto other = LoadError(bytes, ProbeFiles::Debug("probe_other"));
    EXPECT_NE(other.find("The debug symbols given for Probe.dll belong to another build"), std::string::npos) << other;
    auto broken = LoadError(bytes, std::vector<std::uint8_t>(garbage.begin(), garbage.end()));
    EXPECT_NE(broken.find("Cannot load the debug symbols of Probe.dll: "), std::string::npos) << broken;
    // The module passed as its own debug file has the right build id but is stripped, so a
    // matching id alone must not be enough.
    auto stripped = LoadError(bytes, ProbeFiles::Module("probe_good"));
    EXPECT_NE(stripped.find("no symbol table"), std::string::npos) << stripped;
    EXPECT_TRUE(ModuleLoader::Loaded().empty());
    EXPECT_FALSE(ComponentTypes::Has("ProbeComponent"));
}

}  // namespace
