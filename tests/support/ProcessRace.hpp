#pragma once

#include <functional>
#include <vector>

namespace testsupport {

// Forks `count` processes that wait at one barrier and then run `work` (given the racer's index)
// at the same moment; a racer succeeds when `work` returns true without throwing. Returns each
// racer's success, in racer order, once all have ended.
std::vector<bool> raceInProcesses(int count, const std::function<bool(int racer)>& work);

}  // namespace testsupport
