#include "vl/platform/linux/x11_window_ops.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/shape.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>

// Xlib's interface for requests of one's own, for two requests in one round trip; its min and max
// macros would shadow the standard library's.
#include <X11/Xlibint.h>
#undef min
#undef max

namespace vl::platform {
namespace {

// Xlib's error handler is one per process: a checked call installs ours for the length of its round
// trip and reads what it saw.
std::mutex error_mu;
bool error_seen = false;

int note_error(Display*, XErrorEvent*) {
  error_seen = true;
  return 0;
}

// Runs `request` and answers whether the server took it. Every request of a connection that can
// fail goes through here, so no earlier error is still on its way when the handler goes in.
template <class F>
bool checked(Display* d, F request) {
  std::lock_guard lock(error_mu);
  error_seen = false;
  auto* previous = XSetErrorHandler(note_error);
  request();
  XSync(d, False);
  XSetErrorHandler(previous);
  return !error_seen;
}

// As checked(), for requests that wait for their replies: an error comes back in their place, so
// the answer is known without a sync. `request` answers whether every reply came.
template <class F>
bool answered(F request) {
  std::lock_guard lock(error_mu);
  error_seen = false;
  auto* previous = XSetErrorHandler(note_error);
  const bool replied = request();
  XSetErrorHandler(previous);
  return replied && !error_seen;
}

std::string system_text(int error) { return std::strerror(error); }

Button button_of(int detail) {
  switch (detail) {
    case 1: return Button::left;
    case 2: return Button::middle;
    case 3: return Button::right;
    default: return Button::other;  // 4 to 7 are wheel steps, 8 and up the extra buttons
  }
}

// One request's reply, taken by an asynchronous handler while Xlib waits for the reply of a later
// request: both then cost one round trip, as XGetWindowAttributes does with its two requests.
// `Size` is the reply's size on the wire. An error is left to the error handler, which notes it.
template <class Body, std::size_t Size>
struct AsyncReply {
  std::optional<Body> body;

  // Takes the reply of the request just queued. Named `dpy` for Xlib's macros.
  void expect(Display* dpy) {
    sequence_ = dpy->request;
    handler_.next = dpy->async_handlers;
    handler_.handler = take;
    handler_.data = reinterpret_cast<XPointer>(this);
    dpy->async_handlers = &handler_;
  }
  // Once the later reply is in.
  void done(Display* dpy) { DeqAsyncHandler(dpy, &handler_); }

 private:
  static Bool take(Display* dpy, xReply* reply, char* buf, int len, XPointer data) {
    auto* self = reinterpret_cast<AsyncReply*>(data);
    if (dpy->last_request_read != self->sequence_ || reply->generic.type == X_Error) return False;
    Body copy;
    self->body = *reinterpret_cast<Body*>(
        _XGetAsyncReply(dpy, reinterpret_cast<char*>(&copy), reply, buf, len, (Size - SIZEOF(xReply)) >> 2, True));
    return True;
  }

  unsigned long sequence_ = 0;
  _XAsyncHandler handler_{};
};

// A window's geometry (size, and position in its parent) and its origin on the root, asked together
// and, when wanted, the pointer with them, in one round trip. Answers false when the geometry or the
// origin is refused. The caller holds the error handler, as for answered(). Named `dpy` for Xlib's
// request macros.
bool geometry_and_origin(Display* dpy, ::Window window, unsigned& width, unsigned& height, int& x, int& y,
                         std::optional<PixelPoint>* cursor = nullptr) {
  AsyncReply<xQueryPointerReply, sz_xQueryPointerReply> pointer;
  AsyncReply<xGetGeometryReply, sz_xGetGeometryReply> geometry;
  xTranslateCoordsReply translated;
  LockDisplay(dpy);
  if (cursor) {
    xResourceReq* ask_pointer;
    GetResReq(QueryPointer, DefaultRootWindow(dpy), ask_pointer);
    pointer.expect(dpy);
  }
  xResourceReq* ask_geometry;
  GetResReq(GetGeometry, window, ask_geometry);
  geometry.expect(dpy);
  xTranslateCoordsReq* ask_origin;
  GetReq(TranslateCoords, ask_origin);
  ask_origin->srcWid = window;
  ask_origin->dstWid = DefaultRootWindow(dpy);
  ask_origin->srcX = 0;
  ask_origin->srcY = 0;
  const bool replied = _XReply(dpy, reinterpret_cast<xReply*>(&translated), 0, xTrue) != 0;
  geometry.done(dpy);
  if (cursor) pointer.done(dpy);
  UnlockDisplay(dpy);
  SyncHandle();
  if (cursor && pointer.body && pointer.body->sameScreen) {
    *cursor = PixelPoint{cvtINT16toInt(pointer.body->rootX), cvtINT16toInt(pointer.body->rootY)};
  }
  if (!replied || !geometry.body || !translated.sameScreen) return false;
  width = geometry.body->width;
  height = geometry.body->height;
  x = cvtINT16toInt(translated.dstX);
  y = cvtINT16toInt(translated.dstY);
  return true;
}

class X11PressWatch final : public PressWatch {
 public:
  X11PressWatch(Display* display, int wake, int xi_opcode) : display_(display), wake_(wake), xi_opcode_(xi_opcode) {}
  ~X11PressWatch() override {
    XCloseDisplay(display_);
    ::close(wake_);
  }

  bool run(const Sink& sink, const std::function<void()>& installed) override {
    const ::Window root = DefaultRootWindow(display_);
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawButtonPress);
    XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
    if (!checked(display_, [&] { XISelectEvents(display_, root, &mask, 1); })) return false;
    installed();
    pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wake_, POLLIN, 0}};
    for (;;) {
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type != GenericEvent || event.xcookie.extension != xi_opcode_) continue;
        if (!XGetEventData(display_, &event.xcookie)) continue;
        if (event.xcookie.evtype == XI_RawButtonPress) {
          const int detail = static_cast<XIRawEvent*>(event.xcookie.data)->detail;
          // Raw events carry no position: the pointer is where the press was, give or take the time
          // the event took to arrive.
          ::Window r, child;
          int x = 0, y = 0, wx, wy;
          unsigned buttons;
          XQueryPointer(display_, root, &r, &child, &x, &y, &wx, &wy, &buttons);
          sink(Press{button_of(detail), {x, y}});
        }
        XFreeEventData(display_, &event.xcookie);
      }
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
      if (fds[1].revents & POLLIN) break;
      if (fds[0].revents & (POLLERR | POLLHUP)) break;
    }
    XIEventMask none{XIAllMasterDevices, 0, nullptr};
    XISelectEvents(display_, root, &none, 1);
    XFlush(display_);
    return true;
  }

  void stop() override {
    const std::uint64_t one = 1;
    (void)::write(wake_, &one, sizeof one);
  }

 private:
  Display* display_;
  int wake_;
  int xi_opcode_;
};

}  // namespace

struct X11WindowOps::Impl {
  Display* display = nullptr;
  std::string display_name;
  std::map<RegionId, PixelRect> regions;
  RegionId next_region = 1;
};

X11WindowOps::X11WindowOps(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

X11WindowOps::~X11WindowOps() { XCloseDisplay(impl_->display); }

std::expected<std::unique_ptr<X11WindowOps>, std::string> X11WindowOps::open(const char* display) {
  Display* d = XOpenDisplay(display);
  if (!d) return std::unexpected(std::string("cannot open the X display"));
  int event_base = 0, error_base = 0;
  if (!XShapeQueryExtension(d, &event_base, &error_base)) {
    XCloseDisplay(d);
    return std::unexpected(std::string("the X server has no SHAPE extension"));
  }
  auto impl = std::make_unique<Impl>();
  impl->display = d;
  impl->display_name = DisplayString(d);
  return std::unique_ptr<X11WindowOps>(new X11WindowOps(std::move(impl)));
}

std::optional<PixelRect> X11WindowOps::outer_rect(WindowId window) {
  Display* d = impl_->display;
  unsigned width = 0, height = 0;
  int x = 0, y = 0;
  // Two requests with replies, and their errors come back before their replies: no sync is needed.
  bool ok = answered([&] { return geometry_and_origin(d, window, width, height, x, y); });
  if (!ok || width == 0) return std::nullopt;
  return PixelRect{x, y, x + static_cast<std::int32_t>(width), y + static_cast<std::int32_t>(height)};
}

WindowOps::RectAndPointer X11WindowOps::outer_rect_and_pointer(WindowId window) {
  Display* d = impl_->display;
  unsigned width = 0, height = 0;
  int x = 0, y = 0;
  RectAndPointer out;
  bool ok = answered([&] { return geometry_and_origin(d, window, width, height, x, y, &out.pointer); });
  if (ok && width != 0) {
    out.rect = PixelRect{x, y, x + static_cast<std::int32_t>(width), y + static_cast<std::int32_t>(height)};
  }
  return out;
}

bool X11WindowOps::place(WindowId window, PixelRect to, PlaceMode mode) {
  Display* d = impl_->display;
  return checked(d, [&] {
    if (mode == PlaceMode::move) {
      XMoveWindow(d, window, to.left, to.top);
      return;
    }
    const int width = std::max(1, to.right - to.left), height = std::max(1, to.bottom - to.top);
    XSizeHints hints{};
    long supplied = 0;
    XGetWMNormalHints(d, window, &hints, &supplied);
    if (hints.flags & (PMinSize | PMaxSize)) {
      hints.min_width = hints.max_width = width;
      hints.min_height = hints.max_height = height;
      hints.flags |= PMinSize | PMaxSize;
    }
    hints.flags |= USPosition;
    XSetWMNormalHints(d, window, &hints);
    XMoveResizeWindow(d, window, to.left, to.top, static_cast<unsigned>(width), static_cast<unsigned>(height));
  });
}

std::optional<RegionId> X11WindowOps::make_region(PixelRect rect) {
  RegionId id = impl_->next_region++;
  impl_->regions[id] = rect;
  return id;
}

bool X11WindowOps::set_region(WindowId window, RegionId region) {
  auto it = impl_->regions.find(region);
  if (it == impl_->regions.end()) return false;
  const PixelRect r = it->second;
  XRectangle rect{static_cast<short>(r.left), static_cast<short>(r.top),
                  static_cast<unsigned short>(std::max(0, r.right - r.left)),
                  static_cast<unsigned short>(std::max(0, r.bottom - r.top))};
  Display* d = impl_->display;
  bool ok = checked(d, [&] {
    XShapeCombineRectangles(d, window, ShapeBounding, 0, 0, &rect, 1, ShapeSet, Unsorted);
    XShapeCombineRectangles(d, window, ShapeInput, 0, 0, &rect, 1, ShapeSet, Unsorted);
  });
  if (ok) impl_->regions.erase(it);  // the window holds its shape now
  return ok;
}

void X11WindowOps::delete_region(RegionId region) { impl_->regions.erase(region); }

bool X11WindowOps::raise_topmost(WindowId window) {
  Display* d = impl_->display;
  return checked(d, [&] { XRaiseWindow(d, window); });
}

std::optional<PixelPoint> X11WindowOps::pointer() {
  Display* d = impl_->display;
  ::Window root, child;
  int x = 0, y = 0, wx, wy;
  unsigned buttons;
  if (!XQueryPointer(d, DefaultRootWindow(d), &root, &child, &x, &y, &wx, &wy, &buttons)) return std::nullopt;
  return PixelPoint{x, y};
}

std::expected<std::unique_ptr<PressWatch>, std::string> X11WindowOps::press_watch() {
  Display* d = XOpenDisplay(impl_->display_name.c_str());
  if (!d) return std::unexpected(std::string("cannot open the X display"));
  int opcode = 0, event = 0, error = 0;
  int major = 2, minor = 1;  // raw events reach root listeners during grabs from 2.1 on
  if (!XQueryExtension(d, "XInputExtension", &opcode, &event, &error) || XIQueryVersion(d, &major, &minor) != Success ||
      major < 2 || (major == 2 && minor < 1)) {
    XCloseDisplay(d);
    return std::unexpected(std::string("the X server has no XInput 2.1"));
  }
  int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    int e = errno;
    XCloseDisplay(d);
    return std::unexpected(system_text(e));
  }
  return std::make_unique<X11PressWatch>(d, wake, opcode);
}

std::unique_ptr<WindowOps> open_linux_window_ops() {
  auto ops = X11WindowOps::open();
  if (!ops) return std::make_unique<NoWindowOps>();
  return std::move(*ops);
}

}  // namespace vl::platform
