/*
 * Maps each stage to its name and model bundle through one table, and lists the stages for
 * `allCases`. The table is indexed by the enumerator's value, so its rows must keep the
 * enumeration's order.
 */
#include "Sonavox/TTS/DozidiZuz/Pipeline/DozidiZuzStage.hpp"

#include <array>

namespace sonavox {
namespace {

struct Entry {
    DozidiZuzStage stage;
    std::string_view rawValue;
    std::string_view bundleName;
};

constexpr std::array<Entry, 7> entries{{
    {DozidiZuzStage::albert, "albert", "KokoroAlbert.mlmodelc"},
    {DozidiZuzStage::postAlbert, "postAlbert", "KokoroPostAlbert.mlmodelc"},
    {DozidiZuzStage::alignment, "alignment", "KokoroAlignment.mlmodelc"},
    {DozidiZuzStage::prosody, "prosody", "KokoroProsody_v2.mlmodelc"},
    {DozidiZuzStage::noise, "noise", "KokoroNoise_v2.mlmodelc"},
    {DozidiZuzStage::vocoder, "vocoder", "KokoroVocoder.mlmodelc"},
    {DozidiZuzStage::tail, "tail", "KokoroTail_v2.mlmodelc"},
}};

// The model store loads in this order and compares its model count with this length, so a new
// stage must be added here as well as to the table.
constexpr std::array<DozidiZuzStage, 7> cases{DozidiZuzStage::albert,  DozidiZuzStage::postAlbert,
                                              DozidiZuzStage::alignment, DozidiZuzStage::prosody,
                                              DozidiZuzStage::noise,   DozidiZuzStage::vocoder,
                                              DozidiZuzStage::tail};

// For example, `prosody` has the value 3 and picks the fourth row, whose bundle is
// `KokoroProsody_v2.mlmodelc`.
const Entry& entry(DozidiZuzStage stage) { return entries[static_cast<std::size_t>(stage)]; }

}  // namespace

std::span<const DozidiZuzStage> caseList(std::type_identity<DozidiZuzStage>) { return cases; }

std::string_view rawValue(DozidiZuzStage stage) { return entry(stage).rawValue; }

std::string_view bundleName(DozidiZuzStage stage) { return entry(stage).bundleName; }

}  // namespace sonavox
