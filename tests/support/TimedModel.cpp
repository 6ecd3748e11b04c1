/*
 * Loads a compiled model from its folder and puts a timing wrapper between the model object and
 * its Torch program. Both ways of predicting pass through one helper, which adds the elapsed time
 * and the call to two process-wide counters. The wrapper passes inputs, state and results through
 * unchanged.
 */
#include "tests/support/TimedModel.hpp"

#include <chrono>
#include <fstream>
#include <sstream>

#include "platform/CoreML/TorchProgram.hpp"

namespace testsupport {

std::atomic<std::int64_t> modelNanoseconds = 0;
std::atomic<std::int64_t> predictionCount = 0;

namespace {

using platform::coreml::MLFeatureValue;
using Clock = std::chrono::steady_clock;

class TimedProgram final : public platform::coreml::MLModelProgram {
public:
    explicit TimedProgram(std::shared_ptr<const MLModelProgram> program) : program_(std::move(program)) {}

    std::map<std::string, MLFeatureValue> predict(const std::map<std::string, MLFeatureValue>& inputs,
                                                  platform::coreml::MLState* state) const override {
        return timed([&] { return program_->predict(inputs, state); });
    }

    std::map<std::string, MLFeatureValue> predictInto(
        const std::map<std::string, MLFeatureValue>& inputs,
        const std::map<std::string, std::shared_ptr<platform::coreml::MLMultiArray>>& outputBackings) const override {
        return timed([&] { return program_->predictInto(inputs, outputBackings); });
    }

private:
    template <typename Body>
    static std::map<std::string, MLFeatureValue> timed(const Body& body) {
        // The clock is steady, so changes of the system time cannot distort a measurement.
        const auto start = Clock::now();
        auto outputs = body();
        // A prediction that throws leaves before this line and changes neither counter.
        // Predictions that overlap on several threads each add their full time: two of 10 ms side
        // by side add 20 ms.
        modelNanoseconds += std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
        ++predictionCount;
        return outputs;
    }

    std::shared_ptr<const MLModelProgram> program_;
};

}  // namespace

std::shared_ptr<platform::coreml::MLModel> timedModel(const std::filesystem::path& compiled) {
    std::ostringstream text;
    text << std::ifstream(compiled / "coremldata.bin").rdbuf();
    auto description = platform::coreml::MLModelDescription::fromJSON(text.str());
    auto program = platform::coreml::loadTorchProgram(compiled / "model.pt", description);
    return std::make_shared<platform::coreml::MLModel>(std::move(description),
                                                       std::make_shared<TimedProgram>(std::move(program)));
}

}  // namespace testsupport
