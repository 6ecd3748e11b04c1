#include "Sonavox/Shared/Download/AssetDownloader.hpp"

#include <fstream>
#include <sstream>

#include "platform/Network/URLError.hpp"
#include "tests/Sonavox/Shared/Download/HubTest.hpp"

namespace sonavox {
namespace {

namespace fs = std::filesystem;
using AssetDownloader::Descriptor;
using AssetDownloader::TransferMode;
using platform::network::URL;

std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class AssetDownloaderTest : public HubTest {
protected:
    fs::path ensure(const std::string& path, const fs::path& destination, bool skipIfExists, TransferMode mode) {
        return AssetDownloader::ensure(
            Descriptor{"lexicon", *URL::parse(hub_.url(path)), destination, skipIfExists, std::move(mode)},
            *HFClient::session(), logger_);
    }

    const AppLogger logger_{"KokoroResources"};
};

TEST_F(AssetDownloaderTest, SkipsWhatIsAlreadyThere) {
    std::ofstream(folder_ / "empty.txt") << "";
    fs::create_directories(folder_ / "folder");
    for (const auto& existing : {folder_ / "empty.txt", folder_ / "folder"}) {
        EXPECT_EQ(ensure("/lexicon", existing, true, TransferMode::data()), existing);
    }
    EXPECT_TRUE(hub_.requests().empty());
    EXPECT_TRUE(log_->entries().empty());
}

TEST_F(AssetDownloaderTest, WritesOrMovesTheBodyIntoPlace) {
    hub_.serveFile("/lexicon", {.content = "new lexicon"});
    const auto inMemory = folder_ / "a" / "b" / "lexicon.json";
    EXPECT_EQ(ensure("/lexicon", inMemory, false, TransferMode::data()), inMemory);
    EXPECT_EQ(readFile(inMemory), "new lexicon");
    std::ofstream(inMemory) << "old";
    ensure("/lexicon", inMemory, false, TransferMode::data());
    EXPECT_EQ(readFile(inMemory), "new lexicon");

    const auto asFile = folder_ / "moved";
    fs::create_directories(asFile / "stale");
    EXPECT_EQ(ensure("/lexicon", asFile, false, TransferMode::file()), asFile);
    EXPECT_EQ(readFile(asFile), "new lexicon");

    EXPECT_EQ(log_->messagesContaining("Downloading lexicon\u2026").size(), 3u);
    const auto cached = log_->messagesContaining("Cached lexicon at ");
    ASSERT_EQ(cached.size(), 3u);
    EXPECT_EQ(cached[0], "Cached lexicon at " + inMemory.string());
    EXPECT_EQ(log_->entries().at(0).category, "KokoroResources");
}

TEST_F(AssetDownloaderTest, RefusesAnswersOutside2xxAndLeavesTheDestination) {
    hub_.serveJSON("/missing", "{}", 404);
    const auto destination = folder_ / "lexicon.json";
    std::ofstream(destination) << "kept";
    for (auto mode : {TransferMode::data(), TransferMode::file()}) {
        try {
            ensure("/missing", destination, false, mode);
            FAIL() << "no error";
        } catch (const AssetDownloader::Error& error) {
            EXPECT_EQ(error.statusCode(), 404);
            EXPECT_STREQ(error.what(), "Unexpected response (status 404) while downloading lexicon");
        }
        EXPECT_EQ(readFile(destination), "kept");
    }

    std::ofstream(folder_ / "source") << "local";
    EXPECT_THROW(AssetDownloader::fetchData(*URL::parse("file://" + (folder_ / "source").string()), "lexicon",
                                            *HFClient::session(), logger_),
                 platform::network::URLError);
}

TEST_F(AssetDownloaderTest, HandsAnEmptyBodyToTheWriterAndPassesItsFailureOn) {
    hub_.route("/nothing", [](const httplib::Request&, httplib::Response& response) { response.status = 204; });
    std::optional<std::string> received;
    ensure("/nothing", folder_ / "x", false,
           TransferMode::data([&](const std::string& bytes, const fs::path&) { received = bytes; }));
    EXPECT_EQ(received, "");

    EXPECT_THROW(ensure("/nothing", folder_ / "y", false, TransferMode::data([](const std::string&, const fs::path&) {
                            throw std::runtime_error("disk on fire");
                        })),
                 std::runtime_error);
    EXPECT_EQ(log_->messagesContaining("Cached lexicon").size(), 1u);
}

TEST_F(AssetDownloaderTest, FetchesDataWithoutTheToken) {
    hub_.serveFile("/table", {.content = "g2p"});
    environment_.set("HF_TOKEN", "secret");
    EXPECT_EQ(AssetDownloader::fetchData(*URL::parse(hub_.url("/table")), "table", *HFClient::session(), logger_), "g2p");
    EXPECT_FALSE(hub_.requests().at(0).headers.value("Authorization"));
}

}  // namespace
}  // namespace sonavox
