/*
 * Starts the whole ApplicationShell on a temporary directory and follows a damaged settings file
 * through launch, error message and the next save. Loading and saving finish later than the calls
 * that start them, so the test runs the event loop until a condition holds before it looks at the
 * files.
 */
#include <fstream>

#include <gtest/gtest.h>

#include "Parlanto/Shell/ApplicationShell.hpp"
#include "ParlantoCore/SettingsStore/SettingsStore.hpp"
#include "tests/Parlanto/Shell/OffscreenApplication.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace parlanto::app {
namespace {

// The real settings store under the application: a damaged file is kept aside, the defaults apply,
// and the next change is saved to a fresh file.
TEST(ApplicationShell, ADamagedSettingsFileIsKeptAsideAndTheNextChangeSaved) {
    offscreenApplication();
    testsupport::TemporaryDirectory support;
    // The JSON breaks off after "settings", so it can't be parsed. The unnamed stream closes at
    // the end of this statement, so the text is on disk before the shell starts.
    std::ofstream(support / "settings.json") << "{\"version\": 1, \"settings\": ";
    ApplicationShell shell(support.path());
    auto& model = shell.model();
    shell.launch();
    ASSERT_TRUE(processEventsUntil([&] { return !model.loading && !model.checkingModels.get(); }));

    EXPECT_TRUE(model.errorMessage.get().value_or("").starts_with("Einstellungen konnten nicht geladen werden: "))
        << model.errorMessage.get().value_or("");
    EXPECT_FALSE(std::filesystem::exists(support / "settings.json"));
    int kept = 0;
    for (const auto& entry : std::filesystem::directory_iterator(support.path())) {
        // The comparison adds 1 or 0, so kept counts the files with this prefix, whatever follows
        // it.
        kept += entry.path().filename().string().starts_with("settings.json.unreadable-");
    }
    EXPECT_EQ(kept, 1);

    model.document.modify([](auto& document) { document.settings.languages = {"de"}; });
    ASSERT_TRUE(processEventsUntil([&] { return std::filesystem::exists(support / "settings.json"); }));
    // The file's existence doesn't prove that the save is over, so the task must finish before the
    // file is read back.
    ASSERT_TRUE(processEventsUntil([&] { return model.saveTask->isFinished(); }));
    EXPECT_EQ(core::SettingsStore(support / "settings.json").load().settings.languages, std::vector<std::string>{"de"});
}

}  // namespace
}  // namespace parlanto::app
