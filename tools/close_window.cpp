// Asks a window to close the way a window manager does: a WM_DELETE_WINDOW client message to every
// window whose title is the given text. Used by ./run.sh and the sample's process tests to end the
// sample cleanly on a display without a window manager.
//
// Usage: velk_close_window <window title>
// Exit status 0 when at least one window was asked, 1 when none has the title or there is no display.
#include <X11/Xlib.h>

#include <cstdio>
#include <cstring>

namespace {

int askToClose(Display* display, Window window, const char* title, Atom protocols, Atom deleteWindow) {
    int asked = 0;
    char* name = nullptr;
    if (XFetchName(display, window, &name) != 0 && name != nullptr) {
        if (std::strcmp(name, title) == 0) {
            XEvent event{};
            event.xclient.type = ClientMessage;
            event.xclient.window = window;
            event.xclient.message_type = protocols;
            event.xclient.format = 32;
            event.xclient.data.l[0] = static_cast<long>(deleteWindow);
            event.xclient.data.l[1] = CurrentTime;
            XSendEvent(display, window, False, NoEventMask, &event);
            ++asked;
        }
        XFree(name);
    }
    // A reparenting window manager puts the application's window below a frame of its own.
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &count) != 0) {
        for (unsigned int i = 0; i < count; ++i)
            asked += askToClose(display, children[i], title, protocols, deleteWindow);
        if (children != nullptr) XFree(children);
    }
    return asked;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: velk_close_window <window title>\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "velk_close_window: cannot open the display\n");
        return 1;
    }
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
    const int asked = askToClose(display, DefaultRootWindow(display), argv[1], protocols, deleteWindow);
    XFlush(display);
    XCloseDisplay(display);
    if (asked == 0) std::fprintf(stderr, "velk_close_window: no window titled \"%s\"\n", argv[1]);
    return asked > 0 ? 0 : 1;
}
