// A compiled model's description file ("coremldata.bin"): read, written back and read again,
// and its states made.
#include "fuzz/support/FuzzInput.hpp"
#include "platform/CoreML/MLModel.hpp"
#include "platform/CoreML/MLModelError.hpp"
#include "platform/CoreML/MLMultiArray.hpp"

using namespace platform::coreml;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    MLModelDescription description;
    try {
        description = MLModelDescription::fromJSON(std::string(fuzzsupport::text(data, size)));
    } catch (const MLModelError&) {
        return 0;
    }
    const auto written = description.toJSON();
    try {
        if (MLModelDescription::fromJSON(written).toJSON() != written) fuzzsupport::violated("a description reads back as written");
    } catch (const MLModelError&) {
        fuzzsupport::violated("a written description reads back");
    }

    // States up to 16 Mi elements are made; larger ones would only measure the allocator.
    constexpr std::int64_t largest = 1 << 24;
    std::int64_t elements = 0;
    for (const auto& feature : description.states) {
        const auto count = elementCount(feature.multiArrayConstraint.value().shape);
        if (count > largest - elements) return 0;
        elements += count;
    }
    const auto state = MLModel(description, nullptr, {}).makeState();
    for (const auto& [name, feature] : description.stateDescriptionsByName()) {
        if (state->tensor(name)->shape() != feature.multiArrayConstraint->shape) {
            fuzzsupport::violated("a state tensor has its described shape");
        }
    }
    return 0;
}
