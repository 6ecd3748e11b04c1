#pragma once

#include "Parlanto/HistoryModel/HistoryCaptureContext.hpp"
#include "ParlantoCore/Contracts/DeliveryStatus.hpp"
#include "ParlantoCore/Contracts/DictationResult.hpp"

namespace parlanto::app {

// Where a finished dictation is recorded in the history.
class HistoryRecording {
public:
    virtual ~HistoryRecording() = default;

    // Returns at once; the write runs in the background.
    virtual void record(const core::DictationResult& result, const HistoryCaptureContext& context,
                        core::DeliveryStatus delivery) = 0;
};

}  // namespace parlanto::app
