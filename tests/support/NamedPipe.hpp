#pragma once

#include <chrono>
#include <filesystem>
#include <functional>

namespace testsupport {

// Makes a named pipe at `path` (mkfifo; throws std::system_error when it cannot). A reader that
// opens it waits for a writer.
void makeNamedPipe(const std::filesystem::path& path);

// Runs `action` on a thread of its own and waits up to `limit` for it. True when it ended in time
// (its exception, if any, is rethrown). Otherwise a reader of the pipe at `pipe` is waiting: this
// becomes its writer for a moment, so that it reads an empty file and goes on, waits for `action`
// to end and returns false.
bool endsWithoutAWriter(const std::filesystem::path& pipe, const std::function<void()>& action,
                        std::chrono::seconds limit = std::chrono::seconds(60));

}  // namespace testsupport
