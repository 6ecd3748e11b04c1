#pragma once

#include <optional>
#include <string>
#include <string_view>

// SSML say-as content read out in English words, whatever the voice.
namespace sonavox::SayAsInterpreter {

// The spoken form of `content` for an `interpret-as` kind (case and surrounding blanks ignored):
// "characters" or "spell-out", "cardinal" or "number", "ordinal", "year", "digits", "date" (with
// a format such as "mdy", "dmy", "ymd", "md", "dm", "y", "m", "d"), "time" (clock times and
// durations written with ' and "), "telephone", "fraction". Never fails: content that does not
// fit its kind comes back stripped of blanks, except for "year" and unknown kinds, which give the
// content exactly as it came; "digits" and "telephone" without a digit give "".
std::string interpret(std::string_view content, std::string_view interpretAs,
                      const std::optional<std::string>& format = std::nullopt);

}  // namespace sonavox::SayAsInterpreter
