#pragma once

#include "ParlantoCore/Contracts/ExportDocument.hpp"
#include "ParlantoCore/Migration/MigrationProvenance.hpp"
#include "ParlantoCore/Migration/MigrationResult.hpp"

namespace parlanto::core {

// An import applied in memory: what it did, the new settings document and the new provenance.
struct MigrationApplication {
    MigrationResult result;
    ExportDocument document;
    MigrationProvenance provenance;
};

}  // namespace parlanto::core
