// Picks the best of 2 to 32 options for a context text with the Formpick classifier and prints
// every option's probability.
//
//   pick-option MODEL CONTEXT OPTION OPTION [OPTION...]
//
// MODEL is a ".mlmodelc" or ".mlpackage" in the library's compiled-model format, or "hub" to load
// the classifier from the model hub into the library's model cache.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include <Sonavox/Sonavox.hpp>

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s MODEL|hub CONTEXT OPTION OPTION [OPTION...]\n", argv[0]);
        return 2;
    }
    try {
        const std::string model = argv[1];
        const auto units = platform::coreml::MLComputeUnits::cpuOnly;
        auto manager = model == "hub"
                           ? sonavox::FormpickManager::load(std::nullopt, units, {})
                           : sonavox::FormpickManager::load(
                                 *platform::network::URL::parse(
                                     "file://" + platform::network::percentEncodedPath(
                                                     std::filesystem::absolute(model).string())),
                                 units);
        const std::vector<std::string> options(argv + 3, argv + argc);
        const auto result = manager.score(argv[2], options, {});
        for (std::size_t i = 0; i < options.size(); ++i) {
            std::printf("%s %.4f  %s\n", static_cast<int>(i) == result.selectedIndex ? "*" : " ",
                        result.probabilities[i], options[i].c_str());
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
