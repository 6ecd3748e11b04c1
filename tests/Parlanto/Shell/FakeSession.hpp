/*
 * Does no session work: each operation only appends its own method name to one list, from which a
 * test can read what was called, how often and in what order.
 */
#pragma once

#include <string>
#include <vector>

#include "Parlanto/AppModel/SessionActions.hpp"

namespace parlanto::app {

// Records the session operations the views call.
struct FakeSession : SessionActions {
    // Returned unchanged by pillActionLabel(), a query that leaves no entry in calls.
    std::string label;
    std::vector<std::string> calls;

    std::string pillActionLabel() const override { return label; }
    void stop() override { calls.push_back("stop"); }
    void useOriginal() override { calls.push_back("useOriginal"); }
    void openFromPill() override { calls.push_back("openFromPill"); }
    void startPractice() override { calls.push_back("startPractice"); }
    void copyPracticeResult() override { calls.push_back("copyPracticeResult"); }
    void completeSetup() override { calls.push_back("completeSetup"); }
    void requestMicrophone() override { calls.push_back("requestMicrophone"); }
    void requestAccessibility() override { calls.push_back("requestAccessibility"); }
};

}  // namespace parlanto::app
