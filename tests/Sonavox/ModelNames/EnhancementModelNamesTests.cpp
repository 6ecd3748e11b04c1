/*
 * Checks how a LocalVQE variant and chunk map to a key, how that key selects one bundle, and what
 * happens when the key is not recognised. The expected full set is gathered from the same rows, so
 * the table is the one place to extend. Formpick's two fixed names are checked at the end.
 */
#include "Sonavox/ModelNames/EnhancementModelNames.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sonavox::ModelNames {
namespace {

struct LocalVqeRow {
    LocalVqeVariant variant;
    LocalVqeChunk chunk;
    std::string key;
    std::string file;
};

TEST(LocalVqeModelNames, OneBundlePerGenerationAndChunk) {
    const std::vector<LocalVqeRow> rows = {
        {LocalVqeVariant::v13, LocalVqeChunk::realtime16ms, "v1.3-16ms", "localvqe-v1.3-4.8M-16ms.mlmodelc"},
        {LocalVqeVariant::v13, LocalVqeChunk::batch256ms, "v1.3-256ms", "localvqe-v1.3-4.8M-256ms.mlmodelc"},
        {LocalVqeVariant::v12, LocalVqeChunk::realtime16ms, "v1.2-16ms", "localvqe-v1.2-1.3M-16ms.mlmodelc"},
        {LocalVqeVariant::v12, LocalVqeChunk::batch256ms, "v1.2-256ms", "localvqe-v1.2-1.3M-256ms.mlmodelc"},
    };
    std::set<std::string> all;
    for (const LocalVqeRow& row : rows) {
        SCOPED_TRACE(row.key);
        EXPECT_EQ(LocalVQE::variantKey(row.variant, row.chunk), row.key);
        EXPECT_EQ(LocalVQE::modelFile(row.variant, row.chunk), row.file);
        // A known key narrows the required set to its single file.
        EXPECT_EQ(LocalVQE::requiredModels(row.key), std::set<std::string>{row.file});
        all.insert(row.file);
    }
    EXPECT_EQ(LocalVQE::allModels(), all);
    // Keys match exactly. Wrong case, a key without its chunk, a file name or empty text all fall
    // back to the full set rather than to an empty one.
    for (const char* key : {"V1.2-256ms", "v1.2-256MS", "v1.2", "localvqe-v1.2-1.3M-256ms.mlmodelc", ""}) {
        EXPECT_EQ(LocalVQE::requiredModels(std::string_view(key)), all) << key;
    }
    EXPECT_EQ(LocalVQE::requiredModels(std::nullopt), all);
}

TEST(FormpickModelNames, Names) {
    EXPECT_EQ(Formpick::model, "formpick_fp16_options32");
    EXPECT_EQ(Formpick::modelFile, "formpick_fp16_options32.mlmodelc");
}

}  // namespace
}  // namespace sonavox::ModelNames
