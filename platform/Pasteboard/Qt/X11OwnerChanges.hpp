#pragma once

#include <cstdint>
#include <memory>

#include "platform/Pasteboard/Pasteboard.hpp"

namespace platform::pasteboard {

// The X server's reports (XFixes selection notify) of who takes the CLIPBOARD and PRIMARY
// selections, over a connection of its own, so that any thread can wait for them. A client is told
// by the base of its resource numbers, which every window it makes carries; the first reports are
// the owners at the moment it opened. Whether a client holds the keyboard focus is asked as its
// report is read.
class X11OwnerChanges : public OwnerChanges {
public:
    // Reports on the display named by DISPLAY, whose clients' numbers are the window numbers outside
    // `resourceMask`, where `ownClient` is this process's own client; none when the display cannot be
    // reached or has no XFixes.
    static std::unique_ptr<X11OwnerChanges> open(std::uint64_t ownClient, std::uint64_t resourceMask);
    ~X11OwnerChanges() override;
    X11OwnerChanges(const X11OwnerChanges&) = delete;
    X11OwnerChanges& operator=(const X11OwnerChanges&) = delete;

    std::optional<OwnerChange> next(std::stop_token stop) override;
    std::uint64_t clientOf(std::uint64_t window) const override;
    std::optional<std::string> primaryText() override;

private:
    struct Connection;
    explicit X11OwnerChanges(std::unique_ptr<Connection> connection);

    std::unique_ptr<Connection> connection_;
};

}  // namespace platform::pasteboard
