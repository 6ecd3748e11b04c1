#pragma once

#include <set>
#include <string>
#include <vector>

#include "Sonavox/ModelNames.hpp"
#include "tests/Sonavox/Shared/Download/ModelHubTest.hpp"

namespace sonavox {

// The Kokoro repository on a local hub, with stand-in stage bundles (a description file and a
// "model.mil" with or without the flexible-shape marker).
class KokoroHubTest : public ModelHubTest {
protected:
    static constexpr const char* remote = "Velarim/kokoro-82m-coreml";
    static constexpr const char* marker = "[FlexibleShapeInformation =";

    static std::string program(bool current, const std::string& tag = "new") {
        return "program(" + tag + ")" + (current ? std::string(" ") + marker + " {}" : std::string());
    }

    // A bundle's files under `prefix` ("ANE/KokoroAlbert.mlmodelc").
    static void addBundle(std::vector<testsupport::RepositoryFile>& files, const std::string& prefix, bool current) {
        files.push_back({prefix + "/coremldata.bin", "description"});
        files.push_back({prefix + "/model.mil", program(current)});
    }

    // Every stage bundle, the vocabulary and default voices of the three model folders, and
    // top-level JSON voices.
    static std::vector<testsupport::RepositoryFile> repository(bool current = true) {
        std::vector<testsupport::RepositoryFile> files;
        for (const std::string folder : {"ANE", "ANE-zh", "ANE-ja"}) {
            for (const auto& bundle : ModelNames::DozidiZuz::requiredCoreMLModels()) {
                addBundle(files, folder + "/" + bundle, current);
            }
            files.push_back({folder + "/vocab.json", "{\"a\": 1}"});
        }
        files.push_back({"ANE/af_heart.bin", std::string(522240, '\0')});
        files.push_back({"ANE-zh/voices/zf_001.bin", std::string(522240, '\0')});
        addBundle(files, "ANE-zh/g2pw/g2pw.mlmodelc", true);
        files.push_back({"ANE-ja/voices/jf_alpha.bin", std::string(522240, '\0')});
        return files;
    }

    // The bundles written straight into a repository folder.
    static void writeBundles(const std::filesystem::path& folder, const std::set<std::string>& names, bool current,
                             const std::string& tag = "old") {
        for (const auto& name : names) {
            writeFile(folder / name / "coremldata.bin", "description");
            writeFile(folder / name / "model.mil", program(current, tag));
        }
    }

    // A category's messages above debug level.
    std::vector<std::string> logged(const std::string& category) const {
        std::vector<std::string> messages;
        for (const auto& entry : log_->entries()) {
            if (entry.category == category && entry.type != platform::log::OSLogType::debug) {
                messages.push_back(entry.message);
            }
        }
        return messages;
    }
};

}  // namespace sonavox
