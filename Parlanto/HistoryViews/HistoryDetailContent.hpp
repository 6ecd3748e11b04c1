#pragma once

#include <optional>
#include <string>

#include "ParlantoCore/History/HistoryEntry.hpp"
#include "platform/Foundation/Calendar.hpp"

namespace parlanto::app {

// The texts of the detail sheet of one entry, showing its original when `original` is set.
struct HistoryDetailContent {
    std::string title;
    // The sheet's window title, which screen readers name it by.
    std::string name;
    // Time · application · style.
    std::string subtitle;
    // Offers the choice between "Aufbereitet" and "Original".
    bool offersOriginal = false;
    std::string text;
    bool partial = false;
    std::string delivery;
    std::string trashTitle;
    std::string copyTitle;
    std::string copySymbol;

    static HistoryDetailContent of(const core::HistoryEntry& entry, bool original,
                                   const std::optional<platform::foundation::UUID>& copied, double now,
                                   const platform::foundation::Calendar& calendar);
};

// The sheet's height for a shown text `textHeight` points high (measured 522 points wide in the
// 14-point system font): 220 more, 44 more with an original to choose, 28 more for a partial text,
// held to 300…600.
int detailHeight(double textHeight, bool offersOriginal, bool complete);

}  // namespace parlanto::app
