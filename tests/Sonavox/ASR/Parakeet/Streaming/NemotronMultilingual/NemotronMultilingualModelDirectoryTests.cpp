/*
 * Checks how the multilingual streaming manager finds its Core ML models in a directory, compiles
 * packages, picks compute units, sizes output buffers and reports what it chose. The tests write
 * tiny pass-through models into temporary directories and call the manager through a subclass that
 * opens up its protected loaders and notes the models opened. Much of the evidence is indirect:
 * the fixture swaps in an in-memory log sink, and the tests compare the exact lines logged at info
 * and error level. The sandboxed home gives each test its own temporary folder, so leftover
 * compiled copies show up there.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Sonavox/ASR/Parakeet/ASRError.hpp"
#include "Sonavox/ASR/Parakeet/Streaming/NemotronMultilingual/StreamingNemotronMultilingualAsrManager.hpp"
#include "platform/CoreML/MLModel.hpp"
#include "platform/Log/MemoryLogSink.hpp"
#include "tests/support/FixtureModel.hpp"
#include "tests/support/SandboxedHome.hpp"
#include "tests/support/ScopedEnvironment.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace sonavox {
namespace {

namespace fs = std::filesystem;
using platform::coreml::MLComputeUnits;
using platform::coreml::MLModelConfiguration;
using platform::log::OSLogType;
using testsupport::FixtureModel;
using DataType = FixtureModel::DataType;
using Manager = StreamingNemotronMultilingualAsrManager;

// A manager whose model directory work is reachable, recording every model it opens.
class DirectoryManager : public Manager {
public:
    using Manager::loadDecoderModels;
    using Manager::loadModelBundle;
    using Manager::loadOptionalModelBundle;

    // The file name keeps its extension here; a test that wants the bare model name takes the stem
    // itself.
    struct Opened {
        std::string file;
        MLModelConfiguration configuration;
    };
    // Mutable because loadModel is const in the base class yet has to append here. The order of
    // entries is the order of loading, which the decoder test compares.
    mutable std::vector<Opened> opened;

protected:
    // The entry is made before the base class loads, so a model whose loading throws is still
    // listed.
    Model loadModel(const fs::path& compiled, const MLModelConfiguration& configuration) const override {
        opened.push_back({compiled.filename().string(), configuration});
        return Manager::loadModel(compiled, configuration);
    }
};

// A model that hands its one input back.
FixtureModel passThrough(const std::string& name, const std::string& input = "x", std::vector<std::int64_t> shape = {1}) {
    // The input's name becomes both the parameter and the returned variable of the generated
    // source, so it has to be a valid Python identifier. For "encoder_proj" the body is "return
    // encoder_proj".
    return FixtureModel(name)
        .input(input, DataType::float32, shape)
        .output("y", DataType::float32, shape)
        .source("def forward(self, " + input + "):\n    return " + input + "\n");
}

// Routes the log into memory for the length of one test and gives it a sandboxed home, environment
// and model folder. The member order matters: folder_ is built from home_.home(), so home_ has to
// be declared first.
class NemotronMultilingualModelDirectory : public ::testing::Test {
protected:
    void SetUp() override { previous_ = platform::log::setSink(log_); }
    // Puts back the sink that SetUp replaced, so that later tests in the process do not log into
    // this fixture's memory.
    void TearDown() override { platform::log::setSink(previous_); }

    // Messages of one level from the manager's own log category, in the order logged. Lines from
    // other categories are dropped, so exact comparisons do not depend on what else logs.
    std::vector<std::string> logged(OSLogType type) const {
        std::vector<std::string> lines;
        for (const auto& entry : log_->entries()) {
            if (entry.category == "NemotronMultilingualStreaming" && entry.type == type) lines.push_back(entry.message);
        }
        return lines;
    }
    // Counts info lines by their prefix; each comparison adds 0 or 1. This is how the tests tell a
    // compilation from the reuse of a compiled model.
    std::size_t compilations() const {
        std::size_t count = 0;
        for (const auto& line : logged(OSLogType::info)) count += line.starts_with("Compiling ");
        return count;
    }

    testsupport::SandboxedHome home_;
    testsupport::ScopedEnvironment environment_;
    // Outside the temporary folder, which must stay empty.
    testsupport::TemporaryDirectory folder_{home_.home()};
    std::shared_ptr<platform::log::MemoryLogSink> log_ = std::make_shared<platform::log::MemoryLogSink>();
    std::shared_ptr<platform::log::LogSink> previous_;
};

TEST_F(NemotronMultilingualModelDirectory, CompiledBeatsPackageAndAPackageIsCompiledOnceIntoTheDirectory) {
    // The package beside the compiled model has a source that is not TorchScript, so choosing the
    // package would not go unnoticed. The count of 0 then confirms that no compilation was even
    // started.
    const auto both = folder_ / "both";
    passThrough("encoder").write(both);
    passThrough("encoder").source("not TorchScript").writePackage(both);
    DirectoryManager manager;
    EXPECT_NE(manager.loadModelBundle(both, "encoder", std::nullopt), nullptr);
    EXPECT_EQ(compilations(), 0u);

    const auto packaged = folder_ / "packaged";
    passThrough("encoder").writePackage(packaged);
    // A new manager for each load means the second one can find nothing in memory: it avoids
    // compiling only because the first left encoder.mlmodelc in the directory. Two loads therefore
    // give a single log line.
    for (int load = 0; load < 2; ++load) {
        DirectoryManager fresh;
        EXPECT_NE(fresh.loadModelBundle(packaged, "encoder", std::nullopt), nullptr);
    }
    EXPECT_EQ(logged(OSLogType::info), std::vector<std::string>{"Compiling encoder.mlpackage to .mlmodelc (first run only)..."});
    EXPECT_TRUE(fs::exists(packaged / "encoder.mlmodelc" / "coremldata.bin"));
    // The compiled copy must have left the temporary folder, not merely been duplicated into the
    // directory.
    EXPECT_TRUE(fs::is_empty(home_.temporary()));

    // The two loaders differ in how they treat a missing model: the optional one returns null,
    // while the required one throws an error naming both file forms and the directory searched.
    EXPECT_EQ(manager.loadOptionalModelBundle(folder_.path(), "joint", std::nullopt), nullptr);
    try {
        manager.loadModelBundle(folder_.path(), "encoder", std::nullopt);
        ADD_FAILURE() << "a missing encoder loaded";
    } catch (const ASRError& error) {
        EXPECT_EQ(std::string(error.what()), "ASR processing failed: Could not find encoder.mlmodelc or encoder.mlpackage in " +
                                                 folder_.path().string());
    }
}

TEST_F(NemotronMultilingualModelDirectory, APackageThatCannotBeCachedIsCompiledAtEveryLoadAndItsCopyDeleted) {
    // A directory the compiled copy cannot be moved into: read-only, or (for root, whom
    // permissions do not stop) on another file system than the temporary folder.
    std::optional<testsupport::TemporaryDirectory> shared;
    fs::path directory = folder_ / "read-only";
    // Root ignores permission bits, so the move is made to fail in another way: a rename cannot
    // cross file systems. Comparing the device numbers proves that /dev/shm really is a separate
    // one; otherwise the test is skipped, since the move would succeed.
    if (::geteuid() == 0) {
        struct stat temporary {}, memory {};
        if (::stat(home_.temporary().c_str(), &temporary) != 0 || ::stat("/dev/shm", &memory) != 0 ||
            temporary.st_dev == memory.st_dev)
            GTEST_SKIP() << "no second file system to keep the compiled copy out of the directory";
        shared.emplace("/dev/shm");
        directory = shared->path();
    }
    // The package has to be written before write permission is taken away. Read and execute
    // remain, so the directory can still be listed and its files opened.
    passThrough("encoder").writePackage(directory);
    if (::geteuid() != 0) fs::permissions(directory, fs::perms::owner_read | fs::perms::owner_exec);
    for (int load = 0; load < 2; ++load) {
        DirectoryManager manager;
        EXPECT_EQ(manager.loadModelBundle(directory, "encoder", std::nullopt)->modelDescription().inputs.at(0).name, "x");
        // The model returned above is a temporary, released at the end of that statement, while
        // the manager is still alive. The compiled copy must be gone by then and not wait for the
        // manager's destruction.
        EXPECT_TRUE(fs::is_empty(home_.temporary()));
    }
    // Write permission is needed again before the fixture's temporary directory can remove its
    // contents.
    if (::geteuid() != 0) fs::permissions(directory, fs::perms::owner_all);
    EXPECT_EQ(compilations(), 2u);
    const auto warnings = logged(OSLogType::error);
    ASSERT_EQ(warnings.size(), 2u);
    // Only the two ends of the warning are compared, because the text in the parentheses is the
    // reason for the failure and differs between the read-only and the cross-device case.
    EXPECT_TRUE(warnings[0].starts_with("Could not cache compiled model next to .mlpackage (")) << warnings[0];
    EXPECT_TRUE(warnings[0].ends_with("); using temp path.")) << warnings[0];
    EXPECT_FALSE(fs::exists(directory / "encoder.mlmodelc"));
}

TEST_F(NemotronMultilingualModelDirectory, ComputeUnitsComeFromTheEnvironmentAtEveryCall) {
    // The low-precision flag is set in the base to serve as a marker. A recognised value yields a
    // configuration with the flag off, so the base was replaced, not edited; an ignored or unset
    // variable leaves the flag on, which shows the base came back.
    const MLModelConfiguration base{.computeUnits = MLComputeUnits::cpuAndNeuralEngine, .allowLowPrecisionAccumulationOnGPU = true};
    const AppLogger logger("NemotronMultilingualStreaming");
    // Matching ignores case and accepts short and long spellings: "cpu" and "CPU_ONLY" both give
    // cpuOnly. The same variable is changed between calls, so a value remembered from the first
    // call would fail the second row that differs.
    for (const auto& [value, units] : std::vector<std::pair<std::string, MLComputeUnits>>{
             {"cpu", MLComputeUnits::cpuOnly}, {"CPU_ONLY", MLComputeUnits::cpuOnly}, {"Cpu_And_Gpu", MLComputeUnits::cpuAndGPU},
             {"all", MLComputeUnits::all}, {"cpu_and_ne", MLComputeUnits::cpuAndNeuralEngine}}) {
        environment_.set("SONAVOX_ENCODER_CU", value);
        const auto configuration = Manager::computeUnitOverride("SONAVOX_ENCODER_CU", base, logger);
        EXPECT_EQ(configuration.computeUnits, units) << value;
        EXPECT_FALSE(configuration.allowLowPrecisionAccumulationOnGPU) << value;
    }
    // "gpu" alone is not a known value although "cpu_and_gpu" is; it is logged as an error and the
    // base configuration is kept.
    for (const auto& value : {"gpu", ""}) {
        environment_.set("SONAVOX_ENCODER_CU", value);
        EXPECT_EQ(Manager::computeUnitOverride("SONAVOX_ENCODER_CU", base, logger).allowLowPrecisionAccumulationOnGPU, true);
    }
    environment_.unset("SONAVOX_ENCODER_CU");
    EXPECT_TRUE(Manager::computeUnitOverride("SONAVOX_ENCODER_CU", base, logger).allowLowPrecisionAccumulationOnGPU);
    // The log shows the value in upper case, whatever was set, followed by the number of the
    // chosen unit. Calls with unknown or unset values must add nothing at info level.
    EXPECT_EQ(logged(OSLogType::info),
              (std::vector<std::string>{"SONAVOX_ENCODER_CU=CPU \u2192 MLComputeUnits.0", "SONAVOX_ENCODER_CU=CPU_ONLY \u2192 MLComputeUnits.0",
                                        "SONAVOX_ENCODER_CU=CPU_AND_GPU \u2192 MLComputeUnits.1", "SONAVOX_ENCODER_CU=ALL \u2192 MLComputeUnits.2",
                                        "SONAVOX_ENCODER_CU=CPU_AND_NE \u2192 MLComputeUnits.3"}));
    EXPECT_EQ(logged(OSLogType::error), (std::vector<std::string>{"Unknown value for SONAVOX_ENCODER_CU: GPU; ignoring",
                                                                  "Unknown value for SONAVOX_ENCODER_CU: ; ignoring"}));
}

TEST_F(NemotronMultilingualModelDirectory, OneFusedStepModelLoadsBesideTheBareOnesWithItsOwnComputeUnits) {
    using Files = std::vector<std::string>;
    // One variable holds a valid value and the other an unknown one, so the test can see which
    // model each applies to: the first changes decoder_joint_argmax, the second only leaves a
    // warning.
    environment_.set("SONAVOX_DECODERJOINT_CU", "cpu").set("SONAVOX_JOINT_CU", "gpu");
    // With all three fused models present, decoder_joint_argmax wins; without it
    // decoder_joint_noencproj does, and decoder_joint comes last. The bare decoder and joint are
    // loaded as well when they exist, ahead of the fused model.
    const auto all = Files{"decoder", "joint", "decoder_joint_argmax", "decoder_joint_noencproj", "decoder_joint"};
    for (const auto& [present, expected, path] : std::vector<std::tuple<Files, Files, std::string>>{
             {all, {"decoder", "joint", "decoder_joint_argmax"}, "triple-fusion"},
             {{"decoder_joint_noencproj", "decoder_joint"}, {"decoder_joint_noencproj"}, "B3+B1"},
             {{"decoder_joint"}, {"decoder_joint"}, "merged"},
             {{}, {}, ""}}) {
        SCOPED_TRACE(path);
        log_->clear();
        testsupport::TemporaryDirectory directory;
        for (const auto& name : present) passThrough(name).write(directory.path());
        DirectoryManager manager;
        manager.loadDecoderModels(directory.path());
        Files opened;
        for (const auto& model : manager.opened) {
            opened.push_back(fs::path(model.file).stem().string());
            const bool own = opened.back() == "decoder_joint_argmax";
            // SONAVOX_DECODERJOINT_CU reaches the argmax model alone. The others, including the
            // two remaining fused forms, keep cpuAndNeuralEngine and the low-precision flag, even
            // though the variable is set in each case.
            EXPECT_EQ(model.configuration.computeUnits, own ? MLComputeUnits::cpuOnly : MLComputeUnits::cpuAndNeuralEngine);
            EXPECT_EQ(model.configuration.allowLowPrecisionAccumulationOnGPU, !own);
        }
        EXPECT_EQ(opened, expected);
        const auto infos = logged(OSLogType::info);
        const bool reported = std::any_of(infos.begin(), infos.end(), [&](const std::string& line) {
            return line.find("using " + path + " inner-loop path") != std::string::npos;
        });
        EXPECT_EQ(reported, !path.empty());
        const auto warnings = logged(OSLogType::error);
        // The joint's variable is looked at once, and only in the case that has a joint model; the
        // first row is the one whose list is as long as `all`.
        EXPECT_EQ(std::count(warnings.begin(), warnings.end(), "Unknown value for SONAVOX_JOINT_CU: GPU; ignoring"),
                  present.size() == all.size() ? 1 : 0);
    }
}

TEST_F(NemotronMultilingualModelDirectory, OutputBackingsLeaveOutLoopbacksAndUnsizedOutputs) {
    const auto body = [](const FixtureModel::Features&, platform::coreml::MLState*) { return FixtureModel::Features{}; };
    EXPECT_EQ(Manager::makePredictionOptions(nullptr), std::nullopt);
    // Both outputs are loopbacks, so no backing is left to make, and the result is no options at
    // all instead of options with an empty map.
    const auto loopOnly = FixtureModel("decoder")
                              .input("x", DataType::float32, {1})
                              .output("h_out", DataType::float32, {2, 1, 4})
                              .output("c_out", DataType::float32, {2, 1, 4})
                              .scripted(body);
    EXPECT_EQ(Manager::makePredictionOptions(loopOnly), std::nullopt);
    // Of five outputs, two keep a backing: logits and token_id. cache_len_out and h_out are
    // loopbacks, and "unsized" has a dimension of 0, so no buffer can be sized for it.
    const auto step = FixtureModel("decoder_joint")
                          .input("x", DataType::float32, {1})
                          .output("logits", DataType::float16, {1, 1, 1, 5})
                          .output("token_id", DataType::int32, {1})
                          .output("cache_len_out", DataType::int32, {1})
                          .output("unsized", DataType::float32, {1, 0})
                          .output("h_out", DataType::float32, {2, 1, 4})
                          .scripted(body);
    const auto options = Manager::makePredictionOptions(step);
    ASSERT_TRUE(options);
    ASSERT_EQ(options->outputBackings.size(), 2u);
    EXPECT_EQ(options->outputBackings.at("logits")->shape(), (std::vector<std::int64_t>{1, 1, 1, 5}));
    EXPECT_EQ(options->outputBackings.at("logits")->dataType(), DataType::float16);
    EXPECT_EQ(options->outputBackings.at("token_id")->dataType(), DataType::int32);
    EXPECT_EQ(Manager::loopbackOutputNames(), (std::set<std::string>{"h_out", "c_out", "cache_channel_out", "cache_time_out",
                                                                     "cache_len_out", "mel_cache_out"}));
}

TEST_F(NemotronMultilingualModelDirectory, TheBatchedJointsWidthAndTheSpeculativeReport) {
    struct Case {
        std::optional<std::vector<std::int64_t>> batchedShape;  // none: no batched joint
        std::optional<std::string> variable;
        std::int64_t k;
        OSLogType level;
        std::string report;
    };
    // K is read from the middle dimension of encoder_proj: {1, 4, 640} gives 4, while the
    // one-dimensional {640} gives the default 8. It is read even when "No" turns speculation off.
    // "off" does not disable it, and missing assets are an error only in the row that asks for the
    // feature with "1", not when the variable is unset.
    for (const auto& [shape, variable, k, level, report] : std::vector<Case>{
             {std::vector<std::int64_t>{1, 4, 640}, std::nullopt, 4, OSLogType::info, "Smart-speculative: enabled (default-on; assets present; K=4)"},
             {std::vector<std::int64_t>{640}, "off", 8, OSLogType::info, "Smart-speculative: enabled (default-on; assets present; K=8)"},
             {std::vector<std::int64_t>{1, 4, 640}, "No", 4, OSLogType::info, "Smart-speculative: explicitly disabled via SONAVOX_ENABLE_SMART_SPECULATIVE=No"},
             {std::nullopt, std::nullopt, 8, OSLogType::info, "Smart-speculative: assets missing (joint_noencproj_batched.mlpackage); falling back to legacy inner loop"},
             {std::nullopt, "1", 8, OSLogType::error, "Smart-speculative: assets missing (joint_noencproj_batched.mlpackage); falling back to legacy inner loop"}}) {
        SCOPED_TRACE(report);
        log_->clear();
        environment_.assign("SONAVOX_ENABLE_SMART_SPECULATIVE", variable);
        testsupport::TemporaryDirectory directory;
        if (shape) passThrough("joint_noencproj_batched", "encoder_proj", *shape).write(directory.path());
        DirectoryManager manager;
        manager.loadDecoderModels(directory.path());
        EXPECT_EQ(manager.jointNoEncProjBatchedK(), k);
        const auto lines = logged(level);
        // The report must be the last line at its level, after the line about the width, which is
        // logged at info when K comes from the shape.
        EXPECT_EQ(lines.empty() ? "" : lines.back(), report);
        const auto infos = logged(OSLogType::info);
        const bool widthLogged = std::find(infos.begin(), infos.end(),
                                           "Smart-speculative K = 4 (from joint_noencproj_batched encoder_proj input shape)") != infos.end();
        EXPECT_EQ(widthLogged, k == 4);
    }
}

}  // namespace
}  // namespace sonavox
