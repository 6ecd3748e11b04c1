#pragma once

#include <string>
#include <string_view>

namespace platform::foundation {

// Unicode normalisation form C of a UTF-8 text; invalid byte sequences become U+FFFD.
std::string nfc(std::string_view text);

// Unicode normalisation form D (canonical decomposition); invalid byte sequences become U+FFFD.
std::string nfd(std::string_view text);

// Unicode normalisation form KC (compatibility composition); invalid byte sequences become U+FFFD.
std::string nfkc(std::string_view text);

// Unicode normalisation form KD (compatibility decomposition: "ﬁ" gives "fi", "é" gives "e" and
// U+0301); invalid byte sequences become U+FFFD.
std::string nfkd(std::string_view text);
// The text with its diacritics removed, without regard to locale: canonical decomposition, the
// non-spacing marks dropped, then composition again ("Café" gives "Cafe").
std::string foldingDiacritics(std::string_view text);

// Whether two texts are canonically equivalent (equal after canonical normalisation),
// the equality of the original platform's strings and characters.
bool isCanonicallyEquivalent(std::string_view a, std::string_view b);

// Whether `text` begins with the user-perceived characters of `prefix`, each compared under
// canonical equivalence: the original platform's prefix test of strings.
bool hasPrefix(std::string_view text, std::string_view prefix);

}  // namespace platform::foundation
