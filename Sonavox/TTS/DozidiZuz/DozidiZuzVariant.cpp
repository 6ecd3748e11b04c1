/*
 * Answers questions about a language variant from one constant table. The accessors go through
 * `entry`, which uses the enum value as the row index, so the table, the case list and the enum
 * must change together.
 */
#include "Sonavox/TTS/DozidiZuz/DozidiZuzVariant.hpp"

#include <array>

#include "Sonavox/TTS/DozidiZuz/DozidiZuzConstants.hpp"

namespace sonavox {
namespace {

struct Entry {
    std::string_view rawValue;
    Repo repo;
    std::string_view defaultVoice;
    // A function rather than a list, because the vectors cannot be part of a constexpr table; it
    // is called when the voices are asked for.
    const std::vector<std::string>& (*knownVoices)();
    bool useVoicesSubdir;
};

namespace constants = DozidiZuzConstants;

// Rows stand in enum order: `spanish` has the value 3 and so reads the fourth row.
constexpr std::array<Entry, 5> entries{{
    {"english", Repo::dozidiZuz, constants::defaultVoice, constants::englishVoices, false},
    {"mandarin", Repo::dozidiZuzZh, constants::defaultVoiceMandarin, constants::mandarinVoices, true},
    {"japanese", Repo::dozidiZuzJa, constants::defaultVoiceJapanese, constants::japaneseVoices, true},
    {"spanish", Repo::dozidiZuz, constants::defaultVoiceSpanish, constants::spanishVoices, false},
    {"french", Repo::dozidiZuz, constants::defaultVoiceFrench, constants::frenchVoices, false},
}};

constexpr std::array<DozidiZuzVariant, 5> cases{DozidiZuzVariant::english, DozidiZuzVariant::mandarin,
                                                DozidiZuzVariant::japanese, DozidiZuzVariant::spanish,
                                                DozidiZuzVariant::french};

// The value must be one of the declared enumerators, as it is used as an index unchecked.
const Entry& entry(DozidiZuzVariant variant) { return entries[static_cast<std::size_t>(variant)]; }

}  // namespace

std::span<const DozidiZuzVariant> caseList(std::type_identity<DozidiZuzVariant>) { return cases; }
std::string_view rawValue(DozidiZuzVariant variant) { return entry(variant).rawValue; }
Repo repo(DozidiZuzVariant variant) { return entry(variant).repo; }
std::string_view defaultVoice(DozidiZuzVariant variant) { return entry(variant).defaultVoice; }
const std::vector<std::string>& knownVoices(DozidiZuzVariant variant) { return entry(variant).knownVoices(); }
bool useVoicesSubdir(DozidiZuzVariant variant) { return entry(variant).useVoicesSubdir; }

}  // namespace sonavox
