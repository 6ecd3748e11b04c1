/*
 * Checks how a Speaker is built, updated, merged, compared and stored as JSON, and how it converts
 * to a SendableSpeaker. Time comes from a ManualDateClock or from explicit dates, so creation and
 * update stamps can be compared exactly. Embeddings go in at any magnitude and are expected back
 * scaled to unit length, while JSON decoding must take them as stored. Much of it turns on the
 * bounded history of raw embeddings, from which the main embedding is recomputed as entries come
 * and go.
 */
#include "Sonavox/Diarizer/Clustering/Speaker.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <unordered_set>

#include "Sonavox/Diarizer/Clustering/SendableSpeaker.hpp"
#include "platform/Concurrency/ManualDateClock.hpp"
#include "platform/Foundation/JSONDecoding.hpp"
#include "platform/Foundation/ReferenceDate.hpp"

namespace sonavox {
namespace {

using platform::concurrency::ManualDateClock;
using platform::foundation::UUID;
using Date = Speaker::Date;

// The result is dereferenced without a check, so pass only times that a Date can hold.
Date at(double secondsSince2001) { return *platform::foundation::dateFromReferenceInterval(secondsSince2001); }

// Here norm holds the sum of squares, and the root is taken at the division. The input must not be
// all zeros, or the division would yield NaN.
std::vector<float> unit(std::vector<float> values) {
    float norm = 0;
    for (const float value : values) norm += value * value;
    for (float& value : values) value /= std::sqrt(norm);
    return values;
}

// The size check comes first so that the loop cannot index past the shorter vector. A failed
// ASSERT leaves only this helper, and the calling test carries on.
void expectNear(const std::vector<float>& actual, const std::vector<float>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) EXPECT_NEAR(actual[i], expected[i], 1e-6) << "value " << i;
}

// Each call draws a fresh segment id, so a test that needs the id later must keep the returned
// value.
RawEmbedding raw(std::vector<float> values, double time) { return RawEmbedding(UUID(), values, at(time)); }

TEST(Speaker, InitialisesFromTheClockAndNormalises) {
    const ManualDateClock clock(at(100));
    const std::vector<float> embedding = {3, 4};
    // With neither id nor name given, the id is a generated UUID and the name falls back to it.
    // The embedding (3, 4) has length 5 and so becomes (0.6, 0.8).
    const Speaker speaker(std::nullopt, std::nullopt, embedding, 2.5f, std::nullopt, std::nullopt, true, clock);
    EXPECT_TRUE(UUID::fromString(speaker.id));
    EXPECT_EQ(speaker.name, speaker.id);
    expectNear(speaker.currentEmbedding, {0.6f, 0.8f});
    EXPECT_EQ(speaker.createdAt, at(100));
    EXPECT_EQ(speaker.updatedAt, at(100));
    EXPECT_EQ(speaker.updateCount, 1);
    EXPECT_TRUE(speaker.isPermanent);
    EXPECT_EQ(speaker.duration, 2.5f);

    // The two dates default independently: the given creation date is kept while the missing
    // update date still comes from the clock.
    const Speaker named("7", "Ada", embedding, 0, at(5), std::nullopt, false, clock);
    EXPECT_EQ(named.createdAt, at(5));
    EXPECT_EQ(named.updatedAt, at(100));
}

TEST(Speaker, UpdatesFoldIntoHistoryAndMainEmbedding) {
    ManualDateClock clock(at(0));
    const std::vector<float> x = {1, 0}, y = {0, 2};
    Speaker speaker("1", std::nullopt, x, 0, std::nullopt, std::nullopt, false, clock);
    // Moving the clock away from the creation time lets updatedAt tell an accepted update from an
    // ignored one.
    clock.advance(10);
    // Energy 0.005: not above 0.01, nothing changes.
    speaker.updateMainEmbedding(1, std::vector<float>{0.05f, 0.05f}, UUID(), 0.9f, clock);
    EXPECT_TRUE(speaker.rawEmbeddings.empty());
    EXPECT_EQ(speaker.updateCount, 1);
    EXPECT_EQ(speaker.updatedAt, at(0));

    // The history mean is y alone; alpha 1 keeps it, alpha 0 takes the new embedding.
    speaker.updateMainEmbedding(1.5f, y, UUID(), 1, clock);
    expectNear(speaker.currentEmbedding, {0, 1});
    EXPECT_EQ(speaker.duration, 1.5f);
    EXPECT_EQ(speaker.updateCount, 2);
    EXPECT_EQ(speaker.updatedAt, at(10));
    ASSERT_EQ(speaker.rawEmbeddings.size(), 1u);
    expectNear(speaker.rawEmbeddings[0].embedding, {0, 1});

    // Alpha weighs the history mean against the new embedding, so 0 drops the mean of y and x and
    // leaves x alone.
    speaker.updateMainEmbedding(1, x, UUID(), 0, clock);
    expectNear(speaker.currentEmbedding, {1, 0});
    speaker.updateMainEmbedding(1, x, UUID(), 0.9f, clock);
    // History mean of y, x, x is (1/3, 2/3) normalised; 0.9 of it plus 0.1 of x, normalised.
    const auto mean = unit({1.0f / 3 * 2, 1.0f / 3});
    // In numbers, the mean is about (0.894, 0.447), the blend (0.905, 0.402), and the normalised
    // result (0.914, 0.406).
    expectNear(speaker.currentEmbedding, unit({0.9f * mean[0] + 0.1f, 0.9f * mean[1]}));

    // Another length enters the history and counts, but leaves the main embedding to the mean.
    speaker.updateMainEmbedding(2, std::vector<float>{1, 1, 1}, UUID(), 0.5f, clock);
    EXPECT_EQ(speaker.rawEmbeddings.size(), 4u);
    // The count starts at 1 and grows by one for each of the four accepted updates; the low-energy
    // one did not count.
    EXPECT_EQ(speaker.updateCount, 5);
    expectNear(speaker.currentEmbedding, mean);
}

TEST(Speaker, HistoryStaysAtFiftyByOneRemovalPerAddition) {
    Speaker speaker("1", std::nullopt, std::vector<float>{1, 0}, 0, at(0), at(0));
    for (int i = 0; i < 50; ++i) speaker.addRawEmbedding(raw({1, static_cast<float>(i)}, i));
    // The second-oldest id is noted because it must move to the front once the 51st entry pushes
    // out the oldest.
    const auto first = speaker.rawEmbeddings[1].segmentId;
    speaker.addRawEmbedding(raw({0, 1}, 50));
    EXPECT_EQ(speaker.rawEmbeddings.size(), 50u);
    EXPECT_EQ(speaker.rawEmbeddings.front().segmentId, first);
    speaker.addRawEmbedding(raw({0, 0}, 51));  // no energy: ignored
    EXPECT_EQ(speaker.rawEmbeddings.size(), 50u);

    // A decoded history of 60 stays at 60.
    nlohmann::ordered_json json = speaker;
    for (int i = 0; i < 10; ++i) json["rawEmbeddings"].push_back(json["rawEmbeddings"][0]);
    auto decoded = nlohmann::json::parse(json.dump()).get<Speaker>();
    ASSERT_EQ(decoded.rawEmbeddings.size(), 60u);
    // The history grows to 61 and loses one entry, which gives 60 again. Trimming down to the
    // limit of 50 would fail here.
    decoded.addRawEmbedding(raw({0, 1}, 60));
    EXPECT_EQ(decoded.rawEmbeddings.size(), 60u);
}

TEST(Speaker, MainEmbeddingIsTheMeanOfEntriesAsLongAsTheFirst) {
    Speaker speaker("1", std::nullopt, std::vector<float>{1, 0}, 0, at(0), at(0));
    const auto keep = raw({0, 3}, 1);
    speaker.addRawEmbedding(raw({1, 0}, 0));
    speaker.addRawEmbedding(keep);
    speaker.addRawEmbedding(raw({1, 1, 1}, 2));
    // The first entry has two values, so the three-value entry is left out and the mean covers (1,
    // 0) and (0, 1) only.
    expectNear(speaker.currentEmbedding, unit({0.5f, 0.5f}));

    // An unknown segment id removes nothing and is reported as an empty optional.
    EXPECT_EQ(speaker.removeRawEmbedding(UUID()), std::nullopt);
    const auto removed = speaker.removeRawEmbedding(keep.segmentId);
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->segmentId, keep.segmentId);
    expectNear(speaker.currentEmbedding, {1, 0});

    Speaker single("2", std::nullopt, std::vector<float>{0, 1}, 0, at(0), at(0));
    const auto only = raw({1, 0}, 0);
    single.addRawEmbedding(only);
    const ManualDateClock later(at(99));
    // Removing the last entry leaves nothing to average. The main embedding keeps the (1, 0) it
    // took from that entry, not the (0, 1) it was built with, and the update time does not move to
    // the later clock.
    single.removeRawEmbedding(only.segmentId, later);
    expectNear(single.currentEmbedding, {1, 0});
    EXPECT_NE(single.updatedAt, at(99));
}

TEST(Speaker, MergingKeepsTheNewestFiftyNewestFirst) {
    const ManualDateClock clock(at(1000));
    Speaker a("1", "A", std::vector<float>{1, 0}, 3, at(0), at(0));
    Speaker b("2", "B", std::vector<float>{0, 1}, 4, at(0), at(0));
    for (int i = 0; i < 30; ++i) a.addRawEmbedding(raw({1, 0}, 2 * i));      // even times
    for (int i = 0; i < 25; ++i) b.addRawEmbedding(raw({0, 1}, 2 * i + 1));  // odd times
    b.addRawEmbedding(raw({0, 1}, 58));  // a tie with a's newest: a's comes first
    // A count other than the initial 1 makes the sum checked after the merge meaningful.
    b.updateCount = 4;
    auto merged = a;
    merged.mergeWith(b, "AB", clock);
    // The histories hold 30 and 26 entries, 56 together, so the six oldest must go.
    ASSERT_EQ(merged.rawEmbeddings.size(), 50u);
    EXPECT_EQ(merged.rawEmbeddings[0].timestamp, at(58));
    EXPECT_EQ(merged.rawEmbeddings[0].segmentId, a.rawEmbeddings.back().segmentId);
    EXPECT_EQ(merged.rawEmbeddings[1].segmentId, b.rawEmbeddings.back().segmentId);
    for (std::size_t i = 1; i < 50; ++i) EXPECT_GE(merged.rawEmbeddings[i - 1].timestamp, merged.rawEmbeddings[i].timestamp);
    EXPECT_EQ(merged.name, "AB");
    EXPECT_EQ(merged.duration, 7);
    EXPECT_EQ(merged.updateCount, a.updateCount + 4);
    EXPECT_EQ(merged.updatedAt, at(1000));
    EXPECT_EQ(merged.id, "1");

    Speaker small("3", "S", std::vector<float>{1, 0}, 0, at(0), at(0));
    Speaker other("4", "O", std::vector<float>{1, 0}, 0, at(0), at(0));
    // These times run backwards and all lie before those of the other speaker, so any sorting
    // would show in the order checked below.
    for (int i = 0; i < 10; ++i) small.addRawEmbedding(raw({1, 0}, 100 - i));
    for (int i = 0; i < 5; ++i) other.addRawEmbedding(raw({1, 0}, 200 + i));
    const auto smallHistory = small.rawEmbeddings;
    small.mergeWith(other);
    // With 15 entries the limit is not exceeded, and the histories are simply joined, the
    // receiver's own first.
    ASSERT_EQ(small.rawEmbeddings.size(), 15u);
    EXPECT_EQ(small.rawEmbeddings[0].segmentId, smallHistory[0].segmentId);
    EXPECT_EQ(small.rawEmbeddings[10].segmentId, other.rawEmbeddings[0].segmentId);
    EXPECT_EQ(small.name, "S");
}

TEST(Speaker, JSONInFieldOrderTakenAsStored) {
    Speaker speaker("5", "Eve", std::vector<float>{1, 0}, 1.5f, at(10.5), at(20), true);
    // Pushing straight into the vector bypasses addRawEmbedding, so the main embedding is not
    // recomputed. The RawEmbedding constructor still normalises, which is why (0, 2) is written as
    // (0, 1).
    speaker.rawEmbeddings.push_back(RawEmbedding(*UUID::fromString("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"),
                                                 std::vector<float>{0, 2}, at(-1)));
    speaker.updateCount = 3;
    // ordered_json keeps insertion order; plain json would sort the keys and hide the field order
    // under test.
    const nlohmann::ordered_json json = speaker;
    EXPECT_EQ(json.dump(),
              R"({"id":"5","name":"Eve","currentEmbedding":[1.0,0.0],"duration":1.5,"createdAt":10.5,)"
              R"("updatedAt":20.0,"updateCount":3,"rawEmbeddings":[{"segmentId":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F",)"
              R"("embedding":[0.0,1.0],"timestamp":-1.0}],"isPermanent":true})");

    auto stored = nlohmann::json::parse(json.dump());
    // Neither this vector nor the next has unit length, so a decoder that normalised them would be
    // caught.
    stored["currentEmbedding"] = {3, 4};
    stored["rawEmbeddings"][0]["embedding"] = {0, 2};
    // An unknown key must not stop the decoding.
    stored["other"] = 1;
    const auto decoded = stored.get<Speaker>();
    EXPECT_EQ(decoded.currentEmbedding, (std::vector<float>{3, 4}));
    EXPECT_EQ(decoded.rawEmbeddings[0].embedding, (std::vector<float>{0, 2}));
    EXPECT_EQ(decoded.createdAt, at(10.5));
    EXPECT_EQ(decoded.updateCount, 3);
    EXPECT_TRUE(decoded.isPermanent);
    // No field has a default when decoding: leaving out any one of them must raise DecodingError.
    for (const char* key : {"id", "name", "currentEmbedding", "duration", "createdAt", "updatedAt", "updateCount",
                            "rawEmbeddings", "isPermanent"}) {
        auto missing = stored;
        missing.erase(key);
        EXPECT_THROW(missing.get<Speaker>(), platform::foundation::DecodingError) << key;
    }
    auto badUUID = stored;
    badUUID["rawEmbeddings"][0]["segmentId"] = "not a uuid";
    EXPECT_THROW(badUUID.get<Speaker>(), platform::foundation::DecodingError);
    auto farDate = stored;
    // The number is valid JSON but lies far outside what a Date can represent.
    farDate["createdAt"] = 1e300;
    EXPECT_THROW(farDate.get<Speaker>(), platform::foundation::DecodingError);
}

TEST(Speaker, EqualityAndHashByIdAlone) {
    const Speaker a("9", "A", std::vector<float>{1, 0}), b("9", "B", std::vector<float>{0, 1}), c("10", "A", std::vector<float>{1, 0});
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    // a and b must collapse into one element, which needs the hash to agree with equality as well.
    EXPECT_EQ(std::unordered_set<Speaker>({a, b, c}).size(), 2u);
}

TEST(SendableSpeaker, IdsFromDecimalTextOrAHash) {
    const std::pair<const char*, std::int64_t> cases[] = {{"42", 42}, {"-7", -7}, {"+5", 5}, {"007", 7}};
    for (const auto& [id, expected] : cases) {
        EXPECT_EQ(Speaker(id, std::nullopt, std::vector<float>{1}).toSendable().id, expected) << id;
    }
    // Text that is not a whole decimal integer, or that overflows 64 bits like the twenty nines,
    // gets a substitute id. Only its sign is checked, not its value.
    for (const char* id : {"abc", "", "4 2", "99999999999999999999", "1.5"}) {
        EXPECT_GE(Speaker(id, "n", std::vector<float>{1}).toSendable().id, 0) << id;
    }
    const Speaker speaker("42", "", std::vector<float>{3, 4}, 2, at(1), at(2));
    const SendableSpeaker sendable(speaker);
    EXPECT_EQ(sendable.label(), "Speaker #42");
    EXPECT_EQ(sendable.mainEmbedding, speaker.currentEmbedding);
    EXPECT_EQ(sendable.createdAt, at(1));
    EXPECT_EQ(SendableSpeaker(42, "Ann", 0, {}, at(0), at(0)).label(), "Ann");
    // Duration, embedding and dates differ here, yet the two are equal; the next line shows that
    // the name does count, unlike for Speaker.
    EXPECT_EQ(SendableSpeaker(42, "Ann", 1, {}, at(0), at(0)), SendableSpeaker(42, "Ann", 2, {1}, at(5), at(5)));
    EXPECT_NE(SendableSpeaker(42, "Ann", 1, {}, at(0), at(0)), SendableSpeaker(42, "Bob", 1, {}, at(0), at(0)));
}

}  // namespace
}  // namespace sonavox
