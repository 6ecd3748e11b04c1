// A GTK 3 program that copies texts as a GTK editor does; GTK hands a text larger than 256 kB over
// in pieces (INCR), each once the reader took the one before:
//   GtkClipboardOwner BYTES [PAUSE]
// copies copy 0 of BYTES bytes (testsupport::copiedText) at once, and the next copy each time it
// gets SIGUSR1, and writes "copied N" to its standard output each time. With PAUSE it stops before
// the piece that follows the PAUSE-th property a reader deleted, writes "paused", and goes on once
// it has copied anew, as a busy editor in which the person copies again does.
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "tests/support/GtkClipboardOwner/CopiedText.hpp"

namespace {

std::size_t bytes = 0;
int copies = 0;
long pauseAt = 0;
long deletions = 0;

void copyAnew() {
    const auto text = testsupport::copiedText(copies, bytes);
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.data(), static_cast<gint>(text.size()));
    gdk_display_sync(gdk_display_get_default());
    std::printf("copied %d\n", copies++);
    std::fflush(stdout);
}

gboolean onSignal(gpointer) {
    copyAnew();
    return G_SOURCE_CONTINUE;
}

// Sees every X event before GTK does, the deletions by which a reader asks for the next piece among them.
GdkFilterReturn beforeGtk(GdkXEvent* native, GdkEvent*, gpointer) {
    const auto* event = static_cast<const XEvent*>(native);
    if (event->type != PropertyNotify || event->xproperty.state != PropertyDelete || ++deletions != pauseAt) {
        return GDK_FILTER_CONTINUE;
    }
    std::printf("paused\n");
    std::fflush(stdout);
    // X events wait meanwhile: their source is the one dispatching.
    const int copied = copies;
    while (copies == copied) g_main_context_iteration(nullptr, TRUE);
    return GDK_FILTER_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    if (argc < 2) return 2;
    bytes = std::strtoull(argv[1], nullptr, 10);
    if (argc > 2) pauseAt = std::atol(argv[2]);
    gdk_window_add_filter(nullptr, beforeGtk, nullptr);
    g_unix_signal_add(SIGUSR1, onSignal, nullptr);
    copyAnew();
    gtk_main();
}
