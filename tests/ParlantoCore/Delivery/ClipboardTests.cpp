/*
 * Checks how the clipboard is saved, overwritten and given back, using a pasteboard held in
 * memory. A snapshot is captured first, then text is written together with a marker, and the
 * change count and marker of that write later prove that the content is still ours. Restoring
 * depends on this proof, so content from another writer is left as it is. ClipboardRecovery offers
 * the same sequence as copy and undo, and its tests also cover failed writes and unreadable
 * content.
 */
#include <gtest/gtest.h>

#include "ParlantoCore/Delivery/ClipboardRecovery.hpp"
#include "ParlantoCore/Delivery/ClipboardSnapshot.hpp"
#include "platform/Pasteboard/MemoryPasteboard.hpp"

namespace parlanto::core {
namespace {

using platform::foundation::UUID;
using platform::pasteboard::MemoryPasteboard;
using platform::pasteboard::PasteboardItem;
using platform::pasteboard::stringType;

PasteboardItem textItem(const std::string& text) {
    PasteboardItem item;
    item.setString(text, stringType);
    return item;
}

// What a user copied elsewhere: an item with text and an image, and a second item.
std::vector<PasteboardItem> userContent() {
    auto first = textItem("vorher");
    // The length 6 is given because the bytes contain a NUL, at which a plain C string would stop.
    // The snapshot test relies on it when it expects 6 bytes.
    first.setData(std::string("\x89PNG\0\x01", 6), "image/png");
    return {first, textItem("zweites")};
}

// Writes `text` with a marker as delivery does and returns the proof.
ClipboardOwnership writeOwned(MemoryPasteboard& board, const std::string& text) {
    // The same nonce goes into the item and into the returned ownership, and the change count
    // comes from the write itself. A count read later could already belong to another writer.
    const UUID nonce;
    auto item = textItem(text);
    item.setString(nonce.uuidString(), ClipboardSnapshot::nonceType);
    return {nonce, board.replaceContents({item}).changeCount};
}

std::optional<std::string> text(MemoryPasteboard& board) { return board.stringForType(stringType); }

TEST(ClipboardSnapshot, CapturesEveryItemAndRestoresItWhileOwned) {
    MemoryPasteboard board;
    board.takeOver(userContent());
    // Capture has to come before the write below, which replaces the contents that are to be
    // saved.
    const auto snapshot = ClipboardSnapshot::capture(board);
    ASSERT_TRUE(snapshot);
    ASSERT_EQ(snapshot->items.size(), 2u);
    EXPECT_EQ(snapshot->items[0].at("image/png").size(), 6u);
    EXPECT_EQ(snapshot->changeCount, board.changeCount());

    const auto ownership = writeOwned(board, "Diktat");
    EXPECT_TRUE(snapshot->restore(board, ownership));
    const auto restored = board.contents();
    ASSERT_EQ(restored.size(), 2u);
    EXPECT_EQ(restored[0].dataForType("image/png"), userContent()[0].dataForType("image/png"));
    EXPECT_EQ(restored[1].dataForType(stringType), "zweites");
    // Restoring replaces everything, so the marker goes away together with the dictated text and
    // the clipboard no longer counts as ours.
    EXPECT_FALSE(ClipboardSnapshot::currentNonce(board));
}

TEST(ClipboardSnapshot, AnEmptyClipboardIsRestoredAsEmpty) {
    MemoryPasteboard board;
    const auto snapshot = ClipboardSnapshot::capture(board);
    ASSERT_TRUE(snapshot);
    // An empty clipboard yields a valid snapshot without items, which is different from a failed
    // capture. Restoring it clears the dictated text.
    EXPECT_TRUE(snapshot->items.empty());
    EXPECT_TRUE(snapshot->restore(board, writeOwned(board, "Diktat")));
    EXPECT_TRUE(board.contents().empty());
}

TEST(ClipboardSnapshot, RefusesContentItCannotCopyCompletely) {
    MemoryPasteboard unreadableItems;
    unreadableItems.takeOver({textItem("x")});
    // The items cannot be read although there is content, so capture refuses. The next pasteboard
    // is equally unreadable but lists no types, and that counts as empty.
    unreadableItems.setItemsReadable(false);
    EXPECT_FALSE(ClipboardSnapshot::capture(unreadableItems));

    MemoryPasteboard noItemsNoTypes;
    noItemsNoTypes.setItemsReadable(false);
    EXPECT_TRUE(ClipboardSnapshot::capture(noItemsNoTypes));

    // Types that cannot even be listed, as of an owner that does not answer: unreadable, not empty.
    MemoryPasteboard unlisted;
    unlisted.takeOver({textItem("x")});
    unlisted.setItemsReadable(false);
    unlisted.setTypesReadable(false);
    // tryCapture returns either a snapshot or a failure. If it held a snapshot, std::get would
    // throw and fail the test.
    EXPECT_EQ(std::get<ClipboardSnapshot::Failure>(ClipboardSnapshot::tryCapture(unlisted)),
              ClipboardSnapshot::Failure::unreadable);

    MemoryPasteboard missingData;
    auto item = textItem("x");
    // The type is announced but its data cannot be fetched. One such type is enough to refuse the
    // whole capture, since a partial snapshot would lose the image on restore.
    item.declareUnreadable("image/png");
    missingData.takeOver({item});
    EXPECT_EQ(std::get<ClipboardSnapshot::Failure>(ClipboardSnapshot::tryCapture(missingData)),
              ClipboardSnapshot::Failure::unreadable);

    // Exactly the limit across two items is captured, one byte more is not.
    MemoryPasteboard large;
    std::vector<PasteboardItem> items(2);
    // The limit applies to the sum over the items: maximumBytes - 1 plus the one byte of "b" is
    // exactly the maximum. With "bc" the sum is maximumBytes + 1 and capture reports tooLarge.
    items[0].setData(std::string(ClipboardSnapshot::maximumBytes - 1, 'a'), "application/octet-stream");
    items[1].setData("b", stringType);
    large.takeOver(std::move(items));
    EXPECT_TRUE(ClipboardSnapshot::capture(large));
    // The vector was moved into the pasteboard above, so it is filled again from the board before
    // it is changed.
    items = large.contents();
    items[1].setData("bc", stringType);
    large.takeOver(std::move(items));
    EXPECT_EQ(std::get<ClipboardSnapshot::Failure>(ClipboardSnapshot::tryCapture(large)),
              ClipboardSnapshot::Failure::tooLarge);
}

TEST(ClipboardSnapshot, LeavesAnotherWritersContentAlone) {
    MemoryPasteboard board;
    board.takeOver(userContent());
    const auto snapshot = ClipboardSnapshot::capture(board);
    const auto ownership = writeOwned(board, "Diktat");
    // From here the proof from writeOwned is out of date, so restore has to return false and leave
    // the new text in place.
    board.takeOver({textItem("von anderswo")});
    EXPECT_FALSE(snapshot->restore(board, ownership));
    EXPECT_EQ(text(board), "von anderswo");

    // Same change count, but the marker is no UUID: not ours either.
    auto forged = textItem("Diktat");
    forged.setString("not-a-uuid", ClipboardSnapshot::nonceType);
    board.replaceContents({forged});
    EXPECT_FALSE(snapshot->restore(board, ClipboardOwnership{ownership.nonce, board.changeCount()}));
    EXPECT_EQ(text(board), "Diktat");
}

TEST(ClipboardSnapshot, RepairsTheClipboardAfterAFailedWrite) {
    // The repair has to work with either value of the flag handed to failWrites, and both times
    // the two user items must be back.
    for (const bool leftBehind : {false, true}) {
        MemoryPasteboard board;
        board.takeOver(userContent());
        const auto snapshot = ClipboardSnapshot::capture(board);
        const UUID nonce;
        auto item = textItem("Diktat");
        item.setString(nonce.uuidString(), ClipboardSnapshot::nonceType);
        board.failWrites(1, leftBehind);
        const auto replaced = board.replaceContents({item});
        ASSERT_FALSE(replaced.written);
        // The repair gets the change count reported by the failed write and the nonce it tried to
        // store, as there is no ownership from a successful write to rely on.
        snapshot->restoreAfterFailedWrite(board, replaced.changeCount, nonce);
        EXPECT_EQ(board.contents().size(), 2u) << leftBehind;
        EXPECT_EQ(text(board), "vorher") << leftBehind;
    }

    // Content that appeared without moving the count and whose types cannot be listed may be
    // another writer's: it is left alone.
    MemoryPasteboard board;
    board.takeOver(userContent());
    const auto snapshot = ClipboardSnapshot::capture(board);
    board.failWrites(1);
    const auto replaced = board.replaceContents({textItem("Diktat")});
    ASSERT_FALSE(replaced.written);
    board.setTypesReadable(false);
    snapshot->restoreAfterFailedWrite(board, replaced.changeCount, UUID());
    // A repair would be one more write, so the write count shows that none took place.
    EXPECT_EQ(board.writeCount(), 1);
}

TEST(ClipboardRecovery, CopiesWithUndoUntilAnotherWriterTakesTheClipboard) {
    MemoryPasteboard board;
    board.takeOver(userContent());
    ClipboardRecovery recovery(board);
    EXPECT_FALSE(recovery.canUndo());
    // Text of nothing but whitespace is turned down before anything else is tested, and the user's
    // content stays available for the copies that follow.
    EXPECT_EQ(recovery.copy(" \n\t"), ClipboardCopyResult::unavailable);
    EXPECT_EQ(recovery.copy("Ergebnis"), ClipboardCopyResult::copied);
    EXPECT_TRUE(recovery.canUndo());
    EXPECT_EQ(text(board), "Ergebnis");

    const auto writes = board.writeCount();
    EXPECT_EQ(recovery.copy("Ergebnis"), ClipboardCopyResult::copied);
    // Copying the same text again while it is still on the clipboard reports success without a new
    // write. The undo below therefore still leads back to "vorher" and not to "Ergebnis".
    EXPECT_EQ(board.writeCount(), writes);

    EXPECT_EQ(recovery.undo(), ClipboardUndoResult::restored);
    EXPECT_EQ(text(board), "vorher");
    EXPECT_FALSE(recovery.canUndo());
    // An undo can be used once. With nothing left to take back the answer is changed, the same as
    // when another writer has taken the clipboard.
    EXPECT_EQ(recovery.undo(), ClipboardUndoResult::changed);

    EXPECT_EQ(recovery.copy("Ergebnis"), ClipboardCopyResult::copied);
    board.takeOver({textItem("von anderswo")});
    EXPECT_FALSE(recovery.canUndo());
    EXPECT_EQ(recovery.undo(), ClipboardUndoResult::changed);
    EXPECT_EQ(text(board), "von anderswo");
}

TEST(ClipboardRecovery, UndoOfASecondCopyBringsBackTheFirstCopy) {
    MemoryPasteboard board;
    board.takeOver({textItem("vorher")});
    ClipboardRecovery recovery(board);
    ASSERT_EQ(recovery.copy("eins"), ClipboardCopyResult::copied);
    ASSERT_EQ(recovery.copy("zwei"), ClipboardCopyResult::copied);
    // Undo goes back one copy only: the second copy saved "eins" as the content to restore, so
    // "vorher" does not return here.
    EXPECT_EQ(recovery.undo(), ClipboardUndoResult::restored);
    EXPECT_EQ(text(board), "eins");
}

TEST(ClipboardRecovery, AFailedWriteReportsFailureAndKeepsThePreviousContent) {
    MemoryPasteboard board;
    board.takeOver({textItem("vorher")});
    ClipboardRecovery recovery(board);
    board.failWrites(1);
    // A write that fails gives failed, and the old content is put back with no undo on offer.
    // Existing content that cannot be read gives unavailable instead, as there would be nothing to
    // restore from.
    EXPECT_EQ(recovery.copy("Ergebnis"), ClipboardCopyResult::failed);
    EXPECT_EQ(text(board), "vorher");
    EXPECT_FALSE(recovery.canUndo());

    board.setItemsReadable(false);
    EXPECT_EQ(recovery.copy("Ergebnis"), ClipboardCopyResult::unavailable);
}

}  // namespace
}  // namespace parlanto::core
