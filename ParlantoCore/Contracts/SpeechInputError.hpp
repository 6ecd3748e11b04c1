/*
 * Exception for audio too short to recognise, carrying a German message for the user. The private
 * constructor leaves tooShort() as the way to create one, which keeps kind and message paired;
 * equality compares the kind alone.
 */
#pragma once

#include <stdexcept>

namespace parlanto::core {

// Recognition was given a window too short to recognise.
class SpeechInputError : public std::runtime_error {
public:
    enum class Kind { tooShort };

    static SpeechInputError tooShort() { return SpeechInputError(Kind::tooShort); }

    Kind kind() const { return kind_; }
    bool operator==(const SpeechInputError& other) const { return kind_ == other.kind_; }

private:
    explicit SpeechInputError(Kind kind)
        : std::runtime_error(
              "Der Audioabschnitt war zu kurz. Halte dein Tastenkürzel beim Sprechen etwas länger gedrückt."),
          kind_(kind) {}

    Kind kind_;
};

}  // namespace parlanto::core
