/*
 * Checks MLModel from loading to prediction against small torch programs. FixtureModel gathers a
 * model description and a Python source, and then either writes a compiled folder or package,
 * loads it at once, or wraps a C++ callback instead of a source. Inputs built with arrayOf and
 * features go into prediction, alone or with options that name output backings, or with a state
 * that carries values from one call to the next. The failure tables compare the error code and a
 * part of the message, so changing either in the implementation breaks them. Tests that write
 * fixtures do so under a temporary directory of their own.
 */
#include "platform/CoreML/MLModel.hpp"
#include "platform/CoreML/MLModel+Compilation.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <thread>

#include "tests/support/FixtureModel.hpp"
#include "tests/support/SandboxedHome.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace platform::coreml {
namespace {

using testsupport::FixtureModel;
using testsupport::TemporaryDirectory;
using Type = MLMultiArrayDataType;

// Values are stored in logical order, whatever the shape. Elements beyond the given values keep
// the zero of a fresh array, so arrayOf({1, 7}, {}) is seven zeros; tests use that where the shape
// or type matters and the contents do not.
std::shared_ptr<MLMultiArray> arrayOf(std::vector<std::int64_t> shape, std::vector<float> values, Type type = Type::float32) {
    auto array = std::make_shared<MLMultiArray>(std::move(shape), type);
    for (size_t i = 0; i < values.size(); ++i) array->set(static_cast<std::int64_t>(i), values[i]);
    return array;
}

MLDictionaryFeatureProvider features(std::map<std::string, MLFeatureValue> values) {
    return MLDictionaryFeatureProvider(std::move(values));
}

// The program returns its results in the order the outputs are declared, y before total. The bias
// of shape {1, 1} broadcasts over the four elements of x, and the sum is reshaped because sum()
// gives a tensor without dimensions while total is declared as {1}. For x = 1, 2, 3, 4 and bias
// 0.5, y is 2.5, 4.5, 6.5, 8.5 and total is 22.
FixtureModel affine() {
    return std::move(FixtureModel("Affine")
                         .input("x", Type::float32, {1, 4})
                         .input("bias", Type::float32, {1, 1})
                         .output("y", Type::float32, {1, 4})
                         .output("total", Type::float32, {1})
                         .metadata("com.example.version", "3")
                         .source("def forward(self, x, bias):\n"
                                 "    y = x * 2.0 + bias\n"
                                 "    return y, y.sum().reshape([1])\n"));
}

TEST(MLModel, LoadsACompiledFixtureAndPredicts) {
    const TemporaryDirectory directory;
    const auto folder = affine().write(directory.path());
    EXPECT_EQ(folder, directory / "Affine.mlmodelc");

    const auto model = MLModel::load(folder, {.computeUnits = MLComputeUnits::cpuOnly});
    const auto& description = model->modelDescription();
    EXPECT_EQ(description.inputDescriptionsByName().at("x").multiArrayConstraint->shape, (std::vector<std::int64_t>{1, 4}));
    EXPECT_EQ(description.outputDescriptionsByName().count("total"), 1u);
    EXPECT_EQ(description.metadata.at("com.example.version"), "3");
    EXPECT_EQ(model->configuration().computeUnits, MLComputeUnits::cpuOnly);

    const auto output = model->prediction(features({{"x", arrayOf({1, 4}, {1, 2, 3, 4})}, {"bias", arrayOf({1, 1}, {0.5f})}}));
    // The names come back as a sorted set, so total precedes y although y is declared first.
    EXPECT_EQ(output->featureNames(), (std::set<std::string>{"total", "y"}));
    EXPECT_EQ(output->multiArray("y")->floats(), (std::vector<float>{2.5f, 4.5f, 6.5f, 8.5f}));
    EXPECT_EQ(output->multiArray("total")->floats(), (std::vector<float>{22.0f}));
}

TEST(MLModel, ReadsStridedInputsAndWritesIntoOutputBackings) {
    const TemporaryDirectory directory;
    const auto model = affine().load(directory.path());

    // The row of four sits at the start of a 16-float block, as its strides {16, 1} say. The other
    // twelve floats keep -9, so reading past the row would distort y or total.
    std::vector<float> paddedStorage(16, -9.0f);
    auto paddedInput = std::make_shared<MLMultiArray>(paddedStorage.data(), std::vector<std::int64_t>{1, 4}, Type::float32,
                                                      std::vector<std::int64_t>{16, 1});
    for (int i = 0; i < 4; ++i) paddedInput->set(i, i);

    // The output row is padded as well, here to 32 floats. With x = 0, 1, 2, 3 and bias 1, y
    // becomes 1, 3, 5, 7, and the fifth float must still be -1, which shows that the write ends
    // with the row.
    std::vector<float> backingStorage(32, -1.0f);
    auto backing = std::make_shared<MLMultiArray>(backingStorage.data(), std::vector<std::int64_t>{1, 4}, Type::float32,
                                                  std::vector<std::int64_t>{32, 1});
    MLPredictionOptions options;
    options.outputBackings["y"] = backing;
    const auto output = model->prediction(features({{"x", paddedInput}, {"bias", arrayOf({1, 1}, {1})}}), options);

    // This compares pointers: the provider returns the caller's own array, not a copy with equal
    // contents.
    EXPECT_EQ(output->multiArray("y"), backing);
    EXPECT_EQ(std::vector<float>(backingStorage.begin(), backingStorage.begin() + 5), (std::vector<float>{1, 3, 5, 7, -1}));
    // An output without a backing still gets an array when another output has one.
    EXPECT_NE(output->multiArray("total"), nullptr);
}

// Each array is read as one input and then overwritten with the output that was calculated from
// the other. h must become 2 + 1 = 3 and c must become 1 * 10 = 10. Had h been overwritten before
// c_out was calculated, c would end up as 3 * 10 = 30.
TEST(MLModel, BackingsMayBeTheInputArraysThemselves) {
    const TemporaryDirectory directory;
    const auto model = FixtureModel("Decoder")
                           .input("h_in", Type::float32, {2, 1, 3})
                           .input("c_in", Type::float32, {2, 1, 3})
                           .output("h_out", Type::float32, {2, 1, 3})
                           .output("c_out", Type::float32, {2, 1, 3})
                           .source("def forward(self, h, c):\n    return c + 1.0, h * 10.0\n")
                           .load(directory.path());
    auto h = arrayOf({2, 1, 3}, {1, 1, 1, 1, 1, 1});
    auto c = arrayOf({2, 1, 3}, {2, 2, 2, 2, 2, 2});
    MLPredictionOptions options;
    options.outputBackings = {{"h_out", h}, {"c_out", c}};
    model->prediction(features({{"h_in", h}, {"c_in", c}}), options);
    EXPECT_EQ(h->floats(), std::vector<float>(6, 3.0f));   // from the old c
    EXPECT_EQ(c->floats(), std::vector<float>(6, 10.0f));  // from the old h
}

// Here the program calculates nothing and returns its inputs crossed over, so a result may be the
// very storage that another backing is about to overwrite. Copying c into h first and then h into
// c would leave 2 in both arrays. The expected 2 and 1 need the old contents kept until both
// backings are written.
TEST(MLModel, BackingsReadAsInputsGetTheResultsEvenWhenTheResultsAreTheInputs) {
    const TemporaryDirectory directory;
    const auto model = FixtureModel("Swap")
                           .input("h_in", Type::float32, {2, 1, 3})
                           .input("c_in", Type::float32, {2, 1, 3})
                           .output("h_out", Type::float32, {2, 1, 3})
                           .output("c_out", Type::float32, {2, 1, 3})
                           .source("def forward(self, h, c):\n    return c, h\n")
                           .load(directory.path());
    auto h = arrayOf({2, 1, 3}, {1, 1, 1, 1, 1, 1});
    auto c = arrayOf({2, 1, 3}, {2, 2, 2, 2, 2, 2});
    MLPredictionOptions options;
    options.outputBackings = {{"h_out", h}, {"c_out", c}};
    const auto output = model->prediction(features({{"h_in", h}, {"c_in", c}}), options);
    EXPECT_EQ(output->multiArray("h_out"), h);
    EXPECT_EQ(h->floats(), std::vector<float>(6, 2.0f));
    EXPECT_EQ(c->floats(), std::vector<float>(6, 1.0f));
}

// The program's result is float32 while y is declared float16, so the conversion has to give the
// same values with and without a backing.
TEST(MLModel, BackingsTakeTheOutputsDataType) {
    const TemporaryDirectory directory;
    const auto model = FixtureModel("Halves")
                           .input("x", Type::float32, {3})
                           .output("y", Type::float16, {3})
                           .source("def forward(self, x):\n    return x / 3.0\n")
                           .load(directory.path());
    // The third value overflows on purpose: 1e6 / 3 is about 333333, above the largest finite
    // float16 of 65504, so it becomes infinity.
    const auto input = features({{"x", arrayOf({3}, {1, 2, 1e6f})}});
    const auto fresh = model->prediction(input)->multiArray("y");
    // With stride 2 the three elements occupy storage 0, 2 and 4. The slots between them are gaps,
    // and storage[1] must stay zero after the prediction.
    std::vector<accelerate::Float16Bits> storage(6, 0);
    auto backing = std::make_shared<MLMultiArray>(storage.data(), std::vector<std::int64_t>{3}, Type::float16,
                                                  std::vector<std::int64_t>{2});
    MLPredictionOptions options;
    options.outputBackings["y"] = backing;
    EXPECT_EQ(model->prediction(input, options)->multiArray("y"), backing);
    EXPECT_EQ(backing->floats(), fresh->floats());
    EXPECT_EQ(fresh->get(2), std::numeric_limits<double>::infinity());
    EXPECT_EQ(storage[1], 0);

    // A backing of another type than the output's gets the output's values, converted.
    auto wide = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{3}, Type::float32);
    // The values pass through float16 before they reach this float32 array. Its third element is
    // therefore infinity and not 333333, and its first is one third rounded to float16, just as in
    // the fresh output.
    options.outputBackings["y"] = wide;
    model->prediction(input, options);
    EXPECT_EQ(wide->floats(), fresh->floats());
}

// Backings have to be checked as a whole before the first one is written. Each round pairs a valid
// backing for y with one that must be refused, and y must still hold its -1 values afterwards.
TEST(MLModel, AFailingBackingLeavesTheOthersUnwritten) {
    const TemporaryDirectory directory;
    const auto model = affine().load(directory.path());
    const auto input = features({{"x", arrayOf({1, 4}, {1, 2, 3, 4})}, {"bias", arrayOf({1, 1}, {0})}});
    // The first extra has two elements where total has one; the second names an output the model
    // does not have. Both count as wrong parameters, not as wrong features.
    const std::pair<std::string, std::shared_ptr<MLMultiArray>> extras[] = {
        {"total", std::make_shared<MLMultiArray>(std::vector<std::int64_t>{2}, Type::float32)},
        {"absent", std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1}, Type::float32)},
    };
    // A fresh y in each round keeps a write in the first round from hiding or causing a failure in
    // the second.
    for (const auto& [name, extra] : extras) {
        auto y = arrayOf({1, 4}, {-1, -1, -1, -1});
        MLPredictionOptions options;
        options.outputBackings = {{"y", y}, {name, extra}};
        try {
            model->prediction(input, options);
            ADD_FAILURE() << name;
        } catch (const MLModelError& error) {
            EXPECT_EQ(error.code(), MLModelError::Code::parameters) << name;
        }
        EXPECT_EQ(y->floats(), std::vector<float>(4, -1.0f)) << name;
    }
}

// Outputs without backings hand over the program's own results where nothing else holds them:
// whatever the program returned, each output is storage of its own that the caller may change.
TEST(MLModel, FreshOutputsShareStorageWithNoInputAndNoOtherOutput) {
    const TemporaryDirectory directory;
    // The return statement covers the ways results can share storage: x is the input itself, y is
    // returned twice and once more for a float16 output, and the slice is a view into a larger
    // tensor. That slice takes elements 1 and 2 of 3, 6, 9, 12, which are 6 and 9.
    const auto model = FixtureModel("Aliases")
                           .input("x", Type::float32, {4})
                           .output("same", Type::float32, {4})
                           .output("first", Type::float32, {4})
                           .output("second", Type::float32, {4})
                           .output("slice", Type::float32, {2})
                           .output("half", Type::float16, {4})
                           .source("def forward(self, x):\n"
                                   "    y = x * 2.0\n"
                                   "    return x, y, y, (x * 3.0)[1:3], y\n")
                           .load(directory.path());
    auto x = arrayOf({4}, {1, 2, 3, 4});
    const auto output = model->prediction(features({{"x", x}}));
    const std::vector<std::string> names{"same", "first", "second", "slice", "half"};
    // Every output gets its own marker in element 0, from -100 for same to -500 for half. If two
    // outputs shared storage, the later marker would replace the earlier one, and if same shared
    // storage with x, the input check below would see -100.
    for (size_t i = 0; i < names.size(); ++i) output->multiArray(names[i])->set(0, -100.0 * static_cast<double>(i + 1));

    EXPECT_EQ(x->floats(), (std::vector<float>{1, 2, 3, 4}));
    EXPECT_EQ(output->multiArray("same")->floats(), (std::vector<float>{-100, 2, 3, 4}));
    EXPECT_EQ(output->multiArray("first")->floats(), (std::vector<float>{-200, 4, 6, 8}));
    EXPECT_EQ(output->multiArray("second")->floats(), (std::vector<float>{-300, 4, 6, 8}));
    EXPECT_EQ(output->multiArray("slice")->floats(), (std::vector<float>{-400, 9}));
    EXPECT_EQ(output->multiArray("half")->dataType(), Type::float16);
    EXPECT_EQ(output->multiArray("half")->floats(), (std::vector<float>{-500, 4, 6, 8}));
    for (const auto& name : names) EXPECT_TRUE(output->multiArray(name)->isContiguous()) << name;

    // The outputs outlive the prediction and the model.
    const auto kept = output->multiArray("first");
    // The marker written above is part of the new input: -200, 4, 6, 8 doubles to -400, 8, 12, 16.
    EXPECT_EQ(model->prediction(features({{"x", kept}}))->multiArray("first")->floats(), (std::vector<float>{-400, 8, 12, 16}));
}

// A state follows the inputs as an argument of the program, and its new value follows the outputs
// in the return. The new value is stored in the state object passed to prediction, not in the
// model, so the caller decides which calls build on each other.
TEST(MLModel, KeepsStateBetweenPredictions) {
    const TemporaryDirectory directory;
    const auto model = FixtureModel("Accumulator")
                           .input("x", Type::float32, {2})
                           .output("total", Type::float32, {1})
                           .state("sum", Type::float16, {1})
                           .source("def forward(self, x, sum):\n"
                                   "    updated = sum + x.sum().to(sum.dtype)\n"
                                   "    return updated.float(), updated\n")
                           .load(directory.path());
    // A model that declares a state refuses a prediction without one; it does not fall back to a
    // zeroed state.
    EXPECT_THROW(model->prediction(features({{"x", arrayOf({2}, {1, 2})}})), MLModelError);

    // Both states start at zero and stay apart. The first collects 1 + 2 and then 0.5 + 0.25,
    // giving 3.75, a value float16 holds exactly.
    const auto state = model->makeState();
    const auto other = model->makeState();
    model->prediction(features({{"x", arrayOf({2}, {1, 2})}}), *state);
    const auto output = model->prediction(features({{"x", arrayOf({2}, {0.5f, 0.25f})}}), *state);
    EXPECT_EQ(output->multiArray("total")->floats(), (std::vector<float>{3.75f}));
    // The callback works on the state's own array, so setting 100 here changes what the next
    // prediction starts from: 100 + 0 + 1 = 101. The other state has seen no prediction yet and
    // gives 1.
    state->withMultiArray("sum", [](MLMultiArray& sum) {
        EXPECT_EQ(sum.dataType(), Type::float16);
        EXPECT_EQ(sum[0], 3.75);
        sum.set(0, 100);
    });
    EXPECT_EQ(model->prediction(features({{"x", arrayOf({2}, {0, 1})}}), *state)->multiArray("total")->floats()[0], 101.0f);
    EXPECT_EQ(model->prediction(features({{"x", arrayOf({2}, {0, 1})}}), *other)->multiArray("total")->floats()[0], 1.0f);
    EXPECT_THROW(state->withMultiArray("missing", [](MLMultiArray&) {}), MLModelError);
}

// Eight threads share one model without any locking by the caller. Each call uses a value that no
// other call uses, so a result mixed up between threads shows as a wrong total: four elements
// doubled make 8 * value. The largest, 8 * 749 = 5992, is exact in float32, which allows the plain
// comparison.
TEST(MLModel, ServesPredictionsFromManyThreadsAtOnce) {
    const TemporaryDirectory directory;
    const auto model = affine().load(directory.path());
    std::vector<std::jthread> threads;
    std::atomic<int> wrong = 0;
    for (int t = 0; t < 8; ++t) {
        // The thread number is captured by value because the loop goes on changing t while the
        // threads run. An exception that left this lambda would end the whole process, so wrong
        // results are counted here and checked after the join.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                const float value = static_cast<float>(t * 100 + i);
                const auto output = model->prediction(
                    features({{"x", arrayOf({1, 4}, {value, value, value, value})}, {"bias", arrayOf({1, 1}, {0})}}));
                if (output->multiArray("total")->floats()[0] != 8 * value) ++wrong;
            }
        });
    }
    // Destroying a jthread joins it, so this line waits for all the threads. Reading the counter
    // earlier could miss errors from calls still running.
    threads.clear();
    EXPECT_EQ(wrong, 0);
}

// The bounds are given per dimension as lowest and highest size. The first dimension is fixed at
// 1, which refuses {2, 7}; the second has -1 as its upper bound and accepts a length of 7 although
// the default shape is {1, 1}.
TEST(MLModel, RangedInputsAcceptEveryShapeWithinTheirBounds) {
    const TemporaryDirectory directory;
    const auto model = FixtureModel("Summer")
                           .rangedInput("x", Type::float32, {1, 1}, {{1, 1}, {1, -1}})
                           .output("n", Type::int32, {1})
                           .source("def forward(self, x):\n    return torch.tensor([x.size(1)])\n")
                           .load(directory.path());
    // The program reports the length it sees, so 7 shows that the real shape arrived and not the
    // default one. torch.tensor makes int64 values here, so the result is also converted to the
    // declared int32.
    EXPECT_EQ(model->prediction(features({{"x", arrayOf({1, 7}, {})}}))->multiArray("n")->floats()[0], 7.0f);
    EXPECT_THROW(model->prediction(features({{"x", arrayOf({2, 7}, {})}})), MLModelError);
}

struct LoadFailure {
    const char* name;
    // Receives an empty directory, builds the faulty folder in it and returns the path that is
    // then loaded.
    std::function<std::filesystem::path(const std::filesystem::path&)> prepare;
    MLModelError::Code code;
    const char* messagePart;
};

TEST(MLModel, LoadFailuresAreTyped) {
    // The cases separate what the caller can act on: io for a folder that is missing, incomplete
    // or damaged, and unsupportedModelFormat for one that is laid out differently.
    const LoadFailure failures[] = {
        {"missing folder", [](const auto& dir) { return dir / "Nothing.mlmodelc"; }, MLModelError::Code::io, "no compiled model"},
        {"no description",
         [](const auto& dir) {
             const auto folder = affine().write(dir);
             // Starting from a complete folder and removing one file makes that file the sole
             // cause of the error.
             std::filesystem::remove(folder / "coremldata.bin");
             return folder;
         },
         MLModelError::Code::io, "has no coremldata.bin"},
        {"corrupt description",
         [](const auto& dir) {
             const auto folder = affine().write(dir);
             // Opening the stream truncates the description already written, which leaves JSON
             // that breaks off inside an array.
             std::ofstream(folder / "coremldata.bin") << "{\"inputs\": [";
             return folder;
         },
         MLModelError::Code::io, "corrupt model description"},
        {"corrupt program",
         [](const auto& dir) {
             const auto folder = affine().write(dir);
             // The description stays readable, so the load gets as far as the program before it
             // fails.
             std::ofstream(folder / "model.pt") << "not a zip archive";
             return folder;
         },
         MLModelError::Code::io, "corrupt model program"},
        {"real Core ML program",
         [](const auto& dir) {
             // This folder has model.mil and a description in another encoding. It must be
             // reported as a format that is not supported, although its description could also
             // pass for a corrupt one.
             const auto folder = dir / "Real.mlmodelc";
             std::filesystem::create_directories(folder / "weights");
             std::ofstream(folder / "coremldata.bin") << std::string("\x08\x01\x12", 3);
             std::ofstream(folder / "model.mil") << "program(1.0)";
             return folder;
         },
         MLModelError::Code::unsupportedModelFormat, "not supported"},
        {"program takes other arguments",
         [](const auto& dir) {
             // The source is valid by itself, so writing succeeds. The conflict is with the
             // description, which declares one input and no state while forward takes two
             // arguments, and it has to surface at load and not at the first prediction.
             return FixtureModel("Mismatch")
                 .input("x", Type::float32, {1})
                 .output("y", Type::float32, {1})
                 .source("def forward(self, x, y):\n    return x + y\n")
                 .write(dir);
         },
         MLModelError::Code::io, "takes 2 arguments"},
    };
    for (const auto& failure : failures) {
        const TemporaryDirectory directory;
        // Preparation stays outside the try block, so an error while the fixture is written is not
        // mistaken for the expected load failure.
        const auto folder = failure.prepare(directory.path());
        try {
            MLModel::load(folder);
            ADD_FAILURE() << failure.name << " loaded";
        } catch (const MLModelError& error) {
            EXPECT_EQ(error.code(), failure.code) << failure.name;
            EXPECT_NE(std::string(error.what()).find(failure.messagePart), std::string::npos) << failure.name << ": " << error.what();
        }
    }
}

// Two functions over one state: "add" accumulates into it, "read" scales what it holds.
FixtureModel counter() {
    // Inputs and outputs belong to the function named before them, while the state declared ahead
    // of the first function belongs to both. Both methods must return the state last, which is why
    // read passes count through unchanged.
    return std::move(FixtureModel("Counter")
                         .state("count", Type::float16, {2})
                         .function("add")
                         .input("x", Type::float32, {2})
                         .output("total", Type::float32, {1})
                         .function("read")
                         .input("scale", Type::float32, {1})
                         .output("value", Type::float32, {2})
                         .source("def add(self, x, count):\n"
                                 "    updated = count + x.to(count.dtype)\n"
                                 "    return updated.float().sum().reshape([1]), updated\n"
                                 "def read(self, scale, count):\n"
                                 "    return count.float() * scale, count\n"));
}

// The same folder is loaded twice, once per function, giving two models that describe only their
// own inputs and outputs. What connects them is the state object handed to both.
TEST(MLModel, FunctionsOfOneModelShareOneState) {
    const TemporaryDirectory directory;
    const auto folder = counter().write(directory.path());
    const auto add = MLModel::load(folder, {.functionName = "add"});
    const auto read = MLModel::load(folder, {.functionName = "read"});
    EXPECT_EQ(add->modelDescription().inputDescriptionsByName().count("x"), 1u);
    EXPECT_EQ(add->modelDescription().outputs.size(), 1u);
    EXPECT_EQ(read->modelDescription().outputDescriptionsByName().count("value"), 1u);
    EXPECT_EQ(read->configuration().functionName, "read");

    // A state made by either function serves both, predictions alternating.
    for (const auto& maker : {add, read}) {
        const auto state = maker->makeState();
        // From zero, add stores 1, 2 and returns 3, and read scales that by 10. The second add
        // makes the state 1.5, 2 with total 3.5, and the second read returns 3, 4. The numbers are
        // the same whichever function made the state.
        EXPECT_EQ(add->prediction(features({{"x", arrayOf({2}, {1, 2})}}), *state)->multiArray("total")->floats()[0], 3.0f);
        EXPECT_EQ(read->prediction(features({{"scale", arrayOf({1}, {10})}}), *state)->multiArray("value")->floats(),
                  (std::vector<float>{10, 20}));
        EXPECT_EQ(add->prediction(features({{"x", arrayOf({2}, {0.5f, 0})}}), *state)->multiArray("total")->floats()[0], 3.5f);
        EXPECT_EQ(read->prediction(features({{"scale", arrayOf({1}, {2})}}), *state)->multiArray("value")->floats(),
                  (std::vector<float>{3, 4}));
    }

    // A state of other names, types or shapes is refused before the program runs.
    const auto accumulator = FixtureModel("Other").input("x", Type::float32, {2}).output("total", Type::float32, {1});
    // Each state differs from the declared float16 count of shape {2} in one respect. The shape
    // {1, 2} has the same two elements, so comparing element counts would not be enough.
    const std::pair<const char*, std::shared_ptr<MLState>> foreign[] = {
        {"other type", std::make_shared<MLState>(std::map<std::string, std::shared_ptr<MLMultiArray>>{
                           {"count", std::make_shared<MLMultiArray>(std::vector<std::int64_t>{2}, Type::float32)}})},
        {"other shape", std::make_shared<MLState>(std::map<std::string, std::shared_ptr<MLMultiArray>>{
                            {"count", std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 2}, Type::float16)}})},
        {"other name", std::make_shared<MLState>(std::map<std::string, std::shared_ptr<MLMultiArray>>{
                           {"sum", std::make_shared<MLMultiArray>(std::vector<std::int64_t>{2}, Type::float16)}})},
    };
    for (const auto& [name, state] : foreign) {
        try {
            add->prediction(features({{"x", arrayOf({2}, {1, 1})}}), *state);
            ADD_FAILURE() << name << " accepted";
        } catch (const MLModelError& error) {
            EXPECT_EQ(error.code(), MLModelError::Code::featureType) << name;
            // The message names the state the model expects, even where the given state holds only
            // sum.
            EXPECT_NE(std::string(error.what()).find("\"count\""), std::string::npos) << name << ": " << error.what();
        }
    }
}

// A choice that does not fit the model is a parameters error, while a folder whose program lacks a
// function it declares is an io error.
TEST(MLModel, FunctionChoicesThatCannotLoadAreClear) {
    const TemporaryDirectory directory;
    const auto bundle = counter().write(directory / "bundle");
    const auto single = affine().write(directory / "single");
    // The description declares add but the source defines only forward. Writing accepts this, and
    // the load reports it.
    const auto missingMethod = FixtureModel("Missing")
                                   .function("add")
                                   .input("x", Type::float32, {1})
                                   .output("y", Type::float32, {1})
                                   .source("def forward(self, x):\n    return x\n")
                                   .write(directory / "missing");
    // The single-function model appears twice because one error must contain both parts: the
    // function asked for and the reason it cannot exist. Leaving out the name is an error for the
    // bundle, as no function is picked by default, and forward gets no special treatment there.
    const struct {
        std::filesystem::path folder;
        std::optional<std::string> function;
        MLModelError::Code code;
        const char* messagePart;
    } cases[] = {
        {single, "decode", MLModelError::Code::parameters, "function \"decode\" of "},
        {single, "decode", MLModelError::Code::parameters, "a single-function model has no functions"},
        {bundle, "decode", MLModelError::Code::parameters, "no such function (it has add, read)"},
        {bundle, "forward", MLModelError::Code::parameters, "no such function"},
        {bundle, std::nullopt, MLModelError::Code::parameters, "is a multi-function model: choose one of its functions (add, read)"},
        {missingMethod, "add", MLModelError::Code::io, "has no add method"},
    };
    for (const auto& entry : cases) {
        const auto label = entry.folder.filename().string() + " " + entry.function.value_or("(none)");
        try {
            MLModel::load(entry.folder, {.functionName = entry.function});
            ADD_FAILURE() << label << " loaded";
        } catch (const MLModelError& error) {
            EXPECT_EQ(error.code(), entry.code) << label;
            EXPECT_NE(std::string(error.what()).find(entry.messagePart), std::string::npos) << label << ": " << error.what();
        }
    }
}

// The compiled copy lives in the temporary folder only while it loads, also when the load fails.
TEST(MLModel, CompilingAndLoadingAPackageLeavesNoCompiledCopyBehind) {
    const TemporaryDirectory directory;
    const testsupport::SandboxedHome home;
    // The package is written to directory and not to home.temporary(), so the latter is empty
    // afterwards only if compileAndLoad has removed what it put there.
    const auto model = compileAndLoad(affine().writePackage(directory.path()), {.computeUnits = MLComputeUnits::cpuOnly});
    EXPECT_EQ(model->configuration().computeUnits, MLComputeUnits::cpuOnly);
    const auto output = model->prediction(features({{"x", arrayOf({1, 4}, {1, 2, 3, 4})}, {"bias", arrayOf({1, 1}, {0.5f})}}));
    EXPECT_EQ(output->multiArray("total")->floats(), (std::vector<float>{22.0f}));
    EXPECT_TRUE(std::filesystem::is_empty(home.temporary()));

    // This package can be written, but its program takes more arguments than the description
    // declares, so the failure comes after compilation has started and the clean-up on the error
    // path is what gets checked.
    const auto mismatch = FixtureModel("Mismatch")
                              .input("x", Type::float32, {1})
                              .output("y", Type::float32, {1})
                              .source("def forward(self, x, y):\n    return x + y\n")
                              .writePackage(directory.path());
    EXPECT_THROW(compileAndLoad(mismatch), MLModelError);
    EXPECT_TRUE(std::filesystem::is_empty(home.temporary()));
}

// The name y is undefined in the source, so the program itself does not compile and write throws.
// A mismatch between program and description, in contrast, gets through write and fails at load.
TEST(MLModel, SourceThatDoesNotCompileFailsToWrite) {
    const TemporaryDirectory directory;
    EXPECT_THROW(FixtureModel("Broken").input("x", Type::float32, {1}).source("def forward(self, x):\n    return y\n").write(directory.path()),
                 MLModelError);
}

TEST(MLModel, BadInputsAreTypedErrors) {
    const TemporaryDirectory directory;
    const auto model = affine().load(directory.path());
    const auto bias = arrayOf({1, 1}, {0});
    // Each case breaks one rule and keeps the other input valid. Inputs are not converted: float16
    // for a float32 input is refused, unlike output backings, which accept another type. The int64
    // case passes a plain number where an array is expected.
    const std::pair<const char*, MLDictionaryFeatureProvider> cases[] = {
        {"is missing", features({{"x", arrayOf({1, 4}, {})}})},
        {"has shape 1 x 5", features({{"x", arrayOf({1, 5}, {})}, {"bias", bias}})},
        {"is a int64", features({{"x", MLFeatureValue::withInt64(3)}, {"bias", bias}})},
        {"\"x\" holds float16, the model takes float32", features({{"x", arrayOf({1, 4}, {}, Type::float16)}, {"bias", bias}})},
        {"\"bias\" holds int32", features({{"x", arrayOf({1, 4}, {})}, {"bias", arrayOf({1, 1}, {0}, Type::int32)}})},
    };
    for (const auto& [messagePart, input] : cases) {
        try {
            model->prediction(input);
            ADD_FAILURE() << messagePart;
        } catch (const MLModelError& error) {
            EXPECT_EQ(error.code(), MLModelError::Code::featureType);
            EXPECT_NE(std::string(error.what()).find(messagePart), std::string::npos) << error.what();
        }
    }
}

// A scripted fixture runs a C++ callback as the model's body, so no folder is written or loaded,
// while the inputs are still checked against the description.
TEST(MLModel, ScriptedModelsRunTheirBodyBehindTheSameChecks) {
    // The callback captures this by reference, so it has to exist for as long as the model is
    // used.
    std::vector<float> seen;
    const auto model = FixtureModel("Scripted")
                           .input("x", Type::float32, {2})
                           .output("y", Type::float32, {2})
                           .scripted([&](const FixtureModel::Features& inputs, MLState*) {
                               seen = inputs.at("x").multiArrayValue()->floats();
                               // A negative first element makes the body fail on demand, and the
                               // error must reach the caller of prediction.
                               if (seen[0] < 0) throw MLModelError(MLModelError::Code::generic, "planted failure");
                               return FixtureModel::Features{{"y", MLFeatureValue(arrayOf({2}, {seen[1], seen[0]}))}};
                           });
    EXPECT_EQ(model->prediction(features({{"x", arrayOf({2}, {1, 2})}}))->multiArray("y")->floats(), (std::vector<float>{2, 1}));
    EXPECT_EQ(seen, (std::vector<float>{1, 2}));
    EXPECT_THROW(model->prediction(features({{"x", arrayOf({2}, {-1, 2})}})), MLModelError);
    // The body would handle three elements without throwing, so this error can only come from the
    // shape check.
    EXPECT_THROW(model->prediction(features({{"x", arrayOf({3}, {1, 2, 3})}})), MLModelError);
}

}  // namespace
}  // namespace platform::coreml
