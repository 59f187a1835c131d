// An X drag source as a file manager is one: it offers data under MIME types through the XDND
// protocol (version 5) to the window at a point of the screen, drops it there when the window
// accepts it, else leaves, and serves the window's requests for the data meanwhile.
//
//   xdnd_source X Y TYPE=DATA [TYPE=DATA ...]
//
// Prints one line: {"target": "0x...", "accepted": true|false, "finished": true|false}.
// Exits 2 when no window at the point takes drops.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <sys/time.h>

enum { kMaxTypes = 16 };

static Display* display;
static Window source;
static Atom types[kMaxTypes];
static const char* data[kMaxTypes];
static int type_count;
static Atom aware, selection, enter, position, status, leave, drop, finished, copy, targets,
    type_list;

static long Now(void) {
    struct timeval now;
    gettimeofday(&now, NULL);
    return now.tv_sec * 1000L + now.tv_usec / 1000;
}

// The deepest window at the point that takes drops (has XdndAware), or None.
static Window TargetAt(int x, int y) {
    const Window root = DefaultRootWindow(display);
    Window found = None;
    Window window = root;
    for (;;) {
        Atom type;
        int format;
        unsigned long count, left;
        unsigned char* value = NULL;
        if (window != root &&
            XGetWindowProperty(display, window, aware, 0, 1, False, AnyPropertyType, &type,
                               &format, &count, &left, &value) == Success &&
            type != None) {
            found = window;
        }
        if (value) XFree(value);
        int inner_x, inner_y;
        Window child = None;
        if (!XTranslateCoordinates(display, root, window, x, y, &inner_x, &inner_y, &child) ||
            child == None) {
            return found;
        }
        window = child;
    }
}

static void Send(Window target, Atom message, long l1, long l2, long l3, long l4) {
    XEvent event;
    memset(&event, 0, sizeof event);
    event.xclient.type = ClientMessage;
    event.xclient.display = display;
    event.xclient.window = target;
    event.xclient.message_type = message;
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long)source;
    event.xclient.data.l[1] = l1;
    event.xclient.data.l[2] = l2;
    event.xclient.data.l[3] = l3;
    event.xclient.data.l[4] = l4;
    XSendEvent(display, target, False, NoEventMask, &event);
    XFlush(display);
}

// Hands the data of a type to the window that asks, as a selection owner does.
static void Serve(const XSelectionRequestEvent* request) {
    XEvent reply;
    memset(&reply, 0, sizeof reply);
    reply.xselection.type = SelectionNotify;
    reply.xselection.requestor = request->requestor;
    reply.xselection.selection = request->selection;
    reply.xselection.target = request->target;
    reply.xselection.time = request->time;
    reply.xselection.property = None;
    const Atom property = request->property != None ? request->property : request->target;
    if (request->target == targets) {
        Atom offered[kMaxTypes + 1];
        memcpy(offered, types, sizeof(Atom) * (size_t)type_count);
        offered[type_count] = targets;
        XChangeProperty(display, request->requestor, property, XA_ATOM, 32, PropModeReplace,
                        (unsigned char*)offered, type_count + 1);
        reply.xselection.property = property;
    }
    for (int i = 0; i < type_count; ++i) {
        if (request->target == types[i]) {
            XChangeProperty(display, request->requestor, property, types[i], 8, PropModeReplace,
                            (const unsigned char*)data[i], (int)strlen(data[i]));
            reply.xselection.property = property;
        }
    }
    XSendEvent(display, request->requestor, False, NoEventMask, &reply);
    XFlush(display);
}

// Handles what arrives until `until` (ms on the clock); answers the window's last status
// (-1 none yet, 0 refused, 1 accepted), or 2 once it said it has finished.
static int Pump(long until, int last) {
    while (Now() < until) {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == SelectionRequest) {
                Serve(&event.xselectionrequest);
            } else if (event.type == ClientMessage && event.xclient.message_type == status) {
                last = (event.xclient.data.l[1] & 1) ? 1 : 0;
            } else if (event.type == ClientMessage && event.xclient.message_type == finished) {
                return 2;
            }
        }
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(ConnectionNumber(display), &readable);
        struct timeval wait = {0, 20000};
        select(ConnectionNumber(display) + 1, &readable, NULL, NULL, &wait);
    }
    return last;
}

int main(int argc, char** argv) {
    if (argc < 4 || argc - 3 > kMaxTypes) {
        fprintf(stderr, "usage: %s X Y TYPE=DATA...\n", argv[0]);
        return 1;
    }
    display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "no X display\n");
        return 1;
    }
    const int x = atoi(argv[1]);
    const int y = atoi(argv[2]);
    for (int i = 3; i < argc; ++i) {
        char* equals = strchr(argv[i], '=');
        if (!equals) return 1;
        *equals = 0;
        types[type_count] = XInternAtom(display, argv[i], False);
        data[type_count++] = equals + 1;
    }
    aware = XInternAtom(display, "XdndAware", False);
    selection = XInternAtom(display, "XdndSelection", False);
    enter = XInternAtom(display, "XdndEnter", False);
    position = XInternAtom(display, "XdndPosition", False);
    status = XInternAtom(display, "XdndStatus", False);
    leave = XInternAtom(display, "XdndLeave", False);
    drop = XInternAtom(display, "XdndDrop", False);
    finished = XInternAtom(display, "XdndFinished", False);
    copy = XInternAtom(display, "XdndActionCopy", False);
    targets = XInternAtom(display, "TARGETS", False);
    type_list = XInternAtom(display, "XdndTypeList", False);

    source = XCreateSimpleWindow(display, DefaultRootWindow(display), -10, -10, 1, 1, 0, 0, 0);
    XChangeProperty(display, source, type_list, XA_ATOM, 32, PropModeReplace,
                    (unsigned char*)types, type_count);
    XSetSelectionOwner(display, selection, source, CurrentTime);
    const Window target = TargetAt(x, y);
    if (target == None) {
        printf("{\"target\": null}\n");
        return 2;
    }
    Send(target, enter, (5L << 24) | (type_count > 3 ? 1 : 0), (long)types[0],
         type_count > 1 ? (long)types[1] : 0, type_count > 2 ? (long)types[2] : 0);
    // A hand moving over the window: a few positions, each answered by a status.
    int state = -1;
    for (int step = 0; step < 5 && state != 2; ++step) {
        Send(target, position, 0, ((long)(x + step) << 16) | (y & 0xFFFF), CurrentTime, (long)copy);
        state = Pump(Now() + 150, state);
    }
    state = Pump(Now() + 300, state);
    const int accepted = state == 1;
    int done = 0;
    if (accepted) {
        Send(target, drop, 0, CurrentTime, 0, 0);
        done = Pump(Now() + 3000, state) == 2;
    } else {
        Send(target, leave, 0, 0, 0, 0);
        Pump(Now() + 200, state);
    }
    printf("{\"target\": \"0x%lx\", \"accepted\": %s, \"finished\": %s}\n", (unsigned long)target,
           accepted ? "true" : "false", done ? "true" : "false");
    XCloseDisplay(display);
    return 0;
}
