// A Chatterbox tables or voice file from the hub: it loads or fails with the engine's error or
// the JSON parser's, and every table it reads holds exactly rows x cols values.
#include <fstream>

#include <nlohmann/json.hpp>

#include "Sonavox/TTS/Chatterbox/Assets/ChatterboxTables.hpp"
#include "Sonavox/TTS/Chatterbox/ChatterboxError.hpp"
#include "fuzz/support/FuzzInput.hpp"

using namespace sonavox;

namespace {

void check(const ChatterboxTables::Table& table) {
    if (table.rows < 0 || table.cols < 0 || static_cast<std::int64_t>(table.values.size()) != table.rows * table.cols)
        fuzzsupport::violated("a table holds rows x cols values");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fuzzsupport::ScratchFile file("tables.safetensors");
    std::ofstream(file.path(), std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    try {
        const auto tables = ChatterboxTables::load(file.path());
        for (const auto* table : {&tables.textEmb, &tables.speechEmb, &tables.textPos, &tables.speechPos}) check(*table);
    } catch (const ChatterboxError&) {
    } catch (const nlohmann::json::exception&) {
    }
    try {
        const auto voice = ChatterboxTables::loadVoice(file.path());
        check(voice.condEmb);
        check(voice.promptFeat);
        try {
            ChatterboxTables::validateVoice(voice, voice.condEmb.cols);
        } catch (const ChatterboxError&) {
        }
    } catch (const ChatterboxError&) {
    } catch (const nlohmann::json::exception&) {
    }
    return 0;
}
