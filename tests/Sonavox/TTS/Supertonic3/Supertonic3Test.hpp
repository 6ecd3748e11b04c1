/*
 * Supplies the fixture on which the Supertonic-3 tests run real predictions and inspect them
 * afterwards. A test either serves the repository from the hub or writes it locally, then passes
 * the fixture's loader to the code under test. Each model loaded that way shares one record of
 * inputs and one table of interceptions with the test, both guarded by a mutex. Tests clear the
 * record between cases to count predictions separately.
 */
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Sonavox/TTS/Shared/TtsModelFiles.hpp"
#include "Sonavox/TTS/Supertonic3/Supertonic3Error.hpp"
#include "platform/CoreML/MLModel.hpp"
#include "tests/Sonavox/Shared/Download/ModelHubTest.hpp"
#include "tests/support/CodedSupertonic3.hpp"
#include "tests/support/InterceptedModel.hpp"

namespace sonavox {

// The coded Supertonic-3 repository on the local hub, with a model loader that records every
// prediction's inputs by model name ("Vocoder", "VectorEstimator_L128_int4", ...) and lets a test
// change what a model answers.
class Supertonic3Test : public ModelHubTest {
protected:
    // The repository is first written to a temporary folder and then put on the hub, so the local
    // models folder stays untouched until something downloads into it.
    void serve(const std::string& config = testsupport::CodedSupertonic3::defaultConfig()) {
        const testsupport::TemporaryDirectory built;
        testsupport::CodedSupertonic3::writeRepository(built.path(), config);
        testsupport::serveRepository(hub_, "Velarim/supertonic-3-coreml", "main",
                                     testsupport::repositoryFiles(built.path()));
    }

    std::filesystem::path repository() const { return models() / "supertonic-3"; }

    // The returned loader and the models it makes capture `this`, so they must not be used after
    // the fixture is gone.
    TtsModelFiles::ModelLoader loader() {
        return [this](const std::filesystem::path& path, const platform::coreml::MLModelConfiguration& configuration) {
            const auto name = path.stem().string();
            return testsupport::interceptedModel(
                platform::coreml::MLModel::load(path, configuration),
                [this, name](const testsupport::Features& inputs, const testsupport::Prediction& predict) {
                    // The interception is copied under the lock but called after the lock is
                    // released. It may then call `fed` or `intercept` itself, which would deadlock
                    // on this non-recursive mutex otherwise.
                    testsupport::Interception interception;
                    {
                        const std::lock_guard lock(mutex_);
                        fed_[name].push_back(inputs);
                        if (const auto found = interceptions_.find(name); found != interceptions_.end()) {
                            interception = found->second;
                        }
                    }
                    // Without an interception the model's own prediction is returned. An
                    // interception receives `predict` and decides whether to call it.
                    return interception ? interception(inputs, predict) : predict(inputs);
                });
        };
    }

    // Takes effect from the model's next prediction, even if the model is already loaded, because
    // the table is looked up on each call. A second call for the same model replaces the first.
    void intercept(const std::string& model, testsupport::Interception interception) {
        const std::lock_guard lock(mutex_);
        interceptions_[model] = std::move(interception);
    }
    // Every prediction's inputs of a model, in order.
    std::vector<testsupport::Features> fed(const std::string& model) const {
        // Returns a copy, so the result stays valid while further predictions are recorded. A
        // model that has not run gives an empty list.
        const std::lock_guard lock(mutex_);
        const auto found = fed_.find(model);
        return found == fed_.end() ? std::vector<testsupport::Features>{} : found->second;
    }
    std::size_t predictions() const {
        const std::lock_guard lock(mutex_);
        std::size_t count = 0;
        for (const auto& [name, inputs] : fed_) count += inputs.size();
        return count;
    }
    // Clears the recorded inputs but leaves the interceptions in place.
    void forget() {
        const std::lock_guard lock(mutex_);
        fed_.clear();
    }

    template <typename Body>
    static std::string failure(Body&& body) {
        // Other exception types pass through and fail the test, so they cannot be mistaken for an
        // expected message.
        try {
            body();
        } catch (const Supertonic3Error& error) {
            return error.errorDescription();
        }
        return "no error";
    }

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::vector<testsupport::Features>> fed_;
    std::map<std::string, testsupport::Interception> interceptions_;
};

}  // namespace sonavox
