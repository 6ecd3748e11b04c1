#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ParlantoCore/ProcessingPipeline/ProcessingPipeline.hpp"

namespace parlanto::core {

// What a pipeline's session holds so far, each read under the pipeline's lock: for tests and
// benchmarks, which look inside; the application sees only the pipeline's own operations.
class ProcessingPipelineInspector {
    // Defined first: the readers below deduce their types from it.
    template <typename Read>
    auto read(Read body) const {
        std::lock_guard lock(pipeline_.mutex_);
        return body(pipeline_);
    }

public:
    explicit ProcessingPipelineInspector(ProcessingPipeline& pipeline) : pipeline_(pipeline) {}

    std::vector<ProcessingPipeline::Job> jobs() const { return read([](const auto& p) { return p.jobs_; }); }
    std::vector<std::string> raw() const { return read([](const auto& p) { return p.raw_; }); }
    std::vector<ProcessingPipeline::FormatJob> formats() const { return read([](const auto& p) { return p.formats_; }); }
    std::vector<std::string> rendered() const { return read([](const auto& p) { return p.rendered_; }); }
    std::vector<ProcessingPipeline::CachedFormat> formattingCache() const {
        return read([](const auto& p) { return p.formattingCache_; });
    }
    std::optional<ProcessingPipeline::Checkpoint> checkpoint() const { return read([](const auto& p) { return p.checkpoint_; }); }
    bool hasFailure() const { return read([](const auto& p) { return p.failure_ != nullptr; }); }
    bool fallback() const { return read([](const auto& p) { return p.fallback_; }); }
    bool formatterReady() const { return read([](const auto& p) { return p.formatterReady_; }); }
    int naturalPauseCount() const { return read([](const auto& p) { return p.naturalPauseCount_; }); }
    bool forcedWindowUsed() const { return read([](const auto& p) { return p.forcedWindowUsed_; }); }
    // The token of the running session, as `throwFailure` takes it.
    platform::foundation::UUID generation() const { return read([](const auto& p) { return p.generation_; }); }
    // The formatted pieces a revision may reuse for the samples before `end`: the checkpoint's when
    // it ends there or earlier, then the window pieces after it.
    std::vector<FormattingRevision::Cache> cachedFormatting(std::size_t end) const {
        return read([end](const auto& p) { return p.cachedFormattingLocked(end); });
    }

    // The pipeline's lock, held until the returned lock is released: its workers wait at their
    // next step that needs it.
    std::unique_lock<std::mutex> hold() const { return std::unique_lock(pipeline_.mutex_); }

    // Cuts a window as the segmenters do.
    void enqueueAudio(std::size_t commitEnd, std::size_t decodeEnd, bool overlap) {
        read([&](auto& p) {
            p.enqueueAudio(commitEnd, decodeEnd, overlap);
            return 0;
        });
    }

private:
    ProcessingPipeline& pipeline_;
};

}  // namespace parlanto::core
