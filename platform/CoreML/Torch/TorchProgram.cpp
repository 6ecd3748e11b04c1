/*
 * Loads TorchScript programs, runs predictions on them with libtorch, and compiles TorchScript
 * source into saved programs. The two extern "C" functions at the end are the way in; loading
 * compares the method's argument count with the description and wraps the module in a
 * `TorchProgram`. A prediction passes tensors laid over the caller's arrays to the method and
 * splits what comes back into outputs followed by new state values. Outputs are handed over,
 * copied or written into backings before the states are overwritten, because a result may share
 * memory with a state.
 */
#include "platform/CoreML/TorchProgram.hpp"

#include <ATen/Parallel.h>
#include <dlfcn.h>
#include <torch/csrc/jit/runtime/graph_executor.h>
#include <torch/script.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/CoreML/MLModelError.hpp"
#include "platform/CoreML/MLState.hpp"
#include "platform/Foundation/AllocatorThresholds.hpp"

namespace platform::coreml {
namespace {

// The switch has no default, so a compiler can warn when an enumerator lacks a case; the return
// after it treats a value outside the enumerators as float.
at::ScalarType scalarType(MLMultiArrayDataType dataType) {
    switch (dataType) {
    case MLMultiArrayDataType::float16: return at::kHalf;
    case MLMultiArrayDataType::float32: return at::kFloat;
    case MLMultiArrayDataType::float64: return at::kDouble;
    case MLMultiArrayDataType::int32: return at::kInt;
    }
    return at::kFloat;
}

// A tensor over the array's own storage, honouring its strides; nothing is copied.
at::Tensor tensorOver(const MLMultiArray& array) {
    // `from_blob` takes strides in elements, not bytes, and does not own the memory: the array
    // must outlive the tensor and whatever views it.
    return torch::from_blob(array.dataPointer(), array.shape(), array.strides(),
                            at::TensorOptions().dtype(scalarType(array.dataType())));
}

// Half-open range of addresses: `end` is one past the last byte. The default, 0 to 0, stands for
// an empty tensor and overlaps nothing.
struct StorageSpan {
    std::uintptr_t begin = 0;
    std::uintptr_t end = 0;
};

// The bytes a tensor's elements occupy (its strides are never negative).
StorageSpan storageSpan(const at::Tensor& tensor) {
    // A dimension of size 0 would otherwise add -1 times its stride to the sum below and give a
    // meaningless range.
    if (tensor.numel() == 0) return {};
    // Offset, in elements, of the last element. Shape [2, 3] with strides [4, 1] gives 1*4 + 2*1 =
    // 6, so seven float32 slots or 28 bytes; the gap between the rows counts as part of the span.
    std::int64_t last = 0;
    for (size_t i = 0; i < tensor.sizes().size(); ++i) last += (tensor.sizes()[i] - 1) * tensor.strides()[i];
    const auto base = reinterpret_cast<std::uintptr_t>(tensor.data_ptr());
    return {base, base + static_cast<std::uintptr_t>((last + 1) * static_cast<std::int64_t>(tensor.element_size()))};
}

// The bytes a backing's elements occupy; backings have no negative strides.
StorageSpan storageSpan(const MLMultiArray& backing) {
    const auto base = reinterpret_cast<std::uintptr_t>(backing.dataPointer());
    return {base, base + backing.storageByteSize()};
}

// Spans that merely touch do not overlap: for 100 to 128 and 128 to 140 the second test is 128 <
// 128, which is false.
bool overlap(const StorageSpan& a, const StorageSpan& b) { return a.begin < b.end && b.begin < a.end; }

// Walks from the last dimension, where the stride must be 1, multiplying up the sizes. Shape [2,
// 1, 3] needs strides 3 and 1 in its outer and inner dimensions; the middle one may have any
// stride, since an index that is always 0 never uses it.
bool hasContiguousStrides(const MLMultiArray& array) {
    std::int64_t expected = 1;
    for (size_t i = array.shape().size(); i-- > 0;) {
        if (array.shape()[i] != 1 && array.strides()[i] != expected) return false;
        expected *= array.shape()[i];
    }
    return true;
}

// Writes `tensor` (of the array's shape) into the array, converting its data type. A plain block
// copy where the layouts agree: a tensor operation costs more than the copy of a few elements.
void write(const at::Tensor& tensor, MLMultiArray& array) {
    if (array.count() == 0) return;
    // `memcpy` needs equal element types and gapless row-major order on both sides, and blocks
    // that do not overlap; `backingsFor` has ruled out overlap for the results it assigns.
    // Otherwise `copy_` converts and follows the strides.
    if (tensor.scalar_type() == scalarType(array.dataType()) && tensor.is_contiguous() && hasContiguousStrides(array)) {
        std::memcpy(array.dataPointer(), tensor.data_ptr(), static_cast<std::size_t>(array.count()) * elementSize(array.dataType()));
        return;
    }
    tensorOver(array).copy_(tensor);
}

// An array goes in as a view of the caller's storage, so a program that returns its input returns
// that same memory; `borrowedSpans` lists it for this reason. Types without a case of their own
// are taken as arrays, and their array pointer must be set.
c10::IValue argumentFor(const MLFeatureValue& value) {
    switch (value.type()) {
    case MLFeatureType::int64: return value.int64Value();
    case MLFeatureType::double_: return value.doubleValue();
    case MLFeatureType::string: return value.stringValue();
    default: return tensorOver(*value.multiArrayValue());
    }
}

// Turns a prediction's result tensors into output arrays. A result that the prediction made and
// that nothing else holds (no input, state, weight or other output), filling its storage
// contiguously in the output's data type, is handed over as it is; any other is copied once into
// fresh storage, converting. Nothing is zero-filled only to be overwritten.
class OutputArrays {
public:
    explicit OutputArrays(std::vector<StorageSpan> borrowed) : borrowed_(std::move(borrowed)) {}

    std::shared_ptr<MLMultiArray> array(const at::Tensor& tensor, MLMultiArrayDataType dataType) {
        // Both calls return the same tensor when there is nothing to change. When one does convert
        // or compact, the new tensor has storage of its own and can be handed over without a
        // second copy.
        at::Tensor owned = tensor.to(scalarType(dataType)).contiguous();
        if (!canHandOver(owned)) owned = owned.clone(at::MemoryFormat::Contiguous);
        // Recorded after a possible clone, so that the address is that of the storage the output
        // really uses.
        handedOver_.push_back(owned.storage().data());
        const auto sizes = owned.sizes();
        std::vector<std::int64_t> shape(sizes.begin(), sizes.end());
        // Derived from the shape because a contiguous tensor may still carry arbitrary strides in
        // dimensions of size 1.
        auto strides = contiguousStrides(shape);
        // The array points into the tensor's storage. The deleter does nothing when called; its
        // captured `owned` keeps that storage alive for as long as the array needs it.
        return std::make_shared<MLMultiArray>(owned.data_ptr(), std::move(shape), dataType, std::move(strides),
                                              [owned](void*) {});
    }

    // Scalar outputs may come back as plain values or as tensors; `item` needs exactly one element
    // and throws otherwise, which `run` reports as an invalid output. An array output must have
    // its constraint set, as that names the data type to convert to.
    MLFeatureValue value(const c10::IValue& result, const MLFeatureDescription& feature) {
        switch (feature.type) {
        case MLFeatureType::int64:
            return MLFeatureValue::withInt64(result.isTensor() ? result.toTensor().item<std::int64_t>() : result.toInt());
        case MLFeatureType::double_:
            return MLFeatureValue::withDouble(result.isTensor() ? result.toTensor().item<double>() : result.toDouble());
        case MLFeatureType::string: return MLFeatureValue::withString(result.toStringRef());
        default: return MLFeatureValue(array(result.toTensor(), feature.multiArrayConstraint->dataType));
        }
    }

private:
    bool canHandOver(const at::Tensor& tensor) const {
        const auto& storage = tensor.storage();
        // The tensor must be the whole of its storage. The first 2 floats of a 10-float result
        // cover 8 of 40 bytes, so they are copied instead of keeping the larger block alive.
        if (tensor.numel() == 0 || storage.use_count() != 1 || tensor.storage_offset() != 0 ||
            tensor.nbytes() != storage.nbytes()) {
            return false;
        }
        // The use count does not reveal a tensor returned twice: both results can be handles to
        // one tensor object, which holds its storage once. Without this check two outputs would
        // share memory, and writing to one would change the other.
        if (std::find(handedOver_.begin(), handedOver_.end(), storage.data()) != handedOver_.end()) return false;
        // An input or state returned as it is can also have a use count of 1, because its tensor
        // was made over the caller's memory; only the addresses give it away.
        const auto span = storageSpan(tensor);
        return std::none_of(borrowed_.begin(), borrowed_.end(), [&](const StorageSpan& other) { return overlap(span, other); });
    }

    std::vector<StorageSpan> borrowed_;
    std::vector<const void*> handedOver_;
};

void configureRuntimeOnce() {
    // Loads on several threads may arrive together; the later ones wait here until the settings
    // are in place.
    static std::once_flag once;
    std::call_once(once, [] {
        // Predictions run in parallel on the caller's threads; each one stays on its thread.
        at::set_num_threads(1);
        // The BLAS underneath keeps a thread pool of its own; keep it on the caller's thread too.
        using SetThreads = void (*)(int);
        // Looked up by name, so nothing here links against a particular BLAS; where the symbol is
        // not found, the step is skipped.
        if (auto setBlasThreads = reinterpret_cast<SetThreads>(dlsym(RTLD_DEFAULT, "openblas_set_num_threads"))) {
            setBlasThreads(1);
        }
        platform::foundation::keepLargeBlocksOnTheHeap();
    });
}

// One loaded program with its description. Both prediction methods go through `run` and are const;
// what changes during a prediction lives in locals, the caller's state or the backings.
class TorchProgram final : public MLModelProgram {
public:
    TorchProgram(torch::jit::Module module, MLModelDescription description, std::string method, bool optimizeGraph)
        : module_(std::move(module)), description_(std::move(description)), method_(std::move(method)),
          optimizeGraph_(optimizeGraph) {}

    std::map<std::string, MLFeatureValue> predict(const std::map<std::string, MLFeatureValue>& inputs,
                                                  MLState* state) const override {
        return run(inputs, state, nullptr);
    }

    // Passes no state, which `run` touches only for states that the description names.
    std::map<std::string, MLFeatureValue> predictInto(
        const std::map<std::string, MLFeatureValue>& inputs,
        const std::map<std::string, std::shared_ptr<MLMultiArray>>& outputBackings) const override {
        return run(inputs, nullptr, &outputBackings);
    }

private:
    using Backings = std::map<std::string, std::shared_ptr<MLMultiArray>>;

    // The backing of each output, when every backed output has its backing's shape and no backed
    // result lies in a backing: then each is written with one converting copy, in any order.
    // Otherwise none is written; the caller copies the fresh outputs and reports any mismatch.
    std::vector<const std::shared_ptr<MLMultiArray>*> backingsFor(const std::vector<c10::IValue>& results,
                                                                  const Backings* backings) const {
        // An empty list means that no backing is used. Otherwise there is one entry per output,
        // null where the caller gave no backing; the pointers lead into the caller's map, which
        // must stay unchanged until the writes are done.
        std::vector<const std::shared_ptr<MLMultiArray>*> targets;
        if (!backings) return targets;
        targets.resize(description_.outputs.size());
        for (size_t i = 0; i < targets.size(); ++i) {
            const auto found = backings->find(description_.outputs[i].name);
            if (found == backings->end()) continue;
            if (!results[i].isTensor()) return {};
            const auto& result = results[i].toTensor();
            if (!result.sizes().equals(found->second->shape())) return {};
            const auto span = storageSpan(result);
            // Compared with every backing, not just its own: writing one output could otherwise
            // overwrite another result that has yet to be read.
            for (const auto& [name, backing] : *backings) {
                if (overlap(span, storageSpan(*backing))) return {};
            }
            targets[i] = &found->second;
        }
        return targets;
    }

    // The caller's storage that the program saw: input and state arrays.
    std::vector<StorageSpan> borrowedSpans(const std::map<std::string, MLFeatureValue>& inputs, MLState* state) const {
        std::vector<StorageSpan> spans;
        for (const auto& [name, value] : inputs) {
            if (value.type() == MLFeatureType::multiArray && value.multiArrayValue()) {
                spans.push_back(storageSpan(*value.multiArrayValue()));
            }
        }
        for (const auto& feature : description_.states) spans.push_back(storageSpan(*state->tensor(feature.name)));
        return spans;
    }

    std::map<std::string, MLFeatureValue> run(const std::map<std::string, MLFeatureValue>& inputs, MLState* state,
                                              const Backings* backings) const {
        // Lasts for the whole call, since the copies into arrays below are tensor operations too
        // and need no gradient tracking either.
        c10::InferenceMode inferenceMode;
        // The runtime's switch is per thread: set it on every prediction's own.
        torch::jit::GraphOptimizerEnabledGuard optimizer(optimizeGraph_);
        std::vector<c10::IValue> arguments;
        arguments.reserve(description_.inputs.size() + description_.states.size());
        for (const auto& feature : description_.inputs) {
            const auto found = inputs.find(feature.name);
            // Arguments are matched by position, in the description's order. An input the caller
            // left out is passed as None, which keeps the ones after it in place.
            arguments.push_back(found == inputs.end() ? c10::IValue() : argumentFor(found->second));
        }
        // States follow the inputs as views of their own storage, so a program that updates one in
        // place changes the caller's state directly.
        for (const auto& feature : description_.states) arguments.push_back(tensorOver(*state->tensor(feature.name)));

        c10::IValue result;
        try {
            result = module_.get_method(method_)(std::move(arguments));
        } catch (const c10::Error& error) {
            throw MLModelError(MLModelError::Code::generic, std::string("prediction failed: ") + error.what_without_backtrace());
        } catch (const std::exception& error) {
            throw MLModelError(MLModelError::Code::generic, std::string("prediction failed: ") + error.what());
        }

        // Outputs come first, then the new value of each state: with two outputs and one state,
        // three values are expected and `results[2]` is the state. The indexing below relies on
        // this count.
        const auto expected = description_.outputs.size() + description_.states.size();
        std::vector<c10::IValue> results;
        if (result.isTuple()) {
            const auto& elements = result.toTupleRef().elements();
            results.assign(elements.begin(), elements.end());
        } else if (result.isList()) {
            for (const auto& element : result.toListRef()) results.push_back(element);
        } else {
            results.push_back(result);
        }
        if (results.size() != expected) {
            throw MLModelError(MLModelError::Code::generic, "the program returned " + std::to_string(results.size()) +
                                                                " values, the description names " + std::to_string(expected));
        }

        std::map<std::string, MLFeatureValue> outputs;
        try {
            // Backings are written last, so that an output that fails to convert leaves them as they were.
            const auto targets = backingsFor(results, backings);
            const auto isBacked = [&](size_t i) { return !targets.empty() && targets[i]; };
            // Knows the input and state storage, so an output that is a view of a state is copied
            // here, before the loop over the states changes that memory.
            OutputArrays fresh(borrowedSpans(inputs, state));
            for (size_t i = 0; i < description_.outputs.size(); ++i) {
                if (!isBacked(i)) outputs.emplace(description_.outputs[i].name, fresh.value(results[i], description_.outputs[i]));
            }
            for (size_t i = 0; i < description_.outputs.size(); ++i) {
                if (!isBacked(i)) continue;
                write(results[i].toTensor(), **targets[i]);
                outputs.emplace(description_.outputs[i].name, MLFeatureValue(*targets[i]));
            }
            for (size_t i = 0; i < description_.states.size(); ++i) {
                const auto& target = *state->tensor(description_.states[i].name);
                const auto updated = results[description_.outputs.size() + i].toTensor();
                // `copy_` would broadcast a smaller result across the state, say shape [1] over
                // [4], without an error.
                if (!updated.sizes().equals(target.shape())) {
                    throw MLModelError(MLModelError::Code::generic,
                                       "the program returned state \"" + description_.states[i].name + "\" in another shape");
                }
                tensorOver(target).copy_(updated);
            }
        } catch (const c10::Error& error) {
            throw MLModelError(MLModelError::Code::generic, std::string("prediction output is invalid: ") + error.what_without_backtrace());
        }
        return outputs;
    }

    torch::jit::Module module_;
    MLModelDescription description_;
    std::string method_;
    bool optimizeGraph_;
};

}  // namespace
}  // namespace platform::coreml

using namespace platform::coreml;

// The module's entry points, found by name when the runtime is loaded.
extern "C" std::shared_ptr<const MLModelProgram> sonavoxLoadTorchProgram(const std::filesystem::path& program,
                                                                        const MLModelDescription& description,
                                                                        const std::string& methodName,
                                                                        bool optimizeGraph) {
    // Comes before the first use of the runtime, so that loading already runs with these settings.
    configureRuntimeOnce();
    torch::jit::Module module;
    try {
        module = torch::jit::load(program.string());
        // Switches layers such as dropout and batch normalisation to their inference behaviour.
        module.eval();
    } catch (const c10::Error& error) {
        throw MLModelError(MLModelError::Code::io,
                           "corrupt model program " + program.string() + ": " + error.what_without_backtrace());
    }
    const auto method = module.find_method(methodName);
    if (!method) {
        throw MLModelError(MLModelError::Code::io, "model program " + program.string() + " has no " + methodName + " method");
    }
    // Checked here so that a mismatch fails at load time and not in the first prediction. Two
    // inputs and one state need a method with four schema arguments, the first being self.
    const auto takes = method->function().getSchema().arguments().size() - 1;  // without self
    const auto described = description.inputs.size() + description.states.size();
    if (takes != described) {
        throw MLModelError(MLModelError::Code::io, "model program " + program.string() + " takes " + std::to_string(takes) +
                                                       " arguments, its description names " + std::to_string(described));
    }
    return std::make_shared<TorchProgram>(std::move(module), description, methodName, optimizeGraph);
}

extern "C" void sonavoxCompileTorchProgram(const std::string& source,
                                           const std::vector<std::pair<std::string, std::filesystem::path>>& submodules,
                                           const std::filesystem::path& program) {
    try {
        torch::jit::Module module("__torch__.SonavoxModel");
        // Registered before `define`, which compiles the source at once and must be able to
        // resolve each `self.name`. Saving then writes the submodules into the same program file.
        for (const auto& [name, path] : submodules) module.register_module(name, torch::jit::load(path.string()));
        module.define(source);
        module.save(program.string());
    } catch (const c10::Error& error) {
        throw MLModelError(MLModelError::Code::io, std::string("model source does not compile: ") + error.what_without_backtrace());
    } catch (const std::exception& error) {
        throw MLModelError(MLModelError::Code::io, std::string("model source does not compile: ") + error.what());
    }
}
