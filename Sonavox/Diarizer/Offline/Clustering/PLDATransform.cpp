#include "Sonavox/Diarizer/Offline/Clustering/PLDATransform.hpp"

#include <cmath>

#include "Sonavox/Shared/ANEMemoryOptimizer.hpp"
#include "platform/CoreML/MLModel.hpp"

namespace sonavox {

PLDATransform::PLDATransform(std::shared_ptr<const platform::coreml::MLModel> pldaRhoModel, std::vector<double> psi)
    : pldaRhoModel_(std::move(pldaRhoModel)), psi_(std::move(psi)),
      memoryOptimizer_(std::make_shared<ANEMemoryOptimizer>()), logger_("OfflinePLDA") {}

double PLDATransform::score(std::span<const double> a, std::span<const double> b) {
    if (a.size() != static_cast<std::size_t>(rhoDimension) || b.size() != a.size()) return 0;
    double dot = 0;
    double aa = 0;
    double bb = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        dot += a[i] * b[i];
        aa += a[i] * a[i];
        bb += b[i] * b[i];
    }
    const double norms = std::sqrt(aa) * std::sqrt(bb);
    return norms > 0 ? dot / norms : 0;
}

}  // namespace sonavox
