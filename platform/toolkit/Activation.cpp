#include "platform/toolkit/Activation.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#if QT_CONFIG(xcb)
#include <xcb/xcb.h>
#endif

namespace platform {

namespace {

#if QT_CONFIG(xcb)

struct FreeReply {
    void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeReply>;

// Interned once for the connection: an atom lives as long as the server, and
// each interning is a round trip on the GUI thread at every take-back. Only
// the GUI thread asks.
xcb_atom_t Atom(xcb_connection_t* c, const char* name)
{
    static xcb_connection_t* cachedFor = nullptr;
    static std::map<std::string, xcb_atom_t, std::less<>> cache;
    if (c != cachedFor) {
        cache.clear();
        cachedFor = c;
    }
    if (const auto it = cache.find(std::string_view(name)); it != cache.end()) return it->second;
    const Reply<xcb_intern_atom_reply_t> r(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr));
    if (!r) return XCB_ATOM_NONE;
    cache.emplace(name, r->atom);
    return r->atom;
}

// Whether the running window manager takes activation requests (_NET_SUPPORTED
// on the root window names _NET_ACTIVE_WINDOW); without one a request would
// reach nobody.
bool ManagerTakesRequests(xcb_connection_t* c, xcb_window_t root, xcb_atom_t active)
{
    // One that has ended leaves its properties on the root window: it runs
    // while the window it names there names itself too.
    const xcb_atom_t check = Atom(c, "_NET_SUPPORTING_WM_CHECK");
    if (check == XCB_ATOM_NONE) return false;
    const auto named = [&](xcb_window_t w) -> xcb_window_t {
        const Reply<xcb_get_property_reply_t> r(
            xcb_get_property_reply(c, xcb_get_property(c, 0, w, check, XCB_ATOM_WINDOW, 0, 1), nullptr));
        if (!r || r->format != 32 || xcb_get_property_value_length(r.get()) < 4) return XCB_WINDOW_NONE;
        return *static_cast<const xcb_window_t*>(xcb_get_property_value(r.get()));
    };
    const xcb_window_t manager = named(root);
    if (manager == XCB_WINDOW_NONE || named(manager) != manager) return false;
    const xcb_atom_t supported = Atom(c, "_NET_SUPPORTED");
    if (supported == XCB_ATOM_NONE) return false;
    const Reply<xcb_get_property_reply_t> r(
        xcb_get_property_reply(c, xcb_get_property(c, 0, root, supported, XCB_ATOM_ATOM, 0, 4096), nullptr));
    if (!r || r->format != 32) return false;
    const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(r.get()));
    const int n = xcb_get_property_value_length(r.get()) / 4;
    for (int i = 0; i < n; ++i)
        if (atoms[i] == active) return true;
    return false;
}

// The server stamps the notice of a property change with its current time:
// an empty append to a property of the window reads that time, the event
// arrives through Qt's own event reading, and the request goes out with it.
// Lives as long as the window at most.
class TimedRequest final : public QObject, public QAbstractNativeEventFilter {
public:
    TimedRequest(QWidget& window, xcb_connection_t* c, xcb_window_t root, xcb_atom_t active, xcb_atom_t clock,
                 xcb_window_t current)
        : QObject(&window),
          direct_(active == XCB_ATOM_NONE),
          c_(c),
          root_(root),
          active_(active),
          clock_(clock),
          window_(static_cast<xcb_window_t>(window.winId())),
          current_(current)
    {
        QCoreApplication::instance()->installNativeEventFilter(this);
        xcb_change_property(c_, XCB_PROP_MODE_APPEND, window_, clock_, XCB_ATOM_INTEGER, 32, 0, nullptr);
        xcb_flush(c_);
    }
    ~TimedRequest() override
    {
        if (QCoreApplication* app = QCoreApplication::instance()) app->removeNativeEventFilter(this);
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override
    {
        if (sent_ || type != "xcb_generic_event_t") return false;
        const auto* e = static_cast<const xcb_generic_event_t*>(message);
        if ((e->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
        const auto* p = reinterpret_cast<const xcb_property_notify_event_t*>(e);
        if (p->window != window_ || p->atom != clock_) return false;
        sent_ = true;
        Send(p->time);
        deleteLater();
        return false;
    }

private:
    void Send(xcb_timestamp_t time)
    {
        if (direct_) {
            // No window manager: the focus is set here, at the same time.
            xcb_set_input_focus(c_, XCB_INPUT_FOCUS_PARENT, window_, time);
            xcb_flush(c_);
            return;
        }
        xcb_client_message_event_t event;
        std::memset(&event, 0, sizeof event);
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window_;
        event.type = active_;
        event.data.data32[0] = 1;  // from an application
        event.data.data32[1] = time;
        // The program's active window: a manager that guards against focus
        // stealing sees the request come from the program the user is in.
        event.data.data32[2] = current_;
        xcb_send_event(c_, 0, root_, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                       reinterpret_cast<const char*>(&event));
        xcb_flush(c_);
    }

    bool direct_;  // no manager to ask: set the focus itself
    xcb_connection_t* c_;
    xcb_window_t root_;
    xcb_atom_t active_;
    xcb_atom_t clock_;
    xcb_window_t window_;
    xcb_window_t current_;
    bool sent_ = false;
};

// Starts the request; false where it cannot go this way (not X11, the
// window not shown yet).
bool RequestOnX11(QWidget& window, const QWidget& current)
{
    // The offscreen platform answers to the X11 interface too, with no
    // connection.
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return false;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c || !window.windowHandle() || !window.windowHandle()->isExposed()) return false;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_atom_t active = Atom(c, "_NET_ACTIVE_WINDOW");
    const xcb_atom_t clock = Atom(c, "_SOUNDS_SETTING_TIME");
    if (!screen || active == XCB_ATOM_NONE || clock == XCB_ATOM_NONE) return false;
    // With no manager that takes the request, Qt would set the focus itself
    // with the time of the last event read, older than the focus change
    // that gave the keyboard to `current`: the server would drop it.
    const xcb_atom_t request = ManagerTakesRequests(c, screen->root, active) ? active : xcb_atom_t{XCB_ATOM_NONE};
    new TimedRequest(window, c, screen->root, request, clock, static_cast<xcb_window_t>(current.winId()));
    return true;
}

#endif

}  // namespace

void TakeActivation(QWidget& window, const QWidget& current)
{
#if QT_CONFIG(xcb)
    if (RequestOnX11(window, current)) return;
#else
    (void)current;
#endif
    window.activateWindow();
}

}  // namespace platform
