#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>

#include "ParlantoCore/ModelDownloads/ModelManifest.hpp"
#include "platform/Network/URLSessionConfiguration.hpp"
#include "platform/Network/URLSessionDataTask.hpp"

namespace platform::network {
class URLSession;
}

namespace parlanto::core {

// Fetches one model file into its ".partial" file, resuming with a range request from the bytes
// already there, and moves it to its destination once it holds exactly the manifest's size.
// One attempt per object; the session's delegate.
class FileTransfer : public platform::network::URLSessionDataDelegate,
                     public std::enable_shared_from_this<FileTransfer> {
public:
    // Receives the number of bytes now in the partial file, from the transfer's thread.
    using Progress = std::function<void(std::int64_t)>;

    FileTransfer(ModelFile file, std::filesystem::path destination, Progress progress,
                 std::optional<platform::network::URLSessionConfiguration> configuration);
    ~FileTransfer() override;

    // Returns once the file is at its destination; throws the reason it is not (the partial file
    // stays for the next attempt), `CancellationError` after `cancel`.
    void run();
    // Safe from any thread: prevents the transfer from starting, or cancels it.
    void cancel();

    platform::network::ResponseDisposition didReceiveResponse(platform::network::URLSessionDataTask& task,
                                                              const platform::network::URLResponse& response) override;
    void didReceiveData(platform::network::URLSessionDataTask& task, std::string_view data) override;
    void didComplete(platform::network::URLSessionDataTask& task, std::exception_ptr error) override;

private:
    void closeHandle();
    // Moves the complete partial file to the destination.
    void install() const;

    const ModelFile file_;
    const std::filesystem::path destination_;
    const std::filesystem::path partial_;
    const Progress progress_;
    const std::optional<platform::network::URLSessionConfiguration> configuration_;
    // Used by `run` before the task starts, then only by the task's callbacks.
    int handle_ = -1;
    std::int64_t count_ = 0;

    std::mutex mutex_;
    std::optional<std::promise<void>> continuation_;
    std::shared_ptr<platform::network::URLSession> session_;
    std::shared_ptr<platform::network::URLSessionDataTask> task_;
    bool cancelled_ = false;
    std::exception_ptr failure_;
};

}  // namespace parlanto::core
