/*
 * Extends HubTest with a progress recorder, file helpers and a models root inside the test's
 * folder. Tests pass recorder() to a load and read the events back through progress() or
 * progress_.
 */
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <vector>

#include "Sonavox/ModelRegistry.hpp"
#include "Sonavox/Shared/Download/ModelHub.hpp"
#include "tests/Sonavox/Shared/Download/HubTest.hpp"
#include "tests/support/HubRepository.hpp"
#include "tests/support/SandboxedHome.hpp"

namespace sonavox {

// A hub test in a home of its own, with a progress recorder and a models root.
class ModelHubTest : public HubTest {
protected:
    // The overrides are set through a static call and would otherwise outlive this test. They are
    // cleared before the base class tears down.
    void TearDown() override {
        ModelRegistry::setRevisionOverrides({});
        HubTest::TearDown();
    }

    std::filesystem::path models() const { return folder_ / "Models"; }

    DownloadProgressHandler recorder() {
        // Captures the fixture by pointer, so the handler must not be called after the test object
        // is gone.
        return [this](const DownloadProgress& progress) {
            std::lock_guard lock(progressMutex_);
            progress_.push_back(progress);
        };
    }
    std::vector<DownloadProgress> progress() const {
        std::lock_guard lock(progressMutex_);
        return progress_;
    }

    static void writeFile(const std::filesystem::path& file, const std::string& text) {
        // Creates missing parent folders first, because opening a stream doesn't.
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << text;
    }
    static std::string readFile(const std::filesystem::path& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    testsupport::SandboxedHome home_;
    mutable std::mutex progressMutex_;
    std::vector<DownloadProgress> progress_;
};

}  // namespace sonavox
