// Reading Wispr Flow's "config.json" into an import preview.
#include <algorithm>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "ParlantoCore/Contracts/LanguageCode.hpp"
#include "ParlantoCore/Contracts/VoiceError.hpp"
#include "ParlantoCore/Migration/WisprMigrationService.hpp"
#include "ParlantoCore/SettingsStore/SettingsStore.hpp"
#include "platform/Foundation/CocoaError.hpp"
#include "platform/Foundation/FileData.hpp"
#include "platform/Foundation/Normalization.hpp"

namespace parlanto::core {
namespace {

using Json = nlohmann::json;

// Two codes share each flag except function, so either code of a pair yields the same modifier: 55
// and 54 both give command. Nothing means the code is no modifier, and decodeShortcut then takes
// it as a candidate for the key.
std::optional<std::uint64_t> modifierFlag(unsigned code) {
    switch (code) {
    case 55:
    case 54:
        return Shortcut::command;
    case 56:
    case 60:
        return Shortcut::shift;
    case 58:
    case 61:
        return Shortcut::option;
    case 59:
    case 62:
        return Shortcut::control;
    case 63:
        return Shortcut::function;
    default:
        return std::nullopt;
    }
}

// The text must match exactly, case included. For anything else readPreferences reports the format
// as unsupported and leaves the default style as it was.
std::optional<TextStyle> formatStyle(const std::string& format) {
    if (format == "Apply AI formatting") return TextStyle::cleaned;
    if (format == "Verbatim" || format == "No AI formatting") return TextStyle::original;
    if (format == "Casual messaging") return TextStyle::chat;
    return std::nullopt;
}

// A name outside these four makes readPreferences count the voice under customUserStyles, even
// when its source is "builtIn".
std::optional<TextStyle> userStyle(const std::string& name) {
    if (name == "email") return TextStyle::email;
    if (name == "work" || name == "personal") return TextStyle::chat;
    if (name == "other") return TextStyle::cleaned;
    return std::nullopt;
}

// The lookup is exact and case-sensitive. An application missing from the table is counted under
// unmappedApps and does not stop the import of the others.
std::optional<std::string> bundleIdentifier(const std::string& applicationName) {
    static const std::map<std::string, std::string> known = {
        {"Slack", "com.tinyspeck.slackmacgap"},        {"Microsoft Teams", "com.microsoft.teams2"},
        {"Microsoft Outlook", "com.microsoft.Outlook"}, {"Superhuman", "com.superhuman.desktop"},
        {"Messages", "com.apple.MobileSMS"},           {"WhatsApp", "net.whatsapp.WhatsApp"},
        {"WeChat", "com.tencent.xinWeChat"},           {"Messenger", "com.facebook.archon"},
    };
    const auto found = known.find(applicationName);
    if (found == known.end()) return std::nullopt;
    return found->second;
}

// The pointer leads into the parsed document and is valid only while that lives. A key present
// with a JSON null still gives a non-null pointer, so callers check the type before using the
// value.
const Json* member(const Json& object, const char* key) {
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

// The members of an object whose values all satisfy `accepts`, sorted by the code points of their
// canonically composed keys; nothing when the value is not such an object.
template <typename Accepts>
std::optional<std::vector<std::pair<std::string, const Json*>>> sortedMembers(const Json* value, Accepts accepts) {
    // A null pointer is accepted so that the result of member() can be passed in directly, whether
    // or not the key exists.
    if (value == nullptr || !value->is_object()) return std::nullopt;
    std::vector<std::pair<std::string, const Json*>> members;
    for (const auto& [key, item] : value->items()) {
        // One unfit value discards the whole object: a single number among the shortcuts means
        // that no shortcut is imported.
        if (!accepts(item)) return std::nullopt;
        members.emplace_back(key, &item);
    }
    // The order matters to the callers: it decides which "ptt" combination becomes the main
    // shortcut and which style wins for an application listed twice. Keys that compose to the same
    // text keep their relative order.
    std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) {
        return platform::foundation::nfc(a.first) < platform::foundation::nfc(b.first);
    });
    return members;
}

}  // namespace

// Splits the text at "+", reads each piece as a decimal key code, then folds modifier codes into a
// mask and keeps at most one other code as the key. "55+49" becomes key 49 with command; "61"
// becomes option without a key.
std::optional<Shortcut> WisprMigrationService::decodeShortcut(const std::string& value) {
    std::vector<unsigned> codes;
    std::size_t start = 0;
    // The last piece ends at the end of the text, which pushes start one past it and ends the
    // loop: for "55+49", of size 5, start runs 0, 3, 6. Empty pieces are skipped, so "55++49"
    // reads the same, and an empty text leaves no codes and is refused below.
    while (start <= value.size()) {
        const auto end = std::min(value.find('+', start), value.size());
        const auto piece = value.substr(start, end - start);
        start = end + 1;
        if (piece.empty()) continue;
        unsigned code = 0;
        for (const char c : piece) {
            if (c < '0' || c > '9') return std::nullopt;
            code = code * 10 + static_cast<unsigned>(c - '0');
            // Checking after each digit keeps the number small: before the test it is at most
            // 65535 * 10 + 9, so a long run of digits cannot overflow.
            if (code > 65535) return std::nullopt;
        }
        // Numbers are compared, not spellings, so "55+055" is refused as a repeat. "55+54" passes,
        // and both codes merge into the one command flag.
        if (std::find(codes.begin(), codes.end(), code) != codes.end()) return std::nullopt;
        codes.push_back(code);
    }
    if (codes.empty()) return std::nullopt;
    std::uint64_t mask = 0;
    std::optional<std::uint16_t> key;
    for (const auto code : codes) {
        // A second code that is no modifier, or one above 126, refuses the whole combination:
        // "49+50" gives nothing.
        if (const auto flag = modifierFlag(code)) {
            mask |= *flag;
        } else if (key || code > 126) {
            return std::nullopt;
        } else {
            key = static_cast<std::uint16_t>(code);
        }
    }
    if (!key && mask == 0) return std::nullopt;
    return Shortcut{.keyCode = key, .modifiers = mask};
}

// Each setting below prefs.user is handled on its own: one that is absent or of the wrong type is
// skipped without affecting the rest. Both format checks come before the first write to the
// preview, which keeps it untouched when this throws.
void WisprMigrationService::readPreferences(ImportPreview& preview) const {
    const auto data = platform::foundation::readData(configURL_);
    Json root;
    try {
        root = Json::parse(data);
    } catch (const Json::exception&) {
        throw platform::foundation::CocoaError(platform::foundation::CocoaError::Code::fileReadCorruptFile, configURL_,
                                               "Die Daten konnten nicht gelesen werden, da sie nicht das korrekte Format haben.");
    }
    const Json* prefs = root.is_object() ? member(root, "prefs") : nullptr;
    const Json* user = prefs && prefs->is_object() ? member(*prefs, "user") : nullptr;
    if (user == nullptr || !user->is_object()) {
        throw VoiceError::message("Wispr-Einstellungen haben ein unbekanntes Format");
    }

    // A single element that is not a string leaves the preview's languages as they were, whereas
    // an array without any valid code sets them to an empty list.
    if (const Json* languages = member(*user, "selectedLanguages");
        languages && languages->is_array() &&
        std::all_of(languages->begin(), languages->end(), [](const Json& item) { return item.is_string(); })) {
        std::vector<std::string> kept;
        for (const auto& item : *languages) {
            const auto& code = item.get_ref<const std::string&>();
            // Unknown codes and repeats are dropped silently; the first occurrence fixes the
            // position, so the user's order survives.
            if (isLanguageCode(code) && std::find(kept.begin(), kept.end(), code) == kept.end()) kept.push_back(code);
        }
        preview.languages = std::move(kept);
    }

    // The keys are the combinations and the values the actions, so several combinations may name
    // the same action.
    if (const auto shortcuts = sortedMembers(member(*user, "shortcuts"), [](const Json& item) { return item.is_string(); })) {
        int actions = 0;
        for (const auto& [combination, actionValue] : *shortcuts) {
            const auto& action = actionValue->get_ref<const std::string&>();
            auto& bindings = preview.shortcutBindings;
            std::vector<Shortcut>* list = nullptr;
            const bool main = action == "ptt";
            if (main) {
                list = &bindings.holdExtras;
            } else if (action == "popo") {
                list = &bindings.handsFree;
            } else if (action == "dismiss") {
                list = &bindings.cancel;
            } else if (action == "copy_last_text") {
                list = &bindings.copyLast;
            } else if (action == "paste_last_text") {
                list = &bindings.pasteLast;
            } else {
                // Other actions are only counted, before their combination is decoded, so an
                // unreadable combination here is not reported a second time as an unsupported
                // shortcut.
                ++actions;
                continue;
            }
            const auto shortcut = decodeShortcut(combination);
            // Whether the shortcut is for cancel is passed along, because the recording rule takes
            // it into account.
            if (!shortcut || !SettingsStore::isRecordable(*shortcut, list == &bindings.cancel)) {
                preview.unsupported.push_back("Tastenkürzel nicht unterstützt: " + combination);
                ++preview.unsupportedCounts["shortcut"];
            } else if (main && !preview.shortcut) {
                // The first usable "ptt" combination in sorted order becomes the main shortcut and
                // later ones become extras. With "55+49" and "61", both recordable, "55+49" is the
                // main one. A refused combination does not take the place.
                preview.shortcut = shortcut;
            } else {
                list->push_back(*shortcut);
            }
        }
        if (actions > 0) {
            preview.unsupportedCounts["actions"] = actions;
            preview.unsupported.push_back("Meetings oder Computersteuerung (" + std::to_string(actions) + ")");
        }
    }

    if (const Json* code = member(*user, "modifierShortcut"); code && code->is_number_integer()) {
        // Signed and unsigned integers are read separately so that a value above the signed 64-bit
        // range is printed as it stands. The code is only reported, never turned into a shortcut.
        const auto text = code->is_number_unsigned() ? std::to_string(code->get<std::uint64_t>())
                                                     : std::to_string(code->get<std::int64_t>());
        preview.unsupported.push_back("Interner Modifier-Code " + text +
                                      " ist nicht dokumentiert; Tastenkürzel separat geprüft.");
        preview.unsupportedCounts["modifierShortcut"] = 1;
    }

    if (const Json* format = member(*user, "defaultTranscriptionFormat"); format && format->is_string()) {
        if (const auto style = formatStyle(format->get<std::string>())) {
            preview.defaultStyle = style;
        } else {
            preview.unsupported.push_back("Unbekanntes Transkriptionsformat");
            preview.unsupportedCounts["format"] = 1;
        }
    }

    // An entry exists only once something was counted, so the loop at the end reports no zero
    // counts.
    std::map<std::string, int> counts;
    if (const auto voices = sortedMembers(member(*user, "userVoices"), [](const Json& item) { return item.is_object(); })) {
        for (const auto& [name, voice] : *voices) {
            const Json* source = member(*voice, "source");
            const auto style = userStyle(name);
            // A source that is missing or not the string "builtIn" makes the voice a custom one;
            // its application names are then not looked at.
            if (!source || *source != "builtIn" || !style) {
                ++counts["customUserStyles"];
                continue;
            }
            preview.supportedUserStyles.push_back(name);
            const Json* names = member(*voice, "appNames");
            // The style itself is already recorded as supported; an unusable list of names only
            // means that no application is assigned to it.
            if (!names || !names->is_array() ||
                !std::all_of(names->begin(), names->end(), [](const Json& item) { return item.is_string(); })) {
                continue;
            }
            for (const auto& application : *names) {
                if (const auto bundleID = bundleIdentifier(application.get<std::string>())) {
                    // A later voice overwrites an earlier one. An application listed under both
                    // "email" and "work" ends up with chat, since "work" sorts after "email".
                    preview.appStyles[*bundleID] = *style;
                } else {
                    ++counts["unmappedApps"];
                }
            }
        }
    }
    if (const Json* formats = member(*user, "appTranscriptionFormats"); formats && formats->is_array() && !formats->empty()) {
        counts["appTranscriptionFormats"] = static_cast<int>(formats->size());
    }
    // The fixed list of keys sets the order of the messages, independent of the order in which the
    // counts arose.
    for (const char* key : {"customUserStyles", "unmappedApps", "appTranscriptionFormats"}) {
        if (const auto found = counts.find(key); found != counts.end()) {
            preview.unsupportedCounts[key] = found->second;
            preview.unsupported.push_back(std::string(key) + " (" + std::to_string(found->second) + ")");
        }
    }
}

}  // namespace parlanto::core
