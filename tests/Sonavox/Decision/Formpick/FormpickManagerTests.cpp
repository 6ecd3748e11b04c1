/*
 * Exercises the FORMPICK option picker from end to end: scoring, interface and output checks,
 * cancellation, download from a fake hub, and loading of local compiled models and packages. Most
 * tests rest on one small hand-written classifier whose logits can be worked out by counting
 * matching letters, so expected results are exact. That fixture is loaded as a real model, or
 * given a scripted answer when a test needs malformed outputs or a call counter. The local tests
 * point the temporary folder at an empty directory of their own and check after loading that
 * nothing stays there. Package preparation is tested directly and also through the manager's load,
 * which must report the same link errors.
 */
#include "Sonavox/Decision/Formpick/FormpickManager.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <functional>
#include <limits>

#include "Sonavox/Decision/Formpick/FormpickError.hpp"
#include "Sonavox/Decision/Formpick/FormpickPackage.hpp"
#include "platform/Concurrency/CancellationError.hpp"
#include "tests/Sonavox/Shared/Download/ModelHubTest.hpp"
#include "tests/support/FixtureModel.hpp"
#include "tests/support/HubRepository.hpp"
#include "tests/support/ScopedEnvironment.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace sonavox {
namespace {

namespace fs = std::filesystem;
using platform::coreml::MLComputeUnits;
using platform::coreml::MLMultiArray;
using DataType = platform::coreml::MLMultiArrayDataType;
using testsupport::FixtureModel;

// The repository id under which the fake hub serves the model; the hub test passes no repository
// to load, so the manager has to ask for this one itself.
const std::string formpickRemote = "Velarim/formpick-coreml";

// The classifier's interface; the coded program gives option i the logit "how many leading byte
// positions of option i equal the context's", padded slots -10000, and the softmax of the logits
// as its probabilities (exactly 0 for padded slots).
FixtureModel codedClassifier(const std::string& name = "formpick_fp16_options32") {
    // The cumulative product turns to 0 at the first mismatch and stays 0, so its sum is the
    // length of the common prefix: "aab" against "aaa..." gives 1, 1, 0, ... and a logit of 2.
    // Zero ids are excluded from equality, otherwise the padding behind a short option would match
    // the padding behind a short context and inflate the count. The context is cut to 96 positions
    // to line up with the option width.
    return FixtureModel(name)
        .input("context_ids", DataType::int32, {1, 224})
        .input("option_ids", DataType::int32, {1, 32, 96})
        .input("option_mask", DataType::int32, {1, 32})
        .output("logits", DataType::float32, {1, 32})
        .output("probabilities", DataType::float32, {1, 32})
        .source(R"(
def forward(self, context_ids, option_ids, option_mask):
    context = context_ids[:, :96].unsqueeze(1)
    equal = ((option_ids == context) & (option_ids != 0)).float()
    leading = torch.cumprod(equal, dim=2).sum(dim=2)
    logits = leading - (1 - option_mask).float() * 10000.0
    return logits, torch.softmax(logits, dim=1)
)");
}

platform::network::URL fileURL(const fs::path& path) {
    return *platform::network::URL::parse("file://" + platform::network::percentEncodedPath(path.string()));
}

// Runs `body` and returns the description of the `FormpickError` it throws.
template <typename Body>
std::string formpickError(Body&& body) {
    // Just FormpickError is caught; an exception of another type leaves the helper and fails the
    // calling test, so a wrong error type cannot pass as a wrong message.
    try {
        body();
    } catch (const FormpickError& error) {
        return error.errorDescription();
    }
    // Returned when nothing was thrown, so the caller's string comparison fails with a readable
    // value.
    return "no error";
}

TEST(FormpickManager, ScoresWithTheCodedClassifier) {
    const testsupport::TemporaryDirectory folder;
    FormpickManager manager(codedClassifier().load(folder.path()));

    // Both texts exceed the model's fixed widths: 230 letters against 224 context positions and
    // 100 against 96 option positions. That sets both truncation results below, while the selected
    // option must still come back at its full 100 letters.
    const std::string longOption = std::string(100, 'a');
    const auto result = manager.score(std::string(230, 'a'), {"b", "aab", longOption, "a"}, {});
    // Common prefixes with a context of a's: "b" 0, "aab" 2, the long option 96 after truncation,
    // "a" 1. The vector has four entries, not 32, so the padded slots were dropped.
    EXPECT_EQ(result.logits, (std::vector<float>{0, 2, 96, 1}));
    EXPECT_EQ(result.selectedIndex, 2);
    EXPECT_EQ(result.selectedOption, longOption);
    EXPECT_TRUE(result.contextWasTruncated);
    EXPECT_EQ(result.truncatedOptionIndices, std::vector<int>{2});
    ASSERT_EQ(result.probabilities.size(), 4u);
    ASSERT_EQ(result.rawProbabilities.size(), 4u);
    // The runner-up trails by 94, so its share of the softmax vanishes in float precision and the
    // winner gets 1.
    EXPECT_FLOAT_EQ(result.probabilities[2], 1.0f);
    EXPECT_FLOAT_EQ(result.rawProbabilities[2], 1.0f);

    // Small gaps between the logits 0, 2 and 3 give probabilities that differ visibly, unlike the
    // saturated case above.
    const auto close = manager.score("yes", {"no", "ye", "yes"}, {});
    EXPECT_EQ(close.selectedIndex, 2);
    EXPECT_EQ(close.logits, (std::vector<float>{0, 2, 3}));
    // The softmax with the largest logit, 3, subtracted first: the exponents become -3, -1 and 0.
    // The comparison below is exact, so the manager's arithmetic must match this double
    // computation narrowed to float at the end; another order of operations could differ in the
    // last bit.
    const double sum = std::exp(-3.0) + std::exp(-1.0) + 1.0;
    EXPECT_EQ(close.probabilities, (std::vector<float>{static_cast<float>(std::exp(-3.0) / sum),
                                                       static_cast<float>(std::exp(-1.0) / sum),
                                                       static_cast<float>(1 / sum)}));
    // The raw probabilities come from the model's own float softmax over 32 slots, hence a
    // tolerance instead of equality.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(close.rawProbabilities[i], close.probabilities[i], 1e-6);
    EXPECT_FALSE(close.contextWasTruncated);

    // A tie goes to the lower index.
    EXPECT_EQ(manager.score("xy", {"q", "xa", "xb"}, {}).selectedIndex, 1);
}

TEST(FormpickManager, RefusesModelsWithoutTheInterface) {
    // Builds a model with the given features. Its script can return nothing because the interface
    // is checked in the manager's constructor, before a prediction is made.
    const auto model = [](std::vector<std::tuple<std::string, DataType, std::vector<std::int64_t>>> inputs,
                          std::vector<std::tuple<std::string, DataType, std::vector<std::int64_t>>> outputs) {
        FixtureModel fixture("Variant");
        for (const auto& [name, type, shape] : inputs) fixture.input(name, type, shape);
        for (const auto& [name, type, shape] : outputs) fixture.output(name, type, shape);
        return fixture.scripted([](const auto&, auto*) { return FixtureModel::Features{}; });
    };
    using Feature = std::tuple<std::string, DataType, std::vector<std::int64_t>>;
    const Feature context{"context_ids", DataType::int32, {1, 224}};
    const Feature options{"option_ids", DataType::int32, {1, 32, 96}};
    const Feature mask{"option_mask", DataType::int32, {1, 32}};
    const Feature logits{"logits", DataType::float32, {1, 32}};
    const Feature probabilities{"probabilities", DataType::float32, {1, 32}};
    struct Case {
        std::vector<Feature> inputs;
        std::vector<Feature> outputs;
        std::string message;
    };
    // Each row departs from the valid interface and pins which complaint comes out. Names of
    // inputs are compared as a set, so an extra, renamed or absent one gives the same message. A
    // missing output is reported as a wrong shape or type, and logits are checked before
    // probabilities: the row with float16 probabilities and no logits complains about logits.
    const Case cases[] = {
        {{context, options, mask, {"extra", DataType::int32, {1}}}, {logits, probabilities}, "Unexpected input names"},
        {{context, options, {"mask", DataType::int32, {1, 32}}}, {logits, probabilities}, "Unexpected input names"},
        {{context, options}, {logits, probabilities}, "Unexpected input names"},
        {{context, {"option_ids", DataType::float32, {1, 32, 96}}, mask}, {logits, probabilities},
         "Unexpected shape or type for option_ids"},
        {{context, options, {"option_mask", DataType::int32, {32}}}, {logits, probabilities},
         "Unexpected shape or type for option_mask"},
        {{context, options, mask}, {{"logits", DataType::float32, {1, 16}}, probabilities},
         "Unexpected shape or type for logits"},
        {{context, options, mask}, {{"probabilities", DataType::float16, {1, 32}}}, "Unexpected shape or type for logits"},
        {{context, options, mask}, {logits}, "Unexpected shape or type for probabilities"},
        {{context, options, mask}, {logits, {"probabilities", DataType::float16, {1, 32}}},
         "Unexpected shape or type for probabilities"},
    };
    for (const auto& [inputs, outputs, message] : cases) {
        EXPECT_EQ(formpickError([&] { FormpickManager manager(model(inputs, outputs)); }),
                  "Invalid FORMPICK model: " + message);
    }
    // Inputs in another order and extra outputs are fine.
    EXPECT_NO_THROW(FormpickManager(model({mask, context, options}, {probabilities, {"hidden", DataType::float32, {4}},
                                                                      logits})));
}

TEST(FormpickManager, ChecksOutputsAtScoringAndHonoursCancellation) {
    // Fills the array from the front by flat index. A shorter value list sets just the leading
    // elements, which lets a row place a single NaN or leave the logits untouched.
    const auto shaped = [](DataType type, std::vector<std::int64_t> shape, std::vector<float> values) {
        auto array = std::make_shared<MLMultiArray>(shape, type);
        for (std::size_t i = 0; i < values.size(); ++i) array->set(static_cast<std::int64_t>(i), values[i]);
        return array;
    };
    // A valid answer for two options: 0.5 each, and exactly 0 in the 30 padded slots.
    std::vector<float> good(32, 0.0f);
    good[0] = good[1] = 0.5f;
    struct Case {
        std::shared_ptr<MLMultiArray> logits;
        std::shared_ptr<MLMultiArray> probabilities;
        std::string message;
    };
    // With two options, slot 2 is the first padded one, so even 0.001 there has to be refused.
    auto paddedMass = good;
    paddedMass[2] = 0.001f;
    // Slot 0 belongs to a real option, so this reaches the range check and not the padding check.
    auto tooLikely = good;
    tooLikely[0] = 1.5f;
    // These faults appear in the values a prediction returns while the declared interface is
    // valid, so construction succeeds and score has to find them.
    const Case cases[] = {
        {shaped(DataType::float64, {1, 32}, good), shaped(DataType::float32, {1, 32}, good),
         "logits must be float32 [1, 32]"},
        {shaped(DataType::float32, {1, 32}, good), shaped(DataType::float32, {32}, good),
         "probabilities must be float32 [1, 32]"},
        {nullptr, shaped(DataType::float32, {1, 32}, good), "logits must be float32 [1, 32]"},
        {shaped(DataType::float32, {1, 32}, {std::numeric_limits<float>::quiet_NaN()}),
         shaped(DataType::float32, {1, 32}, good), "Model outputs contain a nonfinite value"},
        {shaped(DataType::float32, {1, 32}, {}), shaped(DataType::float32, {1, 32}, paddedMass),
         "Padded options received probability mass"},
        {shaped(DataType::float32, {1, 32}, {}), shaped(DataType::float32, {1, 32}, tooLikely),
         "Probabilities must be between zero and one"},
    };
    for (const auto& [logits, probabilities, message] : cases) {
        auto model = codedClassifier().scripted([&](const FixtureModel::Features&, auto*) {
            FixtureModel::Features outputs{{"probabilities", probabilities}};
            // A null entry means the output is left out of the answer altogether; the manager must
            // describe that like an output of the wrong type.
            if (logits) outputs.emplace("logits", logits);
            return outputs;
        });
        FormpickManager manager(model);
        EXPECT_EQ(formpickError([&] { manager.score("q", {"a", "b"}, {}); }), "Invalid FORMPICK output: " + message);
    }

    // Counts the calls that reach the model. The counter is the real proof below: the script's
    // empty answer would itself raise a FormpickError for the missing logits, so the exception
    // type alone would not show where the call stopped.
    std::atomic<int> predictions = 0;
    FormpickManager manager(codedClassifier().scripted([&](const FixtureModel::Features&, auto*) {
        ++predictions;
        return FixtureModel::Features{};
    }));
    std::stop_source stop;
    // Stop is requested before scoring starts, so the call must throw before its first prediction.
    stop.request_stop();
    EXPECT_THROW(manager.score("q", {"a", "b"}, stop.get_token()), platform::concurrency::CancellationError);
    // A refused question never reaches the model.
    EXPECT_THROW(manager.score("q", {"a"}, {}), FormpickError);
    EXPECT_EQ(predictions, 0);
}

// Its own suite name over the shared hub fixture, which supplies the fake hub, the redirected home
// folder and the progress recorder.
class FormpickHubTest : public ModelHubTest {};

TEST_F(FormpickHubTest, LoadsFromTheHubIntoTheDefaultFolder) {
    const testsupport::TemporaryDirectory staging;
    // The compiled model is written to a staging folder first, because the hub serves the
    // repository from the files found there.
    codedClassifier().write(staging.path());
    testsupport::serveRepository(hub_, formpickRemote, "main", testsupport::repositoryFiles(staging.path()));

    auto manager = FormpickManager::load(std::nullopt, MLComputeUnits::cpuOnly, recorder());
    // Scoring shows that the downloaded files form a working model, not merely that a folder with
    // the right name exists.
    EXPECT_EQ(manager.score("ok", {"no", "ok"}, {}).selectedIndex, 1);
    EXPECT_TRUE(fs::is_directory(home_.dataHome() / "Sonavox" / "Models" / "formpick" /
                                 "formpick_fp16_options32.mlmodelc"));
    ASSERT_FALSE(progress().empty());

    // A caller's folder replaces the default one.
    FormpickManager::load(models(), MLComputeUnits::cpuOnly, {});
    EXPECT_TRUE(fs::is_directory(models() / "formpick" / "formpick_fp16_options32.mlmodelc"));
}

// Local models, with the temporary folder redirected to watch what is left behind.
class FormpickLocalTest : public ::testing::Test {
protected:
    // The folder has to exist before a test runs, since fs::is_empty throws for a missing path.
    // The members are already constructed when this body runs, so root_ can be used here.
    FormpickLocalTest() {
        fs::create_directories(temporary());
        environment_.set("TMPDIR", temporary().string());
    }

    fs::path temporary() const { return root_.path() / "tmp"; }
    fs::path models() const { return root_.path() / "models"; }
    bool temporaryIsEmpty() const { return fs::is_empty(temporary()); }

    // A package of the coded classifier whose program lies in "src/" and is reached through links.
    fs::path linkedPackage() const {
        // The real program ends up at src/deep/model.ts. It is reachable through a file link,
        // "model.ts", and through a directory link, "alias", so both kinds are covered. The link
        // targets are relative and resolve from the package folder, which keeps them inside the
        // package.
        const auto package = codedClassifier("Linked").writePackage(models());
        fs::create_directories(package / "src" / "deep");
        fs::rename(package / "model.ts", package / "src" / "deep" / "model.ts");
        fs::create_symlink("src/deep/model.ts", package / "model.ts");
        fs::create_symlink("src/deep", package / "alias");
        return package;
    }

    // Declared before environment_ and therefore destroyed after it, so the directory still exists
    // for as long as TMPDIR is redirected into it.
    testsupport::TemporaryDirectory root_;
    testsupport::ScopedEnvironment environment_;
};

TEST_F(FormpickLocalTest, LoadsCompiledModelsAndPackages) {
    const auto compiled = codedClassifier().write(models());
    auto fromCompiled = FormpickManager::load(fileURL(compiled), MLComputeUnits::cpuOnly);
    EXPECT_EQ(fromCompiled.score("ab", {"a", "ab"}, {}).selectedIndex, 1);

    const auto plain = codedClassifier("Plain").writePackage(models());
    auto fromPackage = FormpickManager::load(fileURL(plain), MLComputeUnits::cpuAndGPU);
    EXPECT_EQ(fromPackage.score("ab", {"ab", "a"}, {}).selectedIndex, 0);
    // Checked before the linked package is loaded, so something left by the plain package is not
    // blamed on the linked one.
    EXPECT_TRUE(temporaryIsEmpty());

    auto fromLinked = FormpickManager::load(fileURL(linkedPackage()), MLComputeUnits::cpuOnly);
    EXPECT_EQ(fromLinked.score("abc", {"a", "abc"}, {}).selectedIndex, 1);
    // A package with links is loaded through a temporary copy, which must be gone once load
    // returns, while the model still has to score.
    EXPECT_TRUE(temporaryIsEmpty());
    // The source package keeps its links; replacing them with their targets happens in the copy.
    EXPECT_TRUE(fs::is_symlink(models() / "Linked.mlpackage" / "model.ts"));
}

TEST_F(FormpickLocalTest, RefusesOtherURLsAndPassesCompileErrorsOn) {
    const auto compiled = codedClassifier().write(models());
    // Differs from a valid name in case alone, which shows that the extension is compared
    // case-sensitively.
    const auto upper = models() / "Model.MLMODELC";
    fs::rename(compiled, upper);
    struct Case {
        std::string url;
        std::string message;
    };
    // The https address ends in a valid extension, so it fails on its scheme. "/models/mlmodelc"
    // has no dot and thus no extension.
    for (const auto& [url, message] : {Case{"https://example.com/m.mlmodelc", "A local file URL is required"},
                                       Case{fileURL(upper).absoluteString(), "Expected a .mlpackage or .mlmodelc URL"},
                                       Case{"file:///models/m.onnx", "Expected a .mlpackage or .mlmodelc URL"},
                                       Case{"file:///models/mlmodelc", "Expected a .mlpackage or .mlmodelc URL"}}) {
        EXPECT_EQ(formpickError([&] { FormpickManager::load(*platform::network::URL::parse(url), MLComputeUnits::all); }),
                  "Invalid FORMPICK model: " + message)
            << url;
    }

    // A package whose program does not compile: the copy goes, the compiler's error comes through.
    const auto package = linkedPackage();
    // Opening the stream truncates the real file behind both links, and the temporary stream is
    // closed at the end of the statement, so load sees the broken program in full.
    std::ofstream(package / "src" / "deep" / "model.ts") << "def forward(self, context_ids:\n";
    EXPECT_ANY_THROW(FormpickManager::load(fileURL(package), MLComputeUnits::cpuOnly));
    EXPECT_TRUE(temporaryIsEmpty());
}

TEST_F(FormpickLocalTest, PreparesPackagesWithLinksAsCopies) {
    const auto package = linkedPackage();
    // The caller owns the temporary folder of the result and has to call cleanup; a successful
    // prepare does not remove it.
    const auto prepared = FormpickPackage::prepare(package);
    ASSERT_TRUE(prepared.temporaryDirectory);
    EXPECT_EQ(prepared.temporaryDirectory->parent_path(), temporary());
    EXPECT_EQ(prepared.url, *prepared.temporaryDirectory / "Linked.mlpackage");
    // Links became what they lead to; hidden items are copied too.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(prepared.url / "model.ts")));
    // symlink_status does not follow links, so it tells a real directory from a link to one; plain
    // fs::is_directory would accept both.
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(prepared.url / "alias")));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(prepared.url / "alias" / "model.ts")));
    EXPECT_TRUE(fs::exists(prepared.url / "coremldata.bin"));
    prepared.cleanup();
    EXPECT_TRUE(temporaryIsEmpty());

    const auto plain = codedClassifier("Plain").writePackage(models());
    // A hidden file by itself is no reason to copy: without links the package is used where it
    // stands, under its canonical path and with no temporary folder.
    std::ofstream(plain / ".hidden") << "x";
    const auto inPlace = FormpickPackage::prepare(plain);
    EXPECT_EQ(inPlace.url, fs::canonical(plain));
    EXPECT_FALSE(inPlace.temporaryDirectory);
    // A link hidden behind a dot is found as well.
    fs::create_symlink("model.ts", plain / ".shadow");
    const auto hidden = FormpickPackage::prepare(plain);
    ASSERT_TRUE(hidden.temporaryDirectory);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(hidden.url / ".shadow")));
    EXPECT_TRUE(fs::exists(hidden.url / ".hidden"));
    hidden.cleanup();
}

TEST_F(FormpickLocalTest, RefusesCyclesAndLinksLeadingOutside) {
    // Lies beside the models folder, so a link to it leaves every package made below.
    const fs::path outside = root_.path() / "secret.txt";
    std::ofstream(outside) << "private";
    struct Case {
        std::string name;
        std::function<void(const fs::path& package)> link;
        std::string message;
    };
    // "." resolves from the folder holding the link, so "again" leads back to "submodules" and a
    // copy would descend forever. The links to ".." and to the root lead to folders that contain
    // the package; they count as leading outside, not as cycles.
    const Case cases[] = {
        {"Self", [](const fs::path& p) { fs::create_directory_symlink(".", p / "submodules" / "again"); },
         "Package contains a symbolic-link cycle"},
        {"OutsideFile", [&](const fs::path& p) { fs::create_symlink(outside, p / "notes.txt"); },
         "Package contains a symbolic link that leads outside it"},
        {"OutsideFolder", [&](const fs::path& p) { fs::create_directory_symlink(root_.path(), p / "everything"); },
         "Package contains a symbolic link that leads outside it"},
        {"Parent", [](const fs::path& p) { fs::create_directory_symlink("..", p / "up"); },
         "Package contains a symbolic link that leads outside it"},
    };
    for (const auto& [name, link, message] : cases) {
        // A package of its own for each case, named after it, so that links from earlier rows do
        // not interfere.
        const auto package = codedClassifier(name).writePackage(models());
        link(package);
        EXPECT_EQ(formpickError([&] { FormpickPackage::prepare(package); }), "Invalid FORMPICK model: " + message)
            << name;
        EXPECT_EQ(formpickError([&] { FormpickManager::load(fileURL(package), MLComputeUnits::cpuOnly); }),
                  "Invalid FORMPICK model: " + message)
            << name;
        // Refusal must also clear away a copy that was begun before the bad link was met.
        EXPECT_TRUE(temporaryIsEmpty()) << name;
    }
}

}  // namespace
}  // namespace sonavox
