#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Sonavox/ASR/Parakeet/Streaming/NemotronMultilingual/StreamingNemotronMultilingualAsrManager.hpp"
#include "platform/CoreML/MLModel.hpp"
#include "tests/support/CodedNemotronMultilingual.hpp"
#include "tests/support/InterceptedModel.hpp"
#include "tests/support/TemporaryDirectory.hpp"

// What the multilingual manager's tests share: a manager whose models can be wrapped, model
// wrappers, and the coded sets written once per process.
namespace sonavox::multilingualtesting {

namespace fs = std::filesystem;
using testsupport::CodedNemotronMultilingual;
using Manager = StreamingNemotronMultilingualAsrManager;
using Step = CodedNemotronMultilingual::Step;
using Wrap = std::function<std::shared_ptr<const platform::coreml::MLModel>(std::shared_ptr<const platform::coreml::MLModel>)>;

// A manager whose models named in `wraps` (by file stem) are wrapped, and which records the
// chunks it is handed.
class TestedManager : public Manager {
public:
    std::map<std::string, Wrap> wraps;
    std::vector<std::pair<std::size_t, bool>> chunks;  // size, next chunk handed over

    using Manager::bufferedSampleCount;

protected:
    Model loadModel(const fs::path& compiled, const platform::coreml::MLModelConfiguration& configuration) const override {
        auto model = Manager::loadModel(compiled, configuration);
        const auto found = wraps.find(compiled.stem().string());
        return found == wraps.end() ? model : found->second(model);
    }
    void processChunk(std::span<const float> chunk, std::optional<std::span<const float>> next, bool& consumed) override {
        chunks.emplace_back(chunk.size(), next.has_value());
        Manager::processChunk(chunk, next, consumed);
    }
};

// A model whose prediction fails when `fails` says so (counted from 0 over its predictions).
inline Wrap failing(std::function<bool(int)> fails) {
    return [fails = std::move(fails)](std::shared_ptr<const platform::coreml::MLModel> model) {
        auto calls = std::make_shared<int>(0);
        return testsupport::interceptedModel(std::move(model), [fails, calls](const testsupport::Features& in,
                                                                              const testsupport::Prediction& predict) {
            if (fails((*calls)++)) throw std::runtime_error("step failed");
            return predict(in);
        });
    };
}

// The coded sets, each written when first used in a process; directories hold links to the files
// chosen.
class CodedSets {
public:
    static CodedSets& shared() {
        static CodedSets sets;
        return sets;
    }
    fs::path plain(int chunkMs) {
        return chunkMs == 1120 ? written("plain1120", [](const fs::path& folder) {
            CodedNemotronMultilingual(1120).batchedJoint(8).write(folder);
        })
                               : written("plain560", [](const fs::path& folder) {
                                     CodedNemotronMultilingual(560).steps({Step::split}).batchedJoint(3).write(folder);
                                 });
    }
    fs::path stateful() {
        return written("stateful", [](const fs::path& folder) { CodedNemotronMultilingual(1120).stateful().steps({}).write(folder); });
    }
    fs::path float16() {
        return written("float16", [](const fs::path& folder) {
            CodedNemotronMultilingual(1120).float16Outputs().steps({Step::split, Step::projected}).batchedJoint(8).write(folder);
        });
    }
    // "▁new" (700) and "▁York" (701) scored 3 below blank: emitted only when biased.
    fs::path nearMiss() {
        return written("nearmiss", [](const fs::path& folder) {
            CodedNemotronMultilingual(1120)
                .piece(700, "\u2581new")
                .piece(701, "\u2581York")
                .nearMisses({700, 701}, 3.0f)
                .batchedJoint(8)
                .write(folder);
        });
    }
    fs::path withoutProjection() {
        return written("noproj", [](const fs::path& folder) {
            CodedNemotronMultilingual(1120).withoutProjection().steps({}).write(folder);
        });
    }

    // A directory of `models` from `source`, its metadata and vocabulary, and the encoder of
    // `encoderSource` when one is given.
    fs::path directory(const fs::path& source, const std::vector<std::string>& models, const fs::path& encoderSource = {}) {
        const auto folder = root_.path() / ("d" + std::to_string(count_++));
        fs::create_directories(folder);
        for (const auto& file : {"metadata.json", "tokenizer.json"}) fs::create_symlink(source / file, folder / file);
        for (const auto& model : models) {
            const auto from = model == "encoder" && !encoderSource.empty() ? encoderSource : source;
            fs::create_directory_symlink(from / (model + ".mlmodelc"), folder / (model + ".mlmodelc"));
        }
        return folder;
    }

private:
    fs::path written(const std::string& name, const std::function<void(const fs::path&)>& write) {
        const auto folder = root_.path() / name;
        if (!fs::exists(folder)) write(folder);
        return folder;
    }
    testsupport::TemporaryDirectory root_;
    int count_ = 0;
};

// A model without the output `name`.
inline Wrap dropping(std::string name) {
    return [name](std::shared_ptr<const platform::coreml::MLModel> model) {
        auto description = model->modelDescription();
        std::erase_if(description.outputs, [&](const auto& output) { return output.name == name; });
        return testsupport::interceptedModel(
            std::move(model),
            [name](const testsupport::Features& in, const testsupport::Prediction& predict) {
                auto out = predict(in);
                out.erase(name);
                return out;
            },
            std::move(description));
    };
}

// A model that records what it is fed.
inline Wrap recording(std::vector<testsupport::Features>& calls) {
    return [&calls](std::shared_ptr<const platform::coreml::MLModel> model) {
        return testsupport::interceptedModel(std::move(model), [&calls](const testsupport::Features& in,
                                                                        const testsupport::Prediction& predict) {
            calls.push_back(in);
            return predict(in);
        });
    };
}

}  // namespace sonavox::multilingualtesting
