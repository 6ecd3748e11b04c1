#include "Sonavox/ModelRegistry.hpp"

#include <gtest/gtest.h>

#include "platform/Log/MemoryLogSink.hpp"
#include "platform/Network/URLSession.hpp"
#include "tests/support/LocalHub.hpp"
#include "tests/support/ScopedEnvironment.hpp"

namespace sonavox {
namespace {

using platform::network::Proxy;
using platform::network::ProxySettings;

class ModelRegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        environment_.unset("REGISTRY_URL").unset("MODEL_REGISTRY_URL").unset("https_proxy").unset("http_proxy");
        previousSink_ = platform::log::setSink(log_);
    }
    void TearDown() override {
        ModelRegistry::setRepoOverrides({});
        ModelRegistry::setRevisionOverrides({});
        platform::log::setSink(previousSink_);
    }

    testsupport::ScopedEnvironment environment_;
    std::shared_ptr<platform::log::MemoryLogSink> log_ = std::make_shared<platform::log::MemoryLogSink>();
    std::shared_ptr<platform::log::LogSink> previousSink_;
};

TEST_F(ModelRegistryTest, BaseURLComesFromTheEnvironmentInOrder) {
    EXPECT_EQ(ModelRegistry::baseURL(), "https://huggingface.co");
    environment_.set("MODEL_REGISTRY_URL", "http://model-registry");
    EXPECT_EQ(ModelRegistry::baseURL(), "http://model-registry");
    environment_.set("REGISTRY_URL", "http://registry");
    EXPECT_EQ(ModelRegistry::baseURL(), "http://registry");
    environment_.set("REGISTRY_URL", "");
    EXPECT_EQ(ModelRegistry::baseURL(), "");
}

TEST_F(ModelRegistryTest, ACustomBaseURLWinsForTheRestOfTheProcess) {
    // In a child process: once set, the custom value can never be removed.
    EXPECT_EXIT(
        {
            environment_.set("REGISTRY_URL", "http://registry");
            ModelRegistry::setBaseURL("http://custom");
            ModelRegistry::setBaseURL(ModelRegistry::baseURL() + "/mirror");
            environment_.set("REGISTRY_URL", "http://later");
            std::exit(ModelRegistry::baseURL() == "http://custom/mirror" ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(ModelRegistryTest, AssemblesHubURLs) {
    environment_.set("REGISTRY_URL", "http://hub.test");
    ModelRegistry::setRepoOverrides({{"org", "mirror"}});
    EXPECT_EQ(ModelRegistry::resolveModel("org/repo", "v2/model.mlmodelc/coremldata.bin", "abc123").absoluteString(),
              "http://hub.test/mirror/repo/resolve/abc123/v2/model.mlmodelc/coremldata.bin");
    EXPECT_EQ(ModelRegistry::apiModels("org/repo", "tree/main").absoluteString(),
              "http://hub.test/api/models/mirror/repo/tree/main");
    // Dataset paths honour the base URL only.
    EXPECT_EQ(ModelRegistry::apiDatasets("org/data", "tree/main").absoluteString(),
              "http://hub.test/api/datasets/org/data/tree/main");
    EXPECT_EQ(ModelRegistry::resolveDatasetBase("org/data", "main"), "http://hub.test/datasets/org/data/resolve/main");
    EXPECT_EQ(ModelRegistry::resolveDataset("org/data", "a/b.wav", "main").absoluteString(),
              "http://hub.test/datasets/org/data/resolve/main/a/b.wav");

    environment_.set("REGISTRY_URL", "http://hub.test/");
    EXPECT_EQ(ModelRegistry::resolveModel("x/y", "f", "main").absoluteString(), "http://hub.test//x/y/resolve/main/f");
}

TEST_F(ModelRegistryTest, RejectsTextThatDoesNotParse) {
    environment_.set("REGISTRY_URL", "");
    try {
        ModelRegistry::resolveModel("org/repo", "file.bin", "main");
        FAIL() << "no error";
    } catch (const ModelRegistry::Error& error) {
        EXPECT_EQ(error.errorCase(), ModelRegistry::Error::Case::invalidURL);
        EXPECT_EQ(error.text(), "/org/repo/resolve/main/file.bin");
        EXPECT_STREQ(error.what(), "Invalid URL construction: /org/repo/resolve/main/file.bin");
    }
}

TEST_F(ModelRegistryTest, MapsRepositoryPathsByTheLongestMatchingKey) {
    ModelRegistry::setRepoOverrides({{"org/base", "mirror/one"}, {"org/base/sub", "mirror/two"}});
    const std::pair<const char*, const char*> cases[] = {
        {"org/base/sub/x", "mirror/two/x"},
        {"org/base/y", "mirror/one/y"},
        {"org/base", "mirror/one"},
        {"org/baseline", "org/baseline"},
        {"other/repo", "other/repo"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(ModelRegistry::mapRepoPath(input), expected) << input;
}

TEST_F(ModelRegistryTest, MapsRevisionsByOrganisationOrRepository) {
    EXPECT_EQ(ModelRegistry::mapRevision("org/repo", "main"), "main");
    ModelRegistry::setRevisionOverrides({{"org", "org-pin"}, {"org/special", "special-pin"}});
    EXPECT_EQ(ModelRegistry::mapRevision("org/repo", "main"), "org-pin");
    EXPECT_EQ(ModelRegistry::mapRevision("org/special", "main"), "special-pin");
    EXPECT_EQ(ModelRegistry::mapRevision("organisation/repo", "abc"), "abc");
}

TEST_F(ModelRegistryTest, ReadsProxiesWithHostAndExplicitPortOnly) {
    EXPECT_FALSE(ModelRegistry::configureProxySettings());

    environment_.set("https_proxy", "http://user:pw@proxy.test:3128/path").set("http_proxy", "http://plain.test:8080");
    EXPECT_EQ(ModelRegistry::configureProxySettings(),
              (ProxySettings{.https = Proxy{"proxy.test", 3128, "user:pw"}, .http = Proxy{"plain.test", 8080}}));
    EXPECT_EQ(log_->messagesContaining("Configured HTTPS proxy: proxy.test:3128").size(), 1u);

    environment_.set("https_proxy", "https://proxy.test");
    EXPECT_EQ(ModelRegistry::configureProxySettings(), (ProxySettings{.http = Proxy{"plain.test", 8080}}));
    EXPECT_EQ(log_->messagesContaining("Invalid HTTPS proxy URL: https://proxy.test").size(), 1u);

    // The log never shows a password, not even of a URL that does not parse.
    environment_.set("https_proxy", "http://user:s3cret@proxy.test");
    ModelRegistry::configureProxySettings();
    EXPECT_EQ(log_->messagesContaining("Invalid HTTPS proxy URL: http://proxy.test").size(), 1u);
    EXPECT_TRUE(log_->messagesContaining("s3cret").empty());

    environment_.unset("http_proxy").unset("https_proxy").set("HTTPS_PROXY", "http://upper.test:1");
    EXPECT_FALSE(ModelRegistry::configureProxySettings());
}

// A proxy that asks for credentials gets them, decoded once, from the URL they came in.
TEST_F(ModelRegistryTest, ASessionWithTheConfiguredProxiesSendsTheirCredentials) {
    testsupport::LocalHub proxy;
    proxy.serveEverythingElse([](const httplib::Request&, httplib::Response& response) {
        response.set_content("via proxy", "text/plain");
    });
    const auto port = std::to_string(platform::network::URL::parse(proxy.baseURL())->port().value());
    environment_.set("http_proxy", "http://user:p%40ss@127.0.0.1:" + port);
    const auto session =
        platform::network::URLSession::make({.connectionProxyDictionary = ModelRegistry::configureProxySettings()});
    EXPECT_EQ(session->data(platform::network::URLRequest(*platform::network::URL::parse("http://models.invalid/org/repo"))).first,
              "via proxy");
    ASSERT_EQ(proxy.requests().size(), 1u);
    EXPECT_EQ(proxy.requests().at(0).headers.value("Proxy-Authorization"), "Basic dXNlcjpwQHNz");
    EXPECT_TRUE(log_->messagesContaining("p%40ss").empty());
}

}  // namespace
}  // namespace sonavox
