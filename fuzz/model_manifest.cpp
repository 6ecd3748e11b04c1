// The model manifest: a manifest reads strictly or not at all; what it reads stays in the models
// folder and within sane sizes, writes back as itself, and the downloader's free-space check asks
// for exactly the sum of its sizes and the reserve, however large, before it downloads anything.
#include <algorithm>
#include <limits>

#include <nlohmann/json.hpp>

#include "ParlantoCore/Contracts/VoiceError.hpp"
#include "ParlantoCore/ModelDownloads/ModelDownloader.hpp"
#include "fuzz/support/FuzzInput.hpp"
#include "platform/Foundation/ByteCountFormatter.hpp"
#include "platform/Foundation/JSONDecoding.hpp"

using namespace parlanto::core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fuzzsupport::ScratchFile scratch("models");
    const auto document = nlohmann::json::parse(fuzzsupport::text(data, size), nullptr, false);
    if (document.is_discarded()) return 0;
    ModelManifest manifest;
    try {
        manifest = document.get<ModelManifest>();
    } catch (const platform::foundation::DecodingError&) {
        return 0;
    }
    __int128 sum = 0;
    for (const auto& file : manifest.files) {
        const std::filesystem::path path(file.path);
        if (file.size < 0 || file.size > (std::int64_t{1} << 40)) fuzzsupport::violated("sizes lie between 0 and 1 TiB");
        if (path.is_absolute() || std::find(path.begin(), path.end(), "..") != path.end()) {
            fuzzsupport::violated("paths stay inside the models folder");
        }
        sum += file.size;
    }
    if (nlohmann::json(manifest).get<ModelManifest>() != manifest) fuzzsupport::violated("a manifest writes back as itself");

    // Nothing is in the models folder and nothing is free: the check refuses before any transfer.
    const auto needed = std::min<__int128>(sum + 536'870'912, std::numeric_limits<std::int64_t>::max());
    ModelDownloader downloader(scratch.path(), manifest, std::nullopt,
                               {.availableCapacity = [](const std::filesystem::path&) { return std::optional<std::int64_t>(0); }});
    try {
        downloader.install(true, {});
    } catch (const VoiceError& error) {
        if (error.text() != "Nicht genug Speicherplatz. Bitte mindestens " +
                                platform::foundation::formatGermanFileByteCount(static_cast<std::uint64_t>(needed)) + " freimachen.") {
            fuzzsupport::violated("the free-space check asks for the sum of the sizes and the reserve");
        }
        return 0;
    }
    fuzzsupport::violated("a full disk refuses every download");
}
