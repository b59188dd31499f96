// The first frame of a program's main window as X shows it, for bench/startup. Connected to the X
// server of $DISPLAY before the program starts, it prints "ready", then watches the root for
// windows being mapped. The main window is the first top-level window mapped that is not
// override-redirect and whose type is normal (or not given): the overlay is a utility window. It
// prints "mapped T" when that window maps, then takes the screen every few ms through shared
// memory and prints "frame T" once the window's area, less the rectangles of the mapped windows
// above it (the overlay's), holds more than one colour. T is CLOCK_MONOTONIC in s, as Python's
// time.monotonic(). Exits 0 after the frame, 1 on an error or when TIMEOUT s pass first.
//
// usage: bench_first_frame [TIMEOUT]   TIMEOUT in s, default 60
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>
#include <vector>

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(4);

double now_s() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
    int right() const { return x + width; }
    int bottom() const { return y + height; }
};

Rect intersect(const Rect& a, const Rect& b) {
    const int x = std::max(a.x, b.x), y = std::max(a.y, b.y);
    return {x, y, std::max(0, std::min(a.right(), b.right()) - x), std::max(0, std::min(a.bottom(), b.bottom()) - y)};
}

std::vector<Atom> window_types(Display* display, Window window) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<Atom> types;
    if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_WINDOW_TYPE", False), 0, 64, False, XA_ATOM,
                           &type, &format, &count, &after, &data) == Success &&
        data && format == 32) {
        const auto* atoms = reinterpret_cast<const Atom*>(data);
        types.assign(atoms, atoms + count);
    }
    if (data) XFree(data);
    return types;
}

bool is_main_window(Display* display, const XMapEvent& map) {
    if (map.override_redirect) return false;
    const std::vector<Atom> types = window_types(display, map.window);
    const Atom normal = XInternAtom(display, "_NET_WM_WINDOW_TYPE_NORMAL", False);
    return types.empty() || std::find(types.begin(), types.end(), normal) != types.end();
}

// The window's rectangle on the root, border included; nullopt once it is gone or unmapped.
std::optional<Rect> viewable_rect(Display* display, Window window) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) return std::nullopt;
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(display, window, attributes.root, -attributes.border_width, -attributes.border_width, &x, &y,
                          &child);
    const int border = 2 * attributes.border_width;
    return Rect{x, y, attributes.width + border, attributes.height + border};
}

// The rectangles of the mapped top-level windows stacked above `window`.
std::vector<Rect> windows_above(Display* display, Window root, Window window) {
    Window root_return, parent;
    Window* children = nullptr;
    unsigned int count = 0;
    std::vector<Rect> above;
    if (!XQueryTree(display, root, &root_return, &parent, &children, &count)) return above;
    bool seen = false;
    for (unsigned int i = 0; i < count; ++i) {  // bottom to top
        if (seen) {
            if (auto rect = viewable_rect(display, children[i])) above.push_back(*rect);
        }
        seen = seen || children[i] == window;
    }
    if (children) XFree(children);
    return above;
}

// Whether the pixels of `area` outside `left_out` are not all of one colour.
bool more_than_one_colour(const XImage& screen, const Rect& area, const std::vector<Rect>& left_out) {
    std::optional<std::uint32_t> first;
    const std::uint32_t colour_bits = 0xffffff;
    for (int y = area.y; y < area.bottom(); ++y) {
        const auto* row =
            reinterpret_cast<const std::uint32_t*>(screen.data + static_cast<long>(y) * screen.bytes_per_line);
        for (int x = area.x; x < area.right(); ++x) {
            auto covering = std::find_if(left_out.begin(), left_out.end(), [x, y](const Rect& r) {
                return x >= r.x && x < r.right() && y >= r.y && y < r.bottom();
            });
            if (covering != left_out.end()) {
                x = covering->right() - 1;
                continue;
            }
            const std::uint32_t colour = row[x] & colour_bits;
            if (!first) first = colour;
            if (colour != *first) return true;
        }
    }
    return false;
}

class ScreenGrab {
public:
    explicit ScreenGrab(Display* display) : display_(display) {
        const int screen = DefaultScreen(display);
        image_ = XShmCreateImage(display, DefaultVisual(display, screen), DefaultDepth(display, screen), ZPixmap,
                                 nullptr, &segment_, DisplayWidth(display, screen), DisplayHeight(display, screen));
        if (!image_ || image_->bits_per_pixel != 32) return;
        segment_.shmid =
            shmget(IPC_PRIVATE, static_cast<size_t>(image_->bytes_per_line) * image_->height, IPC_CREAT | 0600);
        if (segment_.shmid < 0) return;
        segment_.shmaddr = image_->data = static_cast<char*>(shmat(segment_.shmid, nullptr, 0));
        segment_.readOnly = False;
        attached_ = XShmAttach(display, &segment_);
        XSync(display, False);
        shmctl(segment_.shmid, IPC_RMID, nullptr);  // freed once both sides detach
    }
    ~ScreenGrab() {
        if (attached_) XShmDetach(display_, &segment_);
        if (segment_.shmaddr) shmdt(segment_.shmaddr);
        if (image_) {
            image_->data = nullptr;
            XDestroyImage(image_);
        }
    }
    ScreenGrab(const ScreenGrab&) = delete;
    ScreenGrab& operator=(const ScreenGrab&) = delete;

    bool ready() const { return attached_; }
    Rect bounds() const { return {0, 0, image_->width, image_->height}; }
    const XImage* take(Window root) { return XShmGetImage(display_, root, image_, 0, 0, AllPlanes) ? image_ : nullptr; }

private:
    Display* display_;
    XImage* image_ = nullptr;
    XShmSegmentInfo segment_{};
    bool attached_ = false;
};

int fail(const char* message) {
    std::fprintf(stderr, "bench_first_frame: %s\n", message);
    return 1;
}

// Waits up to `until` for the X connection to have events.
bool wait_for_events(Display* display, double until) {
    if (XPending(display)) return true;
    const int left_ms = static_cast<int>((until - now_s()) * 1000);
    if (left_ms <= 0) return false;
    pollfd fd{ConnectionNumber(display), POLLIN, 0};
    return poll(&fd, 1, left_ms) > 0;
}

void drop_events(Display* display) {
    XEvent event;
    while (XPending(display)) XNextEvent(display, &event);
}

// The X server resets when its last client leaves (the launch before this one) and refuses
// connections meanwhile: the connection is tried again until `until`.
Display* open_display(double until) {
    Display* display = XOpenDisplay(nullptr);
    while (!display && now_s() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        display = XOpenDisplay(nullptr);
    }
    return display;
}

// A window that goes while it is looked at is not an error here: the calls about it just fail.
int ignore_error(Display*, XErrorEvent*) { return 0; }

}  // namespace

int main(int argc, char** argv) {
    const double timeout = argc > 1 ? std::atof(argv[1]) : 60;
    const double deadline = now_s() + timeout;
    Display* display = open_display(deadline);
    if (!display) return fail("cannot open the display");
    const Window root = DefaultRootWindow(display);
    XSetErrorHandler(ignore_error);
    if (!XShmQueryExtension(display)) return fail("the X server lacks MIT-SHM");
    ScreenGrab grab(display);
    if (!grab.ready()) return fail("cannot share memory with the X server (a 32-bit pixel screen is needed)");
    XSelectInput(display, root, SubstructureNotifyMask);
    XSync(display, False);
    std::puts("ready");
    std::fflush(stdout);

    Window window = None;
    while (window == None) {
        if (!wait_for_events(display, deadline)) return fail("timed out waiting for the main window to map");
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == MapNotify && is_main_window(display, event.xmap)) window = event.xmap.window;
    }
    std::printf("mapped %.6f\n", now_s());
    std::fflush(stdout);

    while (now_s() < deadline) {
        drop_events(display);
        const std::optional<Rect> rect = viewable_rect(display, window);
        if (!rect) return fail("the main window went before its first frame");
        const std::vector<Rect> above = windows_above(display, root, window);
        const double taken = now_s();
        const XImage* screen = grab.take(root);
        if (!screen) return fail("cannot take the screen");
        if (more_than_one_colour(*screen, intersect(*rect, grab.bounds()), above)) {
            std::printf("frame %.6f\n", taken);
            return 0;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
    return fail("timed out waiting for the main window's first frame");
}
