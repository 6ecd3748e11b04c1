#pragma once

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "ParlantoCore/Contracts/TextFormatting.hpp"
#include "platform/Network/URL.hpp"
#include "platform/Network/URLSessionConfiguration.hpp"

namespace platform::network {
class URLSession;
}

namespace parlanto::core {

// Formats dictated text through an OpenAI-compatible "chat/completions" endpoint and accepts the
// answer only after the same validation as the local formatter's. Plain HTTP only to this machine;
// redirects are never followed; the answer is read up to 1 MiB; every exchange ends within 10 s.
// Formatters of one endpoint share one session for the process's life, and with it its open
// connections; calls may overlap.
class CloudFormatter : public TextFormatting {
public:
    // No check and no network here. Without a session configuration the platform's ephemeral
    // one is used; its proxies choose the shared session.
    CloudFormatter(platform::network::URL endpoint, std::string model, std::string key,
                   std::optional<platform::network::URLSessionConfiguration> sessionConfiguration = std::nullopt);

    // Checks the configuration (HTTPS, or HTTP to a local host; a key and a model); never
    // touches the network.
    void prepare(std::stop_token stop) override;
    std::string format(const std::string& text, TextStyle style, const std::string& context,
                       const std::vector<std::string>& vocabulary, std::stop_token stop) override;

private:
    const platform::network::URL endpoint_;
    const std::string model_;
    const std::string key_;
    const std::shared_ptr<platform::network::URLSession> session_;
};

}  // namespace parlanto::core
