/*
 * Exercises ModelDownloader end to end against an HTTP server running inside the test process,
 * with real files in temporary folders. A test sets up routes, builds a manifest whose digests are
 * computed from the served bytes, runs install, and then looks at three places: the requests the
 * hub recorded, the files left on disk, and the text or type of the error. The state that links
 * one install to the next is on disk: the finished file, its ".verified" marker and its ".partial"
 * predecessor, so many tests prepare a partial file first and check how the install continues from
 * it. Free space is supplied through a callback, which keeps the results independent of the
 * machine's disk. The last test runs this same binary as a child process and kills it during a
 * download.
 */
#include "ParlantoCore/ModelDownloads/ModelDownloader.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <future>
#include <sstream>
#include <string_view>

#include "ParlantoCore/Contracts/VoiceError.hpp"
#include "platform/Concurrency/CancellationError.hpp"
#include "platform/Network/URLError.hpp"
#include "tests/support/Eventually.hpp"
#include "tests/support/LocalHub.hpp"
#include "tests/support/VoiceErrorText.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "platform/Foundation/UUID.hpp"

// POSIX leaves it to the program to declare this variable. It has to stand outside the namespaces
// to name the C library's global; the test that spawns a child copies its entries.
extern char** environ;

namespace parlanto::core {
namespace {

using namespace std::chrono_literals;
using testsupport::LocalHub;
using testsupport::voiceErrorText;
using testsupport::TemporaryDirectory;

// The pattern repeats after 23 bytes, since i * 7 % 23 runs through 0, 7, 14, 21, 5 and so on.
// Another seed shifts every byte, so two contents of equal size differ everywhere. The resume
// offsets used here, such as 40,000 (remainder 3 when divided by 23), are not multiples of 23, so
// a body joined at the wrong place does not match by accident.
std::string content(std::size_t size, char seed = 'a') {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed + i * 7 % 23);
    return bytes;
}

// Creates missing parent folders and replaces an existing file. The stream is a temporary, so it
// is flushed and closed by the end of the statement, and the bytes are on disk before the caller
// goes on to read, hash or install.
void write(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Goes through ModelDownloader::digest itself, so the manifests in the other tests depend on that
// function being right. The digest test pins it to fixed values for that reason.
std::string sha256(const std::string& bytes) {
    TemporaryDirectory folder;
    write(folder / "bytes", bytes);
    return ModelDownloader::digest(folder / "bytes");
}

// The size is the exact byte count and the URL is the path with a slash in front, so the hub must
// serve the bytes under that same path.
ModelFile entry(const LocalHub& hub, const std::string& path, const std::string& bytes, const std::string& group = "parakeet") {
    return {.path = path, .url = hub.url("/" + path), .sha256 = sha256(bytes), .size = static_cast<std::int64_t>(bytes.size()), .group = group};
}

// An empty optional stands for a capacity that is not known; the installs that use it go ahead
// without a complaint about space.
ModelDownloader::Options unlimitedSpace() {
    return {.availableCapacity = [](const std::filesystem::path&) { return std::optional<std::int64_t>(); }};
}

// One file of 100,000 bytes served by a local hub, and a downloader for it.
struct OneFile {
    // The members below have their initial values before this body runs, so bytes is already
    // filled here although it is declared after hub.
    OneFile() {
        hub.serveFile("/m/model.bin", {.content = bytes});
        file = entry(hub, "m/model.bin", bytes);
    }
    // Takes the manifest entry from file at the time of the call. A test that wants a different
    // digest has to change file first; a downloader built earlier keeps the old entry.
    ModelDownloader downloader() const { return ModelDownloader(root.path(), ModelManifest{1, {file}}, std::nullopt, unlimitedSpace()); }
    std::filesystem::path path() const { return root / file.path; }
    std::filesystem::path partial() const { return root / (file.path + ".partial"); }
    // Needs at least one recorded request, because back() on an empty list is undefined. An empty
    // result means the last request had no Range header.
    std::optional<std::string> rangeOfLastRequest() const { return hub.requests().back().headers.value("Range"); }

    LocalHub hub;
    TemporaryDirectory root;
    std::string bytes = content(100'000);
    ModelFile file;
};

// The first two values are the well-known digests of "abc" and of empty input. The third input,
// 3,000,000 bytes, is two full blocks of 1,048,576 and a rest of 902,848, so it covers both whole
// and short reads.
TEST(ModelDownloader, DigestIsTheLowerCaseHexadecimalSHA256) {
    EXPECT_EQ(sha256("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // Several reads of 1 MiB.
    EXPECT_EQ(sha256(std::string(3'000'000, 'a')), "2a152c894398719c0570f83fac34ac03a0f6e8e474b995c2403aa5434f7b9dd4");
}

TEST(ModelDownloader, InstallsVerifiesAndRecordsTheSelectedFiles) {
    LocalHub hub;
    const auto speech = content(300'000), formatter = content(50'000, 'q');
    hub.serveFile("/parakeet/encoder.bin", {.content = speech});
    hub.serveFile("/model.gguf", {.content = formatter});
    TemporaryDirectory folder;
    const auto root = folder / "Models";
    const ModelManifest manifest{1, {entry(hub, "parakeet/encoder.bin", speech), entry(hub, "model.gguf", formatter, "qwen")}};
    ModelDownloader downloader(root, manifest, std::nullopt, unlimitedSpace());

    EXPECT_FALSE(downloader.installed(false));
    std::vector<std::tuple<std::int64_t, std::int64_t, std::string>> reports;
    downloader.install(false, [&](std::int64_t done, std::int64_t total, const std::string& group) {
        reports.emplace_back(done, total, group);
    });
    // Without the formatter the "qwen" file is neither fetched nor examined.
    EXPECT_EQ(hub.requests().size(), 1u);
    // Sizes, offsets and digests refer to the plain bytes; a compressed body would fit none of
    // them.
    EXPECT_EQ(hub.requests()[0].headers.value("Accept-Encoding"), "identity");
    EXPECT_FALSE(hub.requests()[0].headers.value("Range"));
    EXPECT_EQ(read(root / "parakeet/encoder.bin"), speech);
    // The marker beside the file holds the digest it was verified against, and installed() depends
    // on it.
    EXPECT_EQ(read(root / "parakeet/encoder.bin.verified"), manifest.files[0].sha256);
    EXPECT_FALSE(std::filesystem::exists(root / "parakeet/encoder.bin.partial"));
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), std::tuple(std::int64_t{300'000}, std::int64_t{300'000}, std::string("parakeet")));
    // Tuples compare by their first element first, so a sorted list means that the count of bytes
    // done never went backwards.
    EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
    EXPECT_TRUE(downloader.installed(false));
    EXPECT_FALSE(downloader.installed(true));

    // An empty progress callback is allowed. The request count rises by just one, because the
    // speech file is already verified and only the "qwen" file is fetched.
    downloader.install(true, {});
    EXPECT_EQ(hub.requests().size(), 2u);
    EXPECT_TRUE(downloader.installed(true));

    // A file that kept the time of its verification is not hashed again; a changed time, a
    // missing marker or a marker with another digest: no longer installed.
    const auto verifiedAt = std::filesystem::last_write_time(root / "model.gguf");
    // The replacement has the same size but other bytes, and writing it changes the file's time.
    // The next line puts the old time back, so neither size nor time gives the change away.
    write(root / "model.gguf", content(50'000, 'r'));
    std::filesystem::last_write_time(root / "model.gguf", verifiedAt);
    EXPECT_TRUE(downloader.installed(true)) << "trusted without reading it";
    std::filesystem::last_write_time(root / "model.gguf", verifiedAt + 1s);
    EXPECT_FALSE(downloader.installed(true));
    // The changed file belongs to the group that is left out here, so it does not affect the
    // answer.
    EXPECT_TRUE(downloader.installed(false));
    std::filesystem::remove(root / "parakeet/encoder.bin.verified");
    EXPECT_FALSE(downloader.installed(false));
    // With an empty manifest there is nothing that could be missing, so even an empty folder
    // counts as installed.
    EXPECT_TRUE(ModelDownloader(root, ModelManifest{1, {}}).installed(true));
}

TEST(ModelDownloader, ResumesFromThePartialFile) {
    // present is the length of the partial file before the install, and garbage fills it with
    // bytes that are not the file's. range is the expected Range header, empty for none, and
    // requests is the expected number of requests.
    struct Case {
        const char* name;
        std::size_t present;
        bool garbage;
        std::optional<std::string> range;
        std::size_t requests;
    };
    for (const auto& [name, present, garbage, range, requests] : std::initializer_list<Case>{
             {"nothing there", 0, false, std::nullopt, 1},
             {"a part", 40'000, false, "bytes=40000-", 1},
             {"more than the file: started again", 150'000, true, std::nullopt, 1},
             {"exactly the file: no request", 100'000, false, std::nullopt, 0},
         }) {
        // A new hub and folder for each case, so the request count starts at zero and no installed
        // file is left over.
        OneFile one;
        if (present > 0) write(one.partial(), garbage ? content(present, 'x') : one.bytes.substr(0, present));
        one.downloader().install(true, {});
        EXPECT_EQ(read(one.path()), one.bytes) << name;
        EXPECT_FALSE(std::filesystem::exists(one.partial())) << name;
        ASSERT_EQ(one.hub.requests().size(), requests) << name;
        // With no request made there is no last request to ask about.
        if (requests > 0) {
            EXPECT_EQ(one.rangeOfLastRequest(), range) << name;
        }
    }
}

TEST(ModelDownloader, AServerThatIgnoresTheRangeRestartsTheFile) {
    OneFile one;
    one.hub.route("/m/model.bin", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content(one.bytes, "application/octet-stream");
    });
    // These 30,000 bytes are not the file's own, so the result can only match if they are dropped
    // when the whole file arrives, not kept as its beginning.
    write(one.partial(), content(30'000, 'x'));
    one.downloader().install(true, {});
    EXPECT_EQ(one.rangeOfLastRequest(), "bytes=30000-");
    EXPECT_EQ(read(one.path()), one.bytes);
}

// Each case starts with the first 1,000 bytes present, so the install asks for the rest from byte
// 1,000. A 206 must prove that it starts there: one that starts at 0 or does not say where it
// starts would put bytes in the wrong place. Body lengths are held against the 100,000 bytes of
// the manifest, so 200,000 is too long and 60,000 too short, each with its own message.
TEST(ModelDownloader, RefusesBadAnswersAndKeepsThePartialFile) {
    struct Case {
        const char* name;
        std::function<void(const std::string&, const httplib::Request&, httplib::Response&)> answer;
        std::string error;
    };
    const std::vector<Case> cases{
        {"404", [](const std::string&, const httplib::Request&, httplib::Response& r) { r.status = 404; },
         "Downloadserver hat eine ungültige Antwort geliefert."},
        {"206 from byte 0",
         [](const std::string& bytes, const httplib::Request&, httplib::Response& r) {
             r.status = 206;
             r.set_header("Content-Range", "bytes 0-99999/100000");
             r.set_content(bytes, "application/octet-stream");
         },
         "Der Downloadserver hat den Fortsetzungsbereich abgelehnt."},
        {"206 without Content-Range",
         [](const std::string& bytes, const httplib::Request&, httplib::Response& r) {
             r.status = 206;
             r.set_content(bytes.substr(1000), "application/octet-stream");
         },
         "Der Downloadserver hat den Fortsetzungsbereich abgelehnt."},
        {"a longer body",
         [](const std::string& bytes, const httplib::Request&, httplib::Response& r) {
             r.set_content(bytes + bytes, "application/octet-stream");
         },
         "Download wurde unerwartet abgebrochen."},
        {"a shorter body",
         [](const std::string& bytes, const httplib::Request&, httplib::Response& r) {
             r.set_content(bytes.substr(0, 60'000), "application/octet-stream");
         },
         "Download unvollständig. Er wird beim nächsten Start fortgesetzt."},
    };
    for (const auto& [name, answer, error] : cases) {
        OneFile one;
        // The route holds its own copy of answer but refers to one, whose hub it belongs to.
        one.hub.route("/m/model.bin", [&, answer = answer](const httplib::Request& request, httplib::Response& response) {
            answer(one.bytes, request, response);
        });
        write(one.partial(), one.bytes.substr(0, 1000));
        auto downloader = one.downloader();
        EXPECT_EQ(voiceErrorText([&] { downloader.install(true, {}); }), error) << name;
        EXPECT_FALSE(std::filesystem::exists(one.path())) << name;
        // Checks that the file is there, not how long it is.
        EXPECT_TRUE(std::filesystem::exists(one.partial())) << name;
    }

    // A dropped connection keeps what came and passes the transport error on.
    OneFile dropped;
    dropped.hub.route("/m/model.bin", [&](const httplib::Request&, httplib::Response& response) {
        LocalHub::dropAfter(response, dropped.bytes, 70'000);
    });
    auto downloader = dropped.downloader();
    // The error is a URLError and not one of the texts compared above, so it is caught by type.
    try {
        downloader.install(true, {});
        ADD_FAILURE() << "no error";
    } catch (const platform::network::URLError& error) {
        EXPECT_EQ(error.urlErrorCode(), platform::network::URLError::Code::networkConnectionLost);
    }
    // Exactly the 70,000 bytes that were sent before the break are kept, ready to be continued.
    EXPECT_EQ(read(dropped.partial()), dropped.bytes.substr(0, 70'000));
}

TEST(ModelDownloader, AFileWithAnotherDigestIsMovedAside) {
    // The first round uses the digest of other bytes. The second uses the right digest in upper
    // case, which is refused as well: the manifest has to give digests in lower case.
    for (const bool upperCase : {false, true}) {
        OneFile one;
        one.file.sha256 = upperCase ? sha256(one.bytes) : sha256("something else");
        for (auto& c : one.file.sha256) c = static_cast<char>(upperCase ? std::toupper(c) : c);
        auto downloader = one.downloader();
        EXPECT_EQ(voiceErrorText([&] { downloader.install(true, {}); }),
                  "Prüfsumme stimmt nicht. Die Datei wurde isoliert; bitte Download erneut starten.");
        EXPECT_FALSE(std::filesystem::exists(one.path()));
        EXPECT_FALSE(std::filesystem::exists(one.path().string() + ".verified"));
        std::vector<std::string> names;
        for (const auto& item : std::filesystem::directory_iterator(one.path().parent_path())) {
            names.push_back(item.path().filename().string());
        }
        // The isolated file is the only one left: no partial file and no marker remain, so the
        // next install starts from nothing.
        ASSERT_EQ(names.size(), 1u);
        EXPECT_TRUE(names[0].starts_with("model.bin.invalid-")) << names[0];
        // "model.bin.invalid-" has 18 characters, and what follows must parse as a UUID. The
        // unique suffix keeps one isolated file from replacing another.
        EXPECT_TRUE(platform::foundation::UUID::fromString(names[0].substr(18))) << names[0];
        EXPECT_FALSE(downloader.installed(true));
    }
}

TEST(ModelDownloader, NeedsTheRemainingBytesAndAReserveOfFreeSpace) {
    OneFile one;
    one.downloader().install(true, {});
    // With one file installed and 1,000 of the other's 10,000,000 bytes present, 9,999,000 bytes
    // remain. Together with the reserve that makes 546,869,912.
    write(one.root / "m/other.bin.partial", content(1'000));
    // The hub has no route for "/none", so a download that passes the space check fails with the
    // invalid answer message. That is how the last case below shows that exactly enough space is
    // accepted.
    ModelManifest manifest{1, {one.file, {.path = "m/other.bin", .url = one.hub.url("/none"), .sha256 = "0", .size = 10'000'000, .group = "x"}}};
    std::filesystem::path asked;
    // 9,999,000 bytes still to come plus 536,870,912 in reserve: the message asks for what is
    // missing.
    for (const auto& [available, error] : std::initializer_list<std::pair<std::int64_t, const char*>>{
             {500'000'000, "Nicht genug Speicherplatz. Bitte mindestens 46,9 MB freimachen."},
             {546'869'911, "Nicht genug Speicherplatz. Bitte mindestens 1 Byte freimachen."},
             {546'869'912, "Downloadserver hat eine ungültige Antwort geliefert."},
         }) {
        ModelDownloader downloader(one.root.path(), manifest, std::nullopt,
                                   {.availableCapacity = [&](const std::filesystem::path& folder) {
                                       asked = folder;
                                       return std::optional<std::int64_t>(available);
                                   }});
        EXPECT_EQ(voiceErrorText([&] { downloader.install(true, {}); }), error);
    }
    // Capacity is asked for the models folder itself, since that is the volume the files go to.
    EXPECT_EQ(asked, one.root.path());
    // Even with every file present.
    ModelDownloader full(one.root.path(), ModelManifest{1, {one.file}}, std::nullopt,
                         {.availableCapacity = [](const std::filesystem::path&) { return std::optional<std::int64_t>(1'000); }});
    // No bytes remain to be fetched, yet the reserve is still demanded: 536,870,912 less 1,000
    // gives 536,869,912, shown as 536,9 MB.
    EXPECT_EQ(voiceErrorText([&] { full.install(true, {}); }), "Nicht genug Speicherplatz. Bitte mindestens 536,9 MB freimachen.");

    // Sizes whose sum overflows need all the space there is.
    const ModelFile huge{.path = "m/huge.bin", .url = one.hub.url("/none"), .sha256 = "0", .size = std::int64_t{1} << 62, .group = "x"};
    // Two sizes of 2^62 add up to 2^63, one more than a signed 64-bit integer can hold. A wrapped
    // sum would be negative and seem to fit. The capacity below is one less than the maximum, so a
    // need capped at the maximum is still too large.
    auto second = huge;
    second.path = "m/huge2.bin";
    ModelDownloader overflowing(one.root.path(), ModelManifest{1, {huge, second}}, std::nullopt,
                                {.availableCapacity = [](const std::filesystem::path&) {
                                    return std::optional<std::int64_t>(std::numeric_limits<std::int64_t>::max() - 1);
                                }});
    EXPECT_NE(voiceErrorText([&] { overflowing.install(true, {}); }).find("Nicht genug Speicherplatz."), std::string::npos);
}

// The disk fills while the file arrives: the user learns how much to free, not that the download
// broke off.
TEST(ModelDownloader, ADiskThatFillsDuringTheDownloadAsksForSpace) {
    OneFile one;
    // The partial file is a device like /dev/full, whose writes fail as on a full disk (a link to
    // /dev/full would not do: the partial file is opened without following links).
    std::filesystem::create_directories(one.partial().parent_path());
    // Creating a device node takes privileges that an ordinary user lacks, so the test is skipped
    // there and does not fail.
    if (::mknod(one.partial().c_str(), S_IFCHR | 0600, ::makedev(1, 7)) != 0) GTEST_SKIP() << "mknod needs root";
    int asked = 0;
    ModelDownloader downloader(one.root.path(), ModelManifest{1, {one.file}}, std::nullopt,
                               {.availableCapacity = [&](const std::filesystem::path&) {
                                   // The first answer lets the install begin, and later ones
                                   // describe the disk after it has filled: 100,000 + 536,870,912
                                   // - 30,000,000 = 506,970,912, shown as 507 MB.
                                   return std::optional<std::int64_t>(asked++ == 0 ? 1'000'000'000 : 30'000'000);
                               }});
    // 100,000 bytes and the reserve, less the 30,000,000 still free.
    EXPECT_EQ(voiceErrorText([&] { downloader.install(true, {}); }),
              "Nicht genug Speicherplatz. Bitte mindestens 507 MB freimachen.");
    // Once before the download and once more after the failed write; the message has to use the
    // second figure.
    EXPECT_EQ(asked, 2);
    EXPECT_FALSE(std::filesystem::exists(one.path()));
}

TEST(ModelDownloader, CancelKeepsThePartialFileForTheNextInstall) {
    OneFile one;
    one.hub.route("/m/model.bin", [&](const httplib::Request& request, httplib::Response& response) {
        if (request.has_header("Range")) {
            // "bytes=" has six characters; stoul reads the digits after it and stops at the dash.
            const auto start = std::stoul(request.get_header_value("Range").substr(6));
            response.status = 206;
            response.set_header("Content-Range", "bytes " + std::to_string(start) + "-99999/100000");
            response.set_content(one.bytes.substr(start), "application/octet-stream");
            return;
        }
        response.set_content_provider(one.bytes.size(), "application/octet-stream",
                                      [&](size_t offset, size_t, httplib::DataSink& sink) {
                                          // The first piece goes out at once and later ones wait.
                                          // At 1,000 bytes a piece the whole file would take about
                                          // five seconds, which leaves time to cancel in the
                                          // middle.
                                          if (offset > 0) one.hub.hold(50ms);
                                          return sink.write(one.bytes.data() + offset, std::min<size_t>(1000, one.bytes.size() - offset));
                                      });
    });
    for (const bool throughStop : {false, true}) {
        // Removes what the first round installed; otherwise the second would find the file
        // complete and have nothing to cancel.
        std::filesystem::remove_all(one.root / "m");
        auto downloader = one.downloader();
        std::stop_source stop;
        // The task refers to downloader and stop, which are declared before the future. If the
        // assertion below returns early, the future is destroyed first and waits for the task, so
        // neither goes away while in use.
        auto running = std::async(std::launch::async, [&] { downloader.install(true, {}, stop.get_token()); });
        ASSERT_TRUE(testsupport::eventually([&] { return std::filesystem::exists(one.partial()) && std::filesystem::file_size(one.partial()) >= 2000; }));
        if (throughStop) {
            stop.request_stop();
        } else {
            downloader.cancel();
        }
        // get() waits for the install to end before it rethrows, so the size read next is final.
        EXPECT_THROW(running.get(), platform::concurrency::CancellationError);
        const auto kept = std::filesystem::file_size(one.partial());
        EXPECT_GE(kept, 2000u);

        // The same object can install again after either way of stopping it; a cancellation does
        // not stick.
        downloader.install(true, {});
        EXPECT_EQ(one.rangeOfLastRequest(), "bytes=" + std::to_string(kept) + "-");
        EXPECT_EQ(read(one.path()), one.bytes);
    }
}

// Run only by the next test, in a process of its own that it kills: installs the one file the
// environment names.
TEST(ModelDownloaderChild, DISABLED_InstallsTheFileTheEnvironmentNames) {
    // Without the variable the test fails here. The parent sets it together with the three read
    // below, which are used without a check of their own.
    const char* root = std::getenv("MODEL_DOWNLOADER_CHILD_ROOT");
    ASSERT_NE(root, nullptr);
    const ModelFile file{.path = "model.bin", .url = std::getenv("MODEL_DOWNLOADER_CHILD_URL"),
                         .sha256 = std::getenv("MODEL_DOWNLOADER_CHILD_SHA256"),
                         .size = std::stoll(std::getenv("MODEL_DOWNLOADER_CHILD_SIZE")), .group = "parakeet"};
    ModelDownloader(root, ModelManifest{1, {file}}, std::nullopt, unlimitedSpace()).install(true, {});
}

TEST(ModelDownloader, AProcessKilledInTheMiddleOfAFileIsResumedByTheNext) {
    const auto bytes = content(8'000'000);
    LocalHub hub;
    hub.route("/model.bin", [&](const httplib::Request& request, httplib::Response& response) {
        if (request.has_header("Range")) {
            const auto start = std::stoul(request.get_header_value("Range").substr(6));
            response.status = 206;
            response.set_header("Content-Range", "bytes " + std::to_string(start) + "-7999999/8000000");
            response.set_content(bytes.substr(start), "application/octet-stream");
            return;
        }
        // Slowly, so that the process is killed in the middle.
        response.set_content_provider(bytes.size(), "application/octet-stream",
                                      [&](size_t offset, size_t remaining, httplib::DataSink& sink) {
                                          if (offset > 0) hub.hold(20ms);
                                          // The 8,000,000 bytes go out in 123 pieces with 20 ms
                                          // between them, about 2.4 seconds in all. The mark of
                                          // 1,000,000 bytes is passed with the sixteenth piece,
                                          // long before the end.
                                          return sink.write(bytes.data() + offset, std::min<size_t>(65'536, remaining));
                                      });
    });
    TemporaryDirectory root;
    const ModelFile file{.path = "model.bin", .url = hub.url("/model.bin"), .sha256 = sha256(bytes),
                         .size = 8'000'000, .group = "parakeet"};

    std::vector<std::string> environment{"MODEL_DOWNLOADER_CHILD_ROOT=" + root.path().string(),
                                         "MODEL_DOWNLOADER_CHILD_URL=" + file.url,
                                         "MODEL_DOWNLOADER_CHILD_SHA256=" + file.sha256,
                                         "MODEL_DOWNLOADER_CHILD_SIZE=" + std::to_string(file.size)};
    // The child runs its one test whole, whatever shard of the suite this process runs.
    for (char** variable = environ; *variable; ++variable) {
        if (!std::string_view(*variable).starts_with("GTEST_")) environment.emplace_back(*variable);
    }
    std::vector<char*> environmentPointers;
    // The pointers refer to the strings inside environment, so they are taken after the last
    // string was added: a growing vector moves its strings and would leave earlier pointers
    // dangling. posix_spawn expects a null pointer at the end of this list and of the arguments.
    for (auto& variable : environment) environmentPointers.push_back(variable.data());
    environmentPointers.push_back(nullptr);
    // On Linux this link names the running program, so the child is this same test binary,
    // wherever it was built.
    std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=ModelDownloaderChild.DISABLED_InstallsTheFileTheEnvironmentNames";
    // The DISABLED_ prefix keeps the child test out of ordinary runs; even with the filter naming
    // it, it runs only with this flag.
    std::string disabled = "--gtest_also_run_disabled_tests";
    char* arguments[] = {program.data(), filter.data(), disabled.data(), nullptr};
    pid_t child = 0;
    ASSERT_EQ(::posix_spawn(&child, program.c_str(), nullptr, nullptr, arguments, environmentPointers.data()), 0);

    const auto partial = root / "model.bin.partial";
    const bool reachedTheMiddle = testsupport::eventually([&] {
        std::error_code error;
        // While the file does not exist, file_size returns the largest possible value, which would
        // pass the comparison. The error is therefore checked too, and after the call that sets
        // it.
        return std::filesystem::file_size(partial, error) >= 1'000'000 && !error;
    }, 30s);
    ::kill(child, SIGKILL);
    // The child is killed and waited for before any assertion can leave the test, so it does not
    // outlive the test even when the mark was not reached.
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(reachedTheMiddle);
    // Proves that the signal ended the child; one that had finished or failed by itself would have
    // exited normally.
    ASSERT_TRUE(WIFSIGNALED(status));
    const auto kept = std::filesystem::file_size(partial);
    ASSERT_LT(kept, 8'000'000u);

    // A new object in another process shares nothing with the killed one except the folder, so
    // what it resumes from can only come from the disk.
    ModelDownloader downloader(root.path(), ModelManifest{1, {file}}, std::nullopt, unlimitedSpace());
    downloader.install(true, {});
    EXPECT_EQ(hub.requests().back().headers.value("Range"), "bytes=" + std::to_string(kept) + "-");
    // Hashes the whole file again, which shows that the part written by the killed child and the
    // part fetched now fit together.
    EXPECT_EQ(ModelDownloader::digest(root / "model.bin"), file.sha256);
    EXPECT_TRUE(downloader.installed(true));
}

}  // namespace
}  // namespace parlanto::core
