// Every fuzz target starts here: log entries are formatted as usual but go nowhere, so that a
// run neither floods the system log nor slows down on the console.
#include "Sonavox/Shared/AppLogger.hpp"
#include "platform/Log/OSLog.hpp"

namespace {

class DroppingSink : public platform::log::LogSink {
public:
    bool isEnabled(platform::log::OSLogType) const override { return true; }
    void write(const std::string&, const std::string&, platform::log::OSLogType, const std::string&) override {}
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    platform::log::setSink(std::make_shared<DroppingSink>());
    sonavox::AppLogger::setMirrorsToConsole(false);
    return 0;
}
