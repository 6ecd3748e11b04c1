/*
 * Checks the models step of the setup against an AppModel fed by fake services. The tests set
 * model fields and read back which block the step shows, so data runs from field to widget. Clicks
 * go the other way: into the folder callback, the fake downloader, or the SettingsView that holds
 * the current setup step.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>

#include "Parlanto/Settings/ModelsStep.hpp"
#include "Parlanto/Settings/SettingsView.hpp"
#include "tests/Parlanto/AppModel/FakeServices.hpp"
#include "tests/Parlanto/Shell/FakeSession.hpp"
#include "tests/Parlanto/Shell/OffscreenApplication.hpp"
#include "tests/Parlanto/Shell/Screenshot.hpp"

namespace parlanto::app {
namespace {

struct ModelsStepTest : ::testing::Test {
    // isVisibleTo asks whether the widget would appear if the step were shown, so the tests need
    // not show the step itself.
    bool shown(QWidget& widget) { return widget.isVisibleTo(&step); }

    QApplication& application = offscreenApplication();
    // Members are built in this order and destroyed in reverse: the model needs the fakes, the
    // view needs the model and the session, and the step needs the model and the view.
    FakeServices fakes;
    AppModel model{fakes.services()};
    FakeSession session;
    SettingsView view{model, session, [] {}};
    std::vector<std::filesystem::path> opened;
    ModelsStep step{model, view, [this](const std::filesystem::path& folder) { opened.push_back(folder); }};
};

TEST_F(ModelsStepTest, OneBlockByPrecedence) {
    EXPECT_TRUE(shown(step.installButton()));
    model.modelsReady.set(true);
    EXPECT_TRUE(shown(step.ready()));
    EXPECT_FALSE(shown(step.installButton()));
    // modelsReady stays true here, which proves that preparing outranks ready.
    model.preparing.set(true);
    EXPECT_TRUE(shown(step.preparing()));
    EXPECT_FALSE(shown(step.ready()));
    // A running download wins over everything.
    model.downloadLabel.set("Textoptimierung: 1,2 GB von 2,4 GB");
    model.downloading.set(true);
    EXPECT_TRUE(shown(step.downloading()));
    EXPECT_FALSE(shown(step.preparing()));
    EXPECT_EQ(step.downloadLabel().text(), QString::fromUtf8("Textoptimierung: 1,2 GB von 2,4 GB"));
    step.resize(700, 400);
    saveScreenshot(step, "models-downloading");
}

// The speech model set is not downloaded: the step says whether it is in its folder, and what it lacks.
TEST_F(ModelsStepTest, SaysWhetherTheSpeechModelSetIsFoundAndWhatItLacks) {
    EXPECT_EQ(step.speechStatus().text(), QString::fromUtf8("Modellsatz gefunden in „/models/parakeet“"));
    EXPECT_FALSE(shown(step.speechMissing()));

    model.missingSpeechFiles.set({"Decoder.mlmodelc", "parakeet_vocab.json"});
    EXPECT_EQ(step.speechStatus().text(), QString::fromUtf8("Der Modellsatz fehlt in „/models/parakeet“."));
    EXPECT_TRUE(shown(step.speechMissing()));
    EXPECT_TRUE(step.speechHelp().text().endsWith(QString::fromUtf8("Es fehlen: Decoder.mlmodelc, parakeet_vocab.json.")));
    step.openFolderButton().click();
    EXPECT_EQ(opened, std::vector<std::filesystem::path>{"/models/parakeet"});

    // Placed meanwhile: checking again finds the set.
    fakes.downloader.missingSpeech.clear();
    step.recheckButton().click();
    // The click only starts the search; its result arrives when the fake loop is settled.
    EXPECT_EQ(step.speechStatus().text(), QString::fromUtf8("Der Modellsatz wird gesucht …"));
    fakes.loop.settle();
    EXPECT_FALSE(shown(step.speechMissing()));
    step.resize(700, 560);
    saveScreenshot(step, "models-speech-found");
}

TEST_F(ModelsStepTest, StartingTheDownloadMovesTheSetupOnOnlyFromTheModelsStep) {
    view.setStep(SetupStep::language);
    model.settingsNavigation.set(SettingsNavigation{.section = SettingsSection::setup});
    step.installButton().click();
    EXPECT_EQ(view.step(), SetupStep::language);
    // Clears the flag so that the second click also starts with no download marked as running.
    model.downloading.set(false);
    view.setStep(SetupStep::models);
    step.installButton().click();
    EXPECT_EQ(view.step(), SetupStep::wispr);
}

}  // namespace
}  // namespace parlanto::app
