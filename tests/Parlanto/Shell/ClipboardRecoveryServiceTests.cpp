/*
 * Checks copying with undo and plain writing to the clipboard, using a pasteboard in memory.
 * copy() keeps the former contents so that undo() can put them back, but only as long as nobody
 * else has taken over the board. writePlainText() replaces the contents without offering an undo.
 */
#include <gtest/gtest.h>

#include "Parlanto/Shell/ClipboardRecoveryService.hpp"
#include "platform/Pasteboard/MemoryPasteboard.hpp"

namespace parlanto::app {
namespace {

using platform::pasteboard::PasteboardItem;

PasteboardItem item(const std::string& text, std::optional<std::string> image = std::nullopt) {
    PasteboardItem made;
    made.setString(text, platform::pasteboard::stringType);
    // A second type on the same item, so an undo that restored only text would be noticed.
    if (image) made.setData(*image, "image/png");
    return made;
}

// The undo brings back everything the clipboard held, not only its text, and only while our copy
// is still there.
TEST(ClipboardRecoveryService, UndoRestoresEveryTypeWhileTheCopyIsStillOnTheClipboard) {
    platform::pasteboard::MemoryPasteboard board;
    board.takeOver({item("vorher", "\x89PNG")});
    ClipboardRecoveryService clipboard(board);

    ASSERT_EQ(clipboard.copy("Diktat"), RecoveryClipboard::CopyResult::copied);
    EXPECT_EQ(board.stringForType(platform::pasteboard::stringType), std::optional<std::string>("Diktat"));
    EXPECT_TRUE(clipboard.canUndo());
    EXPECT_EQ(clipboard.undo(), RecoveryClipboard::UndoResult::restored);
    ASSERT_EQ(board.contents().size(), 1u);
    EXPECT_EQ(board.contents()[0].dataForType(platform::pasteboard::stringType), std::optional<std::string>("vorher"));
    EXPECT_EQ(board.contents()[0].dataForType("image/png"), std::optional<std::string>("\x89PNG"));
    // A successful undo uses up what was kept, so it can't be repeated.
    EXPECT_FALSE(clipboard.canUndo());

    ASSERT_EQ(clipboard.copy("Diktat"), RecoveryClipboard::CopyResult::copied);
    // Another program takes the clipboard. Undo must now report the change and leave the newer
    // contents alone.
    board.takeOver({item("von woanders")});
    EXPECT_FALSE(clipboard.canUndo());
    EXPECT_EQ(clipboard.undo(), RecoveryClipboard::UndoResult::changed);
    EXPECT_EQ(board.contents(), std::vector{item("von woanders")});
}

TEST(ClipboardRecoveryService, PlainTextReportsWhetherItArrived) {
    platform::pasteboard::MemoryPasteboard board;
    board.takeOver({item("vorher", "\x89PNG")});
    ClipboardRecoveryService clipboard(board);

    EXPECT_TRUE(clipboard.writePlainText("Eintrag"));
    EXPECT_EQ(board.contents(), std::vector{item("Eintrag")});
    EXPECT_FALSE(clipboard.canUndo());

    // Makes the next write fail, which must come back as false rather than pass for a success.
    board.failWrites(1);
    EXPECT_FALSE(clipboard.writePlainText("Noch einer"));
}

}  // namespace
}  // namespace parlanto::app
