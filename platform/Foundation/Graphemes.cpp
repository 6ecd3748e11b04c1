/*
 * Splits UTF-8 text into user-perceived characters with ICU and classifies single characters.
 * Counting and collecting both run through forEachGraphemeCluster, which binds a per-thread break
 * iterator to the text and passes out views. The classifiers do no segmentation: they expect one
 * cluster and mostly judge it by its first scalar, with the case tests also comparing the cluster
 * with its case-mapped forms.
 */
#include "platform/Foundation/Graphemes.hpp"

#include "platform/Foundation/CaseMapping.hpp"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unicode/utext.h>

#include <cmath>
#include <memory>
#include <stdexcept>

namespace platform::foundation {
namespace {

// Creating a break iterator loads rule data; each thread keeps one and rebinds it to new text.
icu::BreakIterator& characterIterator() {
    // If creation throws, the variable stays uninitialized and the next call on this thread tries
    // again.
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> created(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) throw std::runtime_error(std::string("ICU character break iterator: ") + u_errorName(status));
        return created;
    }();
    return *iterator;
}

using UTextHandle = std::unique_ptr<UText, decltype(&utext_close)>;

// The thread's iterator bound to one text for the life of the object; over UTF-8 text its
// boundaries are byte offsets into it. A call made while the thread's iterator is in use (from
// within a visit of `forEachGraphemeCluster`) gets a copy of its own, so the outer walk goes on.
class BoundIterator {
public:
    explicit BoundIterator(std::string_view text)
        : utext_(nullptr, &utext_close), ownsShared_(!sharedInUse()) {
        // The flag is claimed for the life of this object. A nested object finds it set and works
        // on a clone, because rebinding the shared iterator would lose the outer walk's position.
        if (ownsShared_) {
            sharedInUse() = true;
            iterator_ = &characterIterator();
        } else {
            copy_.reset(characterIterator().clone());
            iterator_ = copy_.get();
        }
        UErrorCode status = U_ZERO_ERROR;
        // ICU reads the bytes in place, without a copy, so the text must outlive this object.
        utext_.reset(utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status));
        iterator_->setText(utext_.get(), status);
        if (U_FAILURE(status)) {
            // The destructor does not run for a constructor that throws, so the flag is given back
            // here; otherwise later calls on this thread would keep cloning.
            release();
            throw std::runtime_error(std::string("ICU grapheme segmentation: ") + u_errorName(status));
        }
    }
    ~BoundIterator() { release(); }
    BoundIterator(const BoundIterator&) = delete;
    BoundIterator& operator=(const BoundIterator&) = delete;

    icu::BreakIterator& operator*() { return *iterator_; }

private:
    // The flag is per thread, like the iterator it guards, so it needs no lock.
    static bool& sharedInUse() {
        thread_local bool inUse = false;
        return inUse;
    }
    void release() {
        // Only the object that claimed the flag clears it; the end of a nested one leaves the
        // outer claim in place. Clearing ownsShared_ makes a second call harmless.
        if (ownsShared_) sharedInUse() = false;
        ownsShared_ = false;
    }

    UTextHandle utext_;
    std::unique_ptr<icu::BreakIterator> copy_;
    icu::BreakIterator* iterator_ = nullptr;
    bool ownsShared_;
};

}  // namespace

std::vector<std::string> graphemeClusters(std::string_view text) {
    std::vector<std::string> clusters;
    // The views are copied into strings, so the result does not depend on the life of the text.
    forEachGraphemeCluster(text, [&](std::string_view cluster) { clusters.emplace_back(cluster); });
    return clusters;
}

void forEachGraphemeCluster(std::string_view text, const std::function<void(std::string_view)>& visit) {
    if (text.empty()) return;
    // The binding is released by its destructor, also when visit throws.
    BoundIterator bound(text);
    auto& iterator = *bound;
    int32_t start = iterator.first();
    // Consecutive boundaries enclose one cluster, so the views cover the text without gaps. For
    // "e" with a combining acute accent followed by "x", the boundaries are 0, 3 and 4, giving
    // views of three bytes and one byte.
    for (int32_t end = iterator.next(); end != icu::BreakIterator::DONE; start = end, end = iterator.next()) {
        visit(text.substr(static_cast<size_t>(start), static_cast<size_t>(end - start)));
    }
}

std::size_t graphemeCount(std::string_view text) {
    std::size_t count = 0;
    forEachGraphemeCluster(text, [&](std::string_view) { ++count; });
    return count;
}

std::string_view firstGraphemeCluster(std::string_view text) {
    if (text.empty()) return text;
    BoundIterator bound(text);
    auto& iterator = *bound;
    iterator.first();
    // The text is not empty, so there is a boundary after the first and next() does not return
    // DONE here.
    return text.substr(0, static_cast<size_t>(iterator.next()));
}

namespace {

// The first scalar of a character; negative for an empty text or an invalid sequence.
UChar32 firstScalar(std::string_view character) {
    // Callers test for a negative value, so empty and ill-formed input share one path and count as
    // no match.
    if (character.empty()) return -1;
    const auto* bytes = reinterpret_cast<const uint8_t*>(character.data());
    int32_t offset = 0;
    UChar32 scalar;
    U8_NEXT(bytes, offset, static_cast<int32_t>(character.size()), scalar);
    return scalar;
}

}  // namespace

bool isLetter(std::string_view character) {
    const auto scalar = firstScalar(character);
    return scalar >= 0 && u_hasBinaryProperty(scalar, UCHAR_ALPHABETIC);
}

bool isUppercase(std::string_view character) {
    const auto scalar = firstScalar(character);
    if (scalar < 0) return false;
    // The encoded length equals the size only when the cluster is a single scalar. The property is
    // asked first because some capitals, such as the mathematical bold letters, have no lower-case
    // mapping and would fail the comparison below.
    if (static_cast<std::size_t>(U8_LENGTH(scalar)) == character.size() && u_hasBinaryProperty(scalar, UCHAR_UPPERCASE)) return true;
    // Both halves are needed: "1" is unchanged by upper-casing but also by lower-casing, so it is
    // not upper-case.
    return uppercased(character) == character && lowercased(character) != character;
}

bool isLowercase(std::string_view character) {
    const auto scalar = firstScalar(character);
    if (scalar < 0) return false;
    // As in isUppercase, the property catches letters without a mapping, such as "ª", which
    // upper-casing leaves unchanged.
    if (static_cast<std::size_t>(U8_LENGTH(scalar)) == character.size() && u_hasBinaryProperty(scalar, UCHAR_LOWERCASE)) return true;
    return lowercased(character) == character && uppercased(character) != character;
}

bool isNumber(std::string_view character) {
    const auto scalar = firstScalar(character);
    return scalar >= 0 && u_getIntPropertyValue(scalar, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

std::optional<std::int64_t> wholeNumberValue(std::string_view character) {
    const auto scalar = firstScalar(character);
    // A digit with a combining mark is longer than its first scalar and therefore has no value
    // here.
    if (scalar < 0 || static_cast<std::size_t>(U8_LENGTH(scalar)) != character.size()) return std::nullopt;
    const double value = u_getNumericValue(scalar);
    // "½" gives 0.5, which differs from its floor 0, and is rejected; "Ⅻ" gives 12.0 and passes.
    // The bound of 2 to the 62nd keeps the cast below within the range of int64.
    if (value == U_NO_NUMERIC_VALUE || value != std::floor(value) || std::abs(value) > 0x1p62) return std::nullopt;
    return static_cast<std::int64_t>(value);
}

bool isEmoji(std::string_view character) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(character.data());
    const auto length = static_cast<int32_t>(character.size());
    for (int32_t offset = 0; offset < length;) {
        UChar32 scalar;
        U8_NEXT(bytes, offset, length, scalar);
        // An ill-formed sequence yields a negative scalar and is skipped, not treated as the end,
        // so a later emoji scalar in the cluster still counts.
        if (scalar >= 0 && (u_hasBinaryProperty(scalar, UCHAR_EMOJI) || u_hasBinaryProperty(scalar, UCHAR_EMOJI_PRESENTATION))) {
            return true;
        }
    }
    return false;
}

}  // namespace platform::foundation
