#pragma once

#include <string>

namespace parlanto::app {

class AppModel;

// What the overview shows besides its tiles and rows.
struct DashboardContent {
    // "checkmark.circle" (green) when ready, else "waveform".
    std::string statusSymbol;
    bool ready = false;
    std::string statusText;
    // The main shortcut as spoken ("Rechte Wahltaste").
    std::string shortcutLabel;
    // "12 Diktate · 3 aktive Tage".
    std::string usageLine;
    std::string footnote;

    static DashboardContent of(const AppModel& model);
};

// The wide layout, with the usage column beside the recent dictations, from 700 points on.
bool dashboardIsWide(double availableWidth);

}  // namespace parlanto::app
