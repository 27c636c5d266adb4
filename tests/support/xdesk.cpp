// xdesk: acts on an X display the way a desktop user or a file manager does,
// for end-to-end tests of Win32 programs running under Wine without a
// window manager.
// Build: g++ -std=c++17 -O2 -Wall -Wextra xdesk.cpp -lX11

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <sys/select.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Goes to stdout when asked for with --help and to stderr after wrong arguments. The exit codes at
// its end repeat the values of the enum below, so the two have to change together.
const char kUsage[] =
    "usage: xdesk [--timeout MS] [-v] COMMAND ARGS...\n"
    "\n"
    "  drop X Y PATH...  XDND-drop PATHs as file:// URIs at root (X, Y);\n"
    "                    a PATH \"raw:LINE\" is sent as the URI line LINE, unchanged\n"
    "  close WINDOW      send WM_DELETE_WINDOW (Wine makes it WM_CLOSE)\n"
    "  list              one line per top-level window:\n"
    "                    ID X Y WIDTH HEIGHT MAPPED OVERRIDE TITLE\n"
    "                    (tab-separated, ID in hex, MAPPED/OVERRIDE 0|1,\n"
    "                    TITLE in UTF-8 from _NET_WM_NAME or WM_NAME)\n"
    "  info WINDOW       the same line for one window, in root coordinates\n"
    "  state WINDOW      the atom names in its _NET_WM_STATE, one a line\n"
    "  keep-state        do a window manager's part in _NET_WM_STATE: apply\n"
    "                    the changes windows ask the root window for to\n"
    "                    their property (prints \"ready\" once listening;\n"
    "                    runs until killed)\n"
    "  serve DIR         drop on request, for programs under Wine (which\n"
    "                    cannot start this one and wait for it): each\n"
    "                    DIR/request (\"X Y\" on the first line, then a path\n"
    "                    a line) is dropped and answered in DIR/result\n"
    "                    (exit code, then the result line; made by rename);\n"
    "                    ends when DIR/stop appears\n"
    "\n"
    "  WINDOW is decimal or 0x hex. Options go before COMMAND:\n"
    "  --timeout MS      give up a drop after MS milliseconds (default 5000)\n"
    "  -v                trace the XDND exchange on stderr\n"
    "\n"
    "exit: 0 done (drop accepted and finished), 1 error, 2 usage,\n"
    "      3 drop refused, 4 no XdndAware window at the point / no such\n"
    "      window, 5 timeout\n";

enum Exit { kOk = 0, kError = 1, kUsageError = 2, kRefused = 3, kNoTarget = 4, kTimeout = 5 };

bool g_verbose = false;
// X errors arrive apart from the call that caused them. A caller notes this count, makes its
// requests, waits for the server with a round trip, and takes a changed count as a failure.
int g_x_errors = 0;

// A window may vanish between listing and querying it; that must not kill us.
int count_error(Display*, XErrorEvent*) {
    // Returning from here lets the program go on, where Xlib's default handler would end the
    // process.
    ++g_x_errors;
    return 0;
}

using Clock = std::chrono::steady_clock;

// The attribute lets the compiler check the arguments against the format string, as it does for
// printf. Output goes to stderr so that stdout holds just the lines a test reads.
void trace(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void trace(const char* fmt, ...) {
    if (!g_verbose) return;
    va_list ap;
    va_start(ap, fmt);
    std::fprintf(stderr, "xdesk: ");
    std::vfprintf(stderr, fmt, ap);
    std::fputc('\n', stderr);
    va_end(ap);
}

// Base 0 lets strtoul take both 26 and 0x1a. The whole string has to be a number, and 0 is turned
// down because it is the id None; *out is written only on success.
bool parse_window(const char* s, Window* out) {
    char* end = nullptr;
    errno = 0;
    unsigned long v = std::strtoul(s, &end, 0);
    if (errno || end == s || *end || v == 0) return false;
    *out = v;
    return true;
}

// Base 10 makes "0x10" fail, since the text after the 0 is left over. On failure *out keeps its
// value.
bool parse_int(const char* s, long* out) {
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(s, &end, 10);
    if (errno || end == s || *end) return false;
    *out = v;
    return true;
}

// Reads a property of any type as raw bytes (8-bit) or longs (32-bit).
bool get_property(Display* dpy, Window w, Atom prop, Atom* type, int* format,
                  std::vector<unsigned char>* bytes, unsigned long* nitems) {
    Atom t = None;
    int f = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    int before = g_x_errors;
    // The length is counted in 32-bit units, so up to 4 MiB of the property is read in one go.
    int rc = XGetWindowProperty(dpy, w, prop, 0, 1 << 20, False, AnyPropertyType, &t, &f, &n,
                                &after, &data);
    XSync(dpy, False);
    // A property that does not exist is no error to Xlib: the call succeeds with type None, so
    // that has to be tested as well. A vanished window shows in the error count.
    if (rc != Success || g_x_errors != before || t == None) {
        if (data) XFree(data);
        return false;
    }
    // Xlib hands over 32-bit items as C longs, whatever a long's size. With 8-byte longs three
    // atoms fill 24 bytes, which is why callers read the bytes back through a long pointer.
    size_t unit = f == 8 ? 1 : f == 16 ? sizeof(short) : sizeof(long);
    bytes->assign(data, data + n * unit);
    XFree(data);
    *type = t;
    *format = f;
    *nitems = n;
    return true;
}

std::string latin1_to_utf8(const std::vector<unsigned char>& in) {
    std::string out;
    for (unsigned char c : in) {
        // Latin-1 codes equal the Unicode code points, so two bytes are enough for the upper half:
        // 0xE9 becomes 0xC3 (0xC0 | 3) and 0xA9 (0x80 | 0x29).
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string window_title(Display* dpy, Window w) {
    Atom type;
    int format;
    unsigned long n;
    std::vector<unsigned char> b;
    std::string title;
    // _NET_WM_NAME is UTF-8 by definition and is preferred. WM_NAME is converted only when its
    // type is STRING, which means Latin-1; other 8-bit types are passed on as they are. A window
    // with neither gets an empty title.
    if (get_property(dpy, w, XInternAtom(dpy, "_NET_WM_NAME", False), &type, &format, &b, &n) &&
        format == 8) {
        title.assign(b.begin(), b.end());
    } else if (get_property(dpy, w, XA_WM_NAME, &type, &format, &b, &n) && format == 8) {
        title = type == XA_STRING ? latin1_to_utf8(b) : std::string(b.begin(), b.end());
    }
    // The title is the last field of a line: keep it on that line.
    for (char& c : title)
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    return title;
}

bool print_window_line(Display* dpy, Window root, Window w) {
    XWindowAttributes a;
    int before = g_x_errors;
    if (!XGetWindowAttributes(dpy, w, &a) || g_x_errors != before) return false;
    int rx = 0, ry = 0;
    Window child;
    // The window's own origin (0, 0), put into root coordinates, gives its place on the screen
    // even when it sits inside a frame; the attributes' x and y would be relative to its parent.
    XTranslateCoordinates(dpy, w, root, 0, 0, &rx, &ry, &child);
    XSync(dpy, False);
    // Checked before anything is printed, so a window that vanishes midway leaves no partial line.
    // An error while fetching the title comes later and just leaves that field empty.
    if (g_x_errors != before) return false;
    std::printf("0x%lx\t%d\t%d\t%d\t%d\t%d\t%d\t%s\n", w, rx, ry, a.width, a.height,
                a.map_state == IsViewable ? 1 : 0, a.override_redirect ? 1 : 0,
                window_title(dpy, w).c_str());
    return true;
}

int cmd_list(Display* dpy) {
    Window root = DefaultRootWindow(dpy), parent, *kids = nullptr;
    unsigned int n = 0;
    // The server lists children in stacking order, bottom first, so the topmost window is the last
    // line. A child that has vanished since is skipped, as the result of print_window_line is
    // ignored here.
    if (!XQueryTree(dpy, root, &root, &parent, &kids, &n)) return kError;
    for (unsigned int i = 0; i < n; ++i) print_window_line(dpy, root, kids[i]);
    if (kids) XFree(kids);
    return kOk;
}

int cmd_info(Display* dpy, Window w) {
    if (print_window_line(dpy, DefaultRootWindow(dpy), w)) return kOk;
    std::printf("no such window\n");
    return kNoTarget;
}

int cmd_state(Display* dpy, Window w) {
    XWindowAttributes a;
    int before = g_x_errors;
    // Asked first because get_property returns false both for a missing window and for a missing
    // property, and only the former is an error here.
    if (!XGetWindowAttributes(dpy, w, &a) || g_x_errors != before) {
        std::printf("no such window\n");
        return kNoTarget;
    }
    Atom type;
    int format;
    unsigned long n = 0;
    std::vector<unsigned char> b;
    // A window without the property has no states: nothing is printed and the exit code is 0.
    if (!get_property(dpy, w, XInternAtom(dpy, "_NET_WM_STATE", False), &type, &format, &b, &n) ||
        format != 32)
        return kOk;
    const long* atoms = reinterpret_cast<const long*>(b.data());
    for (unsigned long i = 0; i < n; ++i) {
        char* name = XGetAtomName(dpy, static_cast<Atom>(atoms[i]));
        std::printf("%s\n", name ? name : "?");
        if (name) XFree(name);
    }
    return kOk;
}

// Without a window manager, a mapped window's _NET_WM_STATE never changes:
// Wine asks the manager to change it, with client messages to the root.
int cmd_keep_state(Display* dpy) {
    const Window root = DefaultRootWindow(dpy);
    const Atom state = XInternAtom(dpy, "_NET_WM_STATE", False);
    // Requests to a window manager are sent to the root with the substructure masks, so this
    // selection is enough to receive them. Leaving out SubstructureRedirectMask means that windows
    // still map and move without asking this program.
    XSelectInput(dpy, root, SubstructureNotifyMask);
    // The selection has to be in force on the server before "ready" is printed, or a request made
    // right after that line could be missed.
    XSync(dpy, False);
    std::printf("ready\n");
    // The loop below does not end, so without the flush a reader on a pipe would wait for "ready"
    // in vain.
    std::fflush(stdout);
    for (;;) {
        XEvent ev;
        XNextEvent(dpy, &ev);
        if (ev.type != ClientMessage || ev.xclient.message_type != state || ev.xclient.format != 32)
            continue;
        const Window w = ev.xclient.window;
        std::vector<long> atoms;
        Atom type;
        int format;
        unsigned long n = 0;
        std::vector<unsigned char> b;
        if (get_property(dpy, w, state, &type, &format, &b, &n) && format == 32)
            atoms.assign(reinterpret_cast<const long*>(b.data()),
                         reinterpret_cast<const long*>(b.data()) + n);
        const long action = ev.xclient.data.l[0];  // 0 remove, 1 add, 2 toggle
        // One message can change two states at once, such as both directions of maximizing; a zero
        // means there is no such atom. For a toggle (2) of an atom that is present, want is false
        // and has is true, so it is erased; if it is absent, it is added.
        for (int i = 1; i <= 2; ++i) {
            const long atom = ev.xclient.data.l[i];
            if (!atom) continue;
            auto found = std::find(atoms.begin(), atoms.end(), atom);
            const bool has = found != atoms.end();
            const bool want = action == 1 || (action == 2 && !has);
            if (want && !has) atoms.push_back(atom);
            if (!want && has) atoms.erase(found);
        }
        trace("0x%lx: _NET_WM_STATE action %ld, now %zu atom(s)", w, action, atoms.size());
        // The whole list is written back, so states the message did not name are kept. When the
        // last atom goes, the property stays with zero items.
        XChangeProperty(dpy, w, state, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
        XSync(dpy, False);
    }
}

// What a command reports: an Exit value and the one line for stdout or the result file. An empty
// line makes main print nothing, for the commands that have printed their own output.
struct Result {
    int code;
    std::string line;
};

// Asks the window to close, as a window manager would, and does not wait for it. Success means
// that the request was sent; the program behind the window may still ask its user or stay open.
Result cmd_close(Display* dpy, Window w) {
    XWindowAttributes a;
    int before = g_x_errors;
    if (!XGetWindowAttributes(dpy, w, &a) || g_x_errors != before)
        return {kNoTarget, "no such window"};
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the event to the client that created the
    // window, whatever events that client has selected.
    XSendEvent(dpy, w, False, NoEventMask, &ev);
    XSync(dpy, False);
    if (g_x_errors != before) return {kError, "sending failed"};
    char buf[64];
    std::snprintf(buf, sizeof buf, "close sent to 0x%lx", w);
    return {kOk, buf};
}

// ---- XDND source ----------------------------------------------------------

struct Atoms {
    // Interned together, once for each drop. Passing False creates a missing atom, so the ids can
    // be compared without a check for None.
    Atom aware, proxy, enter, position, status, leave, drop, finished, selection, action_copy,
        uri_list, targets, type_list, atom_pair, multiple;
    explicit Atoms(Display* d)
        : aware(XInternAtom(d, "XdndAware", False)),
          proxy(XInternAtom(d, "XdndProxy", False)),
          enter(XInternAtom(d, "XdndEnter", False)),
          position(XInternAtom(d, "XdndPosition", False)),
          status(XInternAtom(d, "XdndStatus", False)),
          leave(XInternAtom(d, "XdndLeave", False)),
          drop(XInternAtom(d, "XdndDrop", False)),
          finished(XInternAtom(d, "XdndFinished", False)),
          selection(XInternAtom(d, "XdndSelection", False)),
          action_copy(XInternAtom(d, "XdndActionCopy", False)),
          uri_list(XInternAtom(d, "text/uri-list", False)),
          targets(XInternAtom(d, "TARGETS", False)),
          type_list(XInternAtom(d, "XdndTypeList", False)),
          atom_pair(XInternAtom(d, "ATOM_PAIR", False)),
          multiple(XInternAtom(d, "MULTIPLE", False)) {}
};

// XdndAware version of w, or 0.
long aware_version(Display* dpy, const Atoms& at, Window w) {
    Atom type;
    int format;
    unsigned long n;
    std::vector<unsigned char> b;
    // Zero stands for a missing property, a wrong format and an empty one alike; find_target then
    // goes on to the child below.
    if (!get_property(dpy, w, at.aware, &type, &format, &b, &n) || format != 32 || n < 1) return 0;
    return *reinterpret_cast<const long*>(b.data());
}

// The window that should receive the messages for target w (XdndProxy).
Window proxy_of(Display* dpy, const Atoms& at, Window w) {
    Atom type;
    int format;
    unsigned long n;
    std::vector<unsigned char> b;
    if (!get_property(dpy, w, at.proxy, &type, &format, &b, &n) || format != 32 || n < 1) return w;
    Window p = static_cast<Window>(*reinterpret_cast<const long*>(b.data()));
    // A stale proxy does not point at itself; then the target takes messages itself.
    std::vector<unsigned char> b2;
    if (!get_property(dpy, p, at.proxy, &type, &format, &b2, &n) || format != 32 || n < 1 ||
        static_cast<Window>(*reinterpret_cast<const long*>(b2.data())) != p)
        return w;
    return p;
}

// Topmost XdndAware window under root (x, y), descending through frames.
Window find_target(Display* dpy, const Atoms& at, int x, int y, long* version) {
    Window root = DefaultRootWindow(dpy);
    Window w = root;
    // Each step asks for the mapped child of w that contains the point and goes down into it, so
    // the outermost aware window wins and the root itself is not tested. A point over no child
    // ends the search. The bound keeps the walk finite.
    for (int depth = 0; depth < 64; ++depth) {
        int cx, cy;
        Window child = None;
        if (!XTranslateCoordinates(dpy, root, w, x, y, &cx, &cy, &child) || child == None) break;
        w = child;
        long v = aware_version(dpy, at, w);
        trace("under point: 0x%lx XdndAware=%ld", w, v);
        if (v > 0) {
            *version = v;
            return w;
        }
    }
    return None;
}

std::string uri_list(const std::vector<std::string>& paths) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    std::string cwd;
    for (const std::string& p : paths) {
        // Lets a test hand over what a file manager might send that is no local path.
        if (p.compare(0, 4, "raw:") == 0) {
            out += p.substr(4) + "\r\n";
            continue;
        }
        std::string abs = p;
        if (abs.empty() || abs[0] != '/') {
            if (cwd.empty()) {
                char buf[4096];
                if (getcwd(buf, sizeof buf)) cwd = buf;
            }
            abs = cwd + "/" + abs;
        }
        out += "file://";
        // The byte has to be unsigned: a negative char shifted right would index outside the hex
        // digits.
        for (unsigned char c : abs) {
            if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                std::strchr("/-_.~", c)) {
                out += static_cast<char>(c);
            } else {
                out += '%';
                out += hex[c >> 4];
                out += hex[c & 15];
            }
        }
        out += "\r\n";
    }
    return out;
}

// The sending side of one drag. For as long as it lives it owns a hidden window, which the target
// answers to, and the XdndSelection, from which the target fetches the URI list. Requests for that
// data are served only inside next_message, so a caller must keep calling it until the target has
// finished.
class DragSource {
public:
    DragSource(Display* dpy, const Atoms& at, std::string data)
        : dpy_(dpy), at_(at), data_(std::move(data)) {
        Window root = DefaultRootWindow(dpy);
        XSetWindowAttributes swa{};
        swa.override_redirect = True;
        // server_time waits for a property event on this window; without the mask it would block
        // forever.
        swa.event_mask = PropertyChangeMask;
        // Never mapped: a drag source only needs an id to be talked to.
        win_ = XCreateWindow(dpy, root, -10, -10, 1, 1, 0, CopyFromParent, InputOnly,
                             CopyFromParent, CWOverrideRedirect | CWEventMask, &swa);
        Atom types[1] = {at.uri_list};
        XChangeProperty(dpy, win_, at.type_list, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(types), 1);
        // Order matters: the window must exist before the time can be taken through it, and the
        // time is needed to claim the selection.
        time_ = server_time();
        XSetSelectionOwner(dpy, at.selection, win_, time_);
    }
    ~DragSource() {
        // Given back with the time at which it was taken, since the server ignores a time earlier
        // than that of the last change. With serve, each drop builds a source of its own, so
        // nothing of this one may stay behind.
        XSetSelectionOwner(dpy_, at_.selection, None, time_);
        XDestroyWindow(dpy_, win_);
        XSync(dpy_, False);
    }

    Window window() const { return win_; }
    Time time() const { return time_; }
    // How often the URI list itself was handed over; requests for TARGETS are not counted.
    int requests() const { return requests_; }

    // The event is delivered to `to` but names `target`. The two differ when the target has a
    // proxy, which learns from the window field whom the message is for. The first data item is
    // this source's window, where the answers are to go.
    void send(Window to, Window target, Atom type, long l1, long l2, long l3, long l4) {
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = target;
        ev.xclient.message_type = type;
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = static_cast<long>(win_);
        ev.xclient.data.l[1] = l1;
        ev.xclient.data.l[2] = l2;
        ev.xclient.data.l[3] = l3;
        ev.xclient.data.l[4] = l4;
        XSendEvent(dpy_, to, False, NoEventMask, &ev);
        // No reply is read here, so the message could otherwise stay in Xlib's output buffer.
        XFlush(dpy_);
    }

    // Next XDND client message for us before the deadline; selection
    // requests are served meanwhile, whenever the target makes them.
    bool next_message(Clock::time_point deadline, XClientMessageEvent* out) {
        for (;;) {
            // Xlib may already have read events from the socket into its own queue, and select
            // would not wake for those, so the queue is emptied before each wait.
            while (XPending(dpy_)) {
                XEvent ev;
                XNextEvent(dpy_, &ev);
                if (ev.type == SelectionRequest) {
                    serve(ev.xselectionrequest);
                } else if (ev.type == ClientMessage && ev.xclient.window == win_) {
                    *out = ev.xclient;
                    return true;
                }
            }
            auto now = Clock::now();
            if (now >= deadline) return false;
            auto us = std::chrono::duration_cast<std::chrono::microseconds>(deadline - now).count();
            int fd = ConnectionNumber(dpy_);
            fd_set fds;
            FD_ZERO(&fds);
            FD_SET(fd, &fds);
            // Split into whole seconds and the rest: 1500000 microseconds give 1 and 500000.
            timeval tv{static_cast<time_t>(us / 1000000), static_cast<suseconds_t>(us % 1000000)};
            // The result is not needed: after data, a time-out or a signal the loop looks at the
            // queue and the clock again.
            select(fd + 1, &fds, nullptr, nullptr, &tv);
        }
    }

private:
    // A timestamp from the server, so the selection ownership is properly dated.
    Time server_time() {
        // Changing a property makes the server send an event that carries its own clock. The value
        // "xdesk" also serves as the window's name.
        XChangeProperty(dpy_, win_, XA_WM_NAME, XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>("xdesk"), 5);
        XEvent ev;
        XWindowEvent(dpy_, win_, PropertyChangeMask, &ev);
        return ev.xproperty.time;
    }

    void serve(const XSelectionRequestEvent& rq) {
        XEvent reply{};
        reply.xselection.type = SelectionNotify;
        reply.xselection.requestor = rq.requestor;
        reply.xselection.selection = rq.selection;
        reply.xselection.target = rq.target;
        reply.xselection.time = rq.time;
        // None tells the requestor that it was refused. It stays so for every selection or type
        // other than the two handled below, and a reply is sent in either case so that the
        // requestor does not wait for one.
        reply.xselection.property = None;
        // Requestors of the old kind name no property; by convention the target atom then serves
        // as its name.
        Atom prop = rq.property != None ? rq.property : rq.target;
        char* name = XGetAtomName(dpy_, rq.target);
        trace("SelectionRequest from 0x%lx for %s", rq.requestor, name ? name : "?");
        if (name) XFree(name);
        if (rq.selection == at_.selection && rq.target == at_.uri_list) {
            // The data must be in the requestor's property before the notification goes out,
            // because the requestor reads it on receiving that event.
            XChangeProperty(dpy_, rq.requestor, prop, at_.uri_list, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(data_.data()),
                            static_cast<int>(data_.size()));
            reply.xselection.property = prop;
            ++requests_;
        } else if (rq.selection == at_.selection && rq.target == at_.targets) {
            // The answer to TARGETS: the types that can be asked for, TARGETS itself among them.
            Atom list[2] = {at_.targets, at_.uri_list};
            XChangeProperty(dpy_, rq.requestor, prop, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(list), 2);
            reply.xselection.property = prop;
        }
        XSendEvent(dpy_, rq.requestor, False, NoEventMask, &reply);
        XFlush(dpy_);
    }

    Display* dpy_;
    // Held by reference, so the Atoms object has to outlive the source. In cmd_drop it is declared
    // first and thus destroyed last.
    const Atoms& at_;
    std::string data_;
    Window win_ = None;
    Time time_ = CurrentTime;
    int requests_ = 0;
};

// Plays one whole drag: enter, then position until the target accepts, then drop, then the wait
// for its finished message. A single deadline covers all of it, so time spent on getting an
// acceptance is missing at the end. The source is a local object, so each return after its
// creation gives up the selection and the window.
Result cmd_drop(Display* dpy, int x, int y, const std::vector<std::string>& paths, long timeout_ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    Atoms at(dpy);
    long version = 0;
    char buf[256];
    Window target = find_target(dpy, at, x, y, &version);
    if (target == None) {
        std::snprintf(buf, sizeof buf, "no XdndAware window at %d,%d", x, y);
        return {kNoTarget, buf};
    }
    // The lower of the two versions is spoken: 5 at most here, and 3 with a target that announces
    // 3.
    if (version > 5) version = 5;
    Window to = proxy_of(dpy, at, target);
    DragSource src(dpy, at, uri_list(paths));
    trace("target 0x%lx (messages to 0x%lx), version %ld, source 0x%lx", target, to, version,
          src.window());

    // The top byte holds the version, so 5 becomes 0x05000000. The low bit stays clear, which says
    // that there are no more than three types and that they stand in the message itself.
    src.send(to, target, at.enter, version << 24, static_cast<long>(at.uri_list), 0, 0);
    // Both coordinates share one item: 300,40 becomes 0x012C0028. The mask keeps the upper bits of
    // a negative y out of the half that holds x.
    const long xy = (static_cast<long>(x) << 16) | (y & 0xFFFF);
    auto send_position = [&] {
        src.send(to, target, at.position, 0, xy, static_cast<long>(src.time()),
                 static_cast<long>(at.action_copy));
        trace("XdndPosition %d,%d", x, y);
    };
    send_position();

    // A target may answer "no" before it has looked at the data, so a refusal
    // counts only once repeated; a missing answer is asked again.
    const int kRefusalsNeeded = 3;
    const auto kResend = std::chrono::milliseconds(150);
    int refusals = 0;
    bool accepted = false;
    auto next_position = Clock::now() + kResend;
    for (;;) {
        XClientMessageEvent msg;
        // Waits for whichever comes first, the end of the whole drop or the moment to ask again.
        // The check after a fruitless wait tells the two apart.
        auto wake = std::min(deadline, next_position);
        if (!src.next_message(wake, &msg)) {
            if (Clock::now() >= deadline) break;
            send_position();
            next_position = Clock::now() + kResend;
            continue;
        }
        // Skips messages of another type and those from a window other than the target; they
        // neither count as refusals nor put off the next position message.
        if (msg.message_type != at.status || static_cast<Window>(msg.data.l[0]) != target)
            continue;
        if (g_verbose) {
            char* action = msg.data.l[4] ? XGetAtomName(dpy, msg.data.l[4]) : nullptr;
            trace("XdndStatus flags=0x%lx action=%s", msg.data.l[1], action ? action : "None");
            if (action) XFree(action);
        }
        // Bit 0 of the flags says whether the target would take a drop at this point.
        if (msg.data.l[1] & 1) {
            accepted = true;
            break;
        }
        if (++refusals >= kRefusalsNeeded) break;
        // After a refusal the target gets the full interval before it is asked again. With no
        // answer at all the position is repeated at the same pace until the deadline.
        next_position = Clock::now() + kResend;
    }

    if (!accepted) {
        // Ends the drag for the target, which would otherwise go on waiting for a position or a
        // drop.
        src.send(to, target, at.leave, 0, 0, 0, 0);
        XSync(dpy, False);
        // Three refusals are a verdict. One or two before the deadline count as a time-out, worded
        // "no acceptance"; none at all gives "no XdndStatus".
        if (refusals >= kRefusalsNeeded) {
            std::snprintf(buf, sizeof buf, "refused by 0x%lx", target);
            return {kRefused, buf};
        }
        std::snprintf(buf, sizeof buf, "timeout: %s from 0x%lx",
                      refusals ? "no acceptance" : "no XdndStatus", target);
        return {kTimeout, buf};
    }

    // Carries the time of the selection's ownership, for the target to use when it asks for the
    // data.
    src.send(to, target, at.drop, 0, static_cast<long>(src.time()), 0, 0);
    trace("XdndDrop");
    // The target may fetch the data only now, and next_message serves it during this wait.
    // Returning earlier would destroy the window and the selection it reads from.
    for (;;) {
        XClientMessageEvent msg;
        if (!src.next_message(deadline, &msg)) {
            std::snprintf(buf, sizeof buf, "timeout: no XdndFinished from 0x%lx", target);
            return {kTimeout, buf};
        }
        // Late status answers to repeated position messages can still arrive here and are passed
        // over.
        if (msg.message_type != at.finished || static_cast<Window>(msg.data.l[0]) != target)
            continue;
        if (g_verbose) {
            char* action = msg.data.l[2] ? XGetAtomName(dpy, msg.data.l[2]) : nullptr;
            trace("XdndFinished flags=0x%lx action=%s", msg.data.l[1], action ? action : "None");
            if (action) XFree(action);
        }
        // Before version 5 Finished carries no verdict.
        if (version >= 5 && !(msg.data.l[1] & 1)) {
            std::snprintf(buf, sizeof buf, "refused at drop by 0x%lx", target);
            return {kRefused, buf};
        }
        break;
    }
    std::snprintf(buf, sizeof buf, "dropped %zu path(s) on 0x%lx (data sent %d time(s))",
                  paths.size(), target, src.requests());
    return {kOk, buf};
}

void write_result(const char* file, const Result& r) {
    // Written under another name and then renamed, so whoever polls for the result finds it whole
    // or not at all. The rename is made only if the close, which writes out the buffered text,
    // succeeded.
    std::string tmp = std::string(file) + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "w");
    if (!f) return;
    std::fprintf(f, "%d\n%s\n", r.code, r.line.c_str());
    bool ok = std::fclose(f) == 0;
    if (ok) std::rename(tmp.c_str(), file);
}

// Requests arrive by rename, so a request file is always whole.
int cmd_serve(Display* dpy, const std::string& dir, long timeout_ms) {
    const std::string request = dir + "/request", result = dir + "/result", stop = dir + "/stop";
    // The stop file is looked for between requests, so a drop that has begun is finished and
    // answered first.
    while (access(stop.c_str(), F_OK) != 0) {
        FILE* f = std::fopen(request.c_str(), "rb");
        if (!f) {
            usleep(20000);
            continue;
        }
        std::string text;
        char buf[4096];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
        std::fclose(f);
        // Removed before the drop starts, so that the same request is not carried out twice and
        // the name is free again by the time the result appears.
        unlink(request.c_str());

        std::vector<std::string> lines;
        // A final newline adds no empty path: "10 20\n/a\n" gives the two lines "10 20" and "/a".
        for (size_t pos = 0; pos < text.size();) {
            size_t end = text.find('\n', pos);
            if (end == std::string::npos) end = text.size();
            lines.push_back(text.substr(pos, end - pos));
            pos = end + 1;
        }
        long x = 0, y = 0;
        // This stands as the answer unless the first line holds two numbers and at least one path
        // follows, so a malformed request gets a result too.
        Result r{kUsageError, "bad request"};
        if (!lines.empty() && std::sscanf(lines[0].c_str(), "%ld %ld", &x, &y) == 2 && lines.size() > 1)
            r = cmd_drop(dpy, static_cast<int>(x), static_cast<int>(y),
                         std::vector<std::string>(lines.begin() + 1, lines.end()), timeout_ms);
        std::printf("%s\n", r.line.c_str());
        std::fflush(stdout);
        write_result(result.c_str(), r);
    }
    return kOk;
}

}  // namespace

int main(int argc, char** argv) {
    long timeout_ms = 5000;
    int i = 1;
    // Stops at the first argument without a dash, the command. Negative coordinates after it are
    // therefore not taken for options.
    for (; i < argc && argv[i][0] == '-'; ++i) {
        std::string opt = argv[i];
        // A missing, malformed or non-positive value makes this test fail, and the option then
        // ends in the usage error below.
        if (opt == "--timeout" && i + 1 < argc && parse_int(argv[i + 1], &timeout_ms) &&
            timeout_ms > 0) {
            ++i;
        } else if (opt == "-v") {
            g_verbose = true;
        } else if (opt == "-h" || opt == "--help") {
            std::fputs(kUsage, stdout);
            return kOk;
        } else {
            std::fputs(kUsage, stderr);
            return kUsageError;
        }
    }
    if (i >= argc) {
        std::fputs(kUsage, stderr);
        return kUsageError;
    }
    std::string cmd = argv[i++];
    const int nargs = argc - i;
    char** args = argv + i;

    Window w = None;
    long x = 0, y = 0;
    // Arguments are checked in full before the display is opened, so wrong use gives exit code 2
    // even where no X server runs. The parsing fills x, y and w on the way.
    bool ok = (cmd == "drop" && nargs >= 3 && parse_int(args[0], &x) && parse_int(args[1], &y)) ||
              ((cmd == "list" || cmd == "keep-state") && nargs == 0) || (cmd == "serve" && nargs == 1) ||
              ((cmd == "close" || cmd == "info" || cmd == "state") && nargs == 1 &&
               parse_window(args[0], &w));
    if (!ok) {
        std::fputs(kUsage, stderr);
        return kUsageError;
    }

    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        Result r{kError, "cannot open display"};
        std::printf("%s\n", r.line.c_str());
        return r.code;
    }
    // Installed before the first command runs, since the commands rely on errors being counted and
    // survived.
    XSetErrorHandler(count_error);

    Result r{kOk, ""};
    if (cmd == "list") {
        r.code = cmd_list(dpy);
    } else if (cmd == "keep-state") {
        r.code = cmd_keep_state(dpy);
    } else if (cmd == "serve") {
        r.code = cmd_serve(dpy, args[0], timeout_ms);
    } else if (cmd == "info") {
        r.code = cmd_info(dpy, w);
    } else if (cmd == "state") {
        r.code = cmd_state(dpy, w);
    } else if (cmd == "close") {
        r = cmd_close(dpy, w);
    } else {
        r = cmd_drop(dpy, static_cast<int>(x), static_cast<int>(y),
                     std::vector<std::string>(args + 2, args + nargs), timeout_ms);
    }
    if (!r.line.empty()) std::printf("%s\n", r.line.c_str());
    std::fflush(stdout);
    XCloseDisplay(dpy);
    return r.code;
}
