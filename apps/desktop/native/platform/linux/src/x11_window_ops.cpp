#include "vl/platform/linux/x11_window_ops.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/shape.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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


XRectangle x_rect(PixelRect r) {
  return {static_cast<short>(r.left), static_cast<short>(r.top), static_cast<unsigned short>(std::max(0, r.right - r.left)),
          static_cast<unsigned short>(std::max(0, r.bottom - r.top))};
}

// Appends the rows of a rounded rectangle, cut to `within`, as rectangles: the rows of each corner
// hold the pixels whose centres lie inside its quarter circle, rows of equal width as one.
void append_rounded(std::vector<XRectangle>& out, const RoundedRect& shape, PixelRect within) {
  const PixelRect r = shape.rect;
  const std::int32_t width = r.right - r.left, height = r.bottom - r.top;
  if (width <= 0 || height <= 0) return;
  const std::int32_t radius = std::clamp(shape.radius, 0, std::min(width, height) / 2);
  const auto inset = [&](std::int32_t row) -> std::int32_t {
    const std::int32_t from_edge = std::min(row, height - 1 - row);
    if (from_edge >= radius) return 0;
    const double dy = radius - (from_edge + 0.5);
    return static_cast<std::int32_t>(std::ceil(radius - std::sqrt(double(radius) * radius - dy * dy) - 0.5));
  };
  std::int32_t row = 0;
  while (row < height) {
    const std::int32_t in = inset(row);
    std::int32_t end = row + 1;
    while (end < height && inset(end) == in) ++end;
    const PixelRect band{std::max(r.left + in, within.left), std::max(r.top + row, within.top),
                         std::min(r.right - in, within.right), std::min(r.top + end, within.bottom)};
    if (band.right > band.left && band.bottom > band.top) out.push_back(x_rect(band));
    row = end;
  }
}

// Watches who owns the screen's compositing-manager selection, on a connection and a thread of its
// own, and tells `changed` whenever a compositing manager comes or goes.
class CompositorWatch {
 public:
  static std::unique_ptr<CompositorWatch> start(const std::string& display_name, std::function<void(Display*, bool)> changed) {
    Display* d = XOpenDisplay(display_name.c_str());
    if (!d) return nullptr;
    int event_base = 0, error_base = 0;
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (!XFixesQueryExtension(d, &event_base, &error_base) || wake < 0) {
      if (wake >= 0) ::close(wake);
      XCloseDisplay(d);
      return nullptr;
    }
    const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(d));
    const Atom selection = XInternAtom(d, name.c_str(), False);
    XFixesSelectSelectionInput(d, DefaultRootWindow(d), selection,
                               XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask);
    auto watch = std::unique_ptr<CompositorWatch>(new CompositorWatch(d, wake, event_base, selection, std::move(changed)));
    // Asked after the selection is watched, so a manager that comes meanwhile is not missed.
    watch->composited_ = XGetSelectionOwner(d, selection) != 0;
    watch->thread_ = std::thread([w = watch.get()] { w->run(); });
    return watch;
  }
  ~CompositorWatch() {
    const std::uint64_t one = 1;
    (void)::write(wake_, &one, sizeof one);
    if (thread_.joinable()) thread_.join();
    XCloseDisplay(display_);
    ::close(wake_);
  }
  CompositorWatch(const CompositorWatch&) = delete;
  CompositorWatch& operator=(const CompositorWatch&) = delete;

  bool composited() const { return composited_; }

 private:
  CompositorWatch(Display* d, int wake, int event_base, Atom selection, std::function<void(Display*, bool)> changed)
      : display_(d), wake_(wake), event_base_(event_base), selection_(selection), changed_(std::move(changed)) {}

  void run() {
    pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wake_, POLLIN, 0}};
    for (;;) {
      bool seen = false;
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        seen = seen || event.type == event_base_ + XFixesSelectionNotify;
      }
      if (seen) {
        const bool now = XGetSelectionOwner(display_, selection_) != 0;
        if (now != composited_) {
          composited_ = now;
          changed_(display_, now);
        }
      }
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
      if (fds[1].revents & POLLIN) break;
      if (fds[0].revents & (POLLERR | POLLHUP)) break;
    }
  }

  Display* display_;
  int wake_;
  int event_base_;
  Atom selection_;
  std::function<void(Display*, bool)> changed_;
  std::atomic<bool> composited_{true};
  std::thread thread_;
};

}  // namespace

struct X11WindowOps::Impl {
  Display* display = nullptr;
  std::string display_name;
  std::map<RegionId, PixelRect> regions;
  RegionId next_region = 1;

  // What each shaped window was given; its bounding shape is worked out from these whenever one of
  // them changes or a compositing manager comes or goes.
  struct Shapes {
    std::optional<PixelRect> region;
    std::vector<RoundedRect> painted;
  };
  std::mutex shapes_mu;  // taken before error_mu
  std::map<WindowId, Shapes> shapes;
  bool composited = true;
  std::unique_ptr<CompositorWatch> compositor;

  // Without a compositing manager a window's transparent pixels show as they are: the window draws
  // only where it paints. With one they blend, and the window is left unshaped (nullopt): a
  // bounding shape that shrinks uncovers the screen below for the X server to fill with the root's
  // background, black, until the manager paints there again, which on a busy machine took seconds
  // (a black box where the island's wide panel had been). Called under shapes_mu.
  std::optional<std::vector<XRectangle>> bounding(const Shapes& s) const {
    if (composited) return std::nullopt;
    std::vector<XRectangle> out;
    if (!s.region) return out;
    if (s.painted.empty()) {
      out.push_back(x_rect(*s.region));
      return out;
    }
    for (const RoundedRect& shape : s.painted) append_rounded(out, shape, *s.region);
    return out;
  }
};

namespace {

void combine_bounding(Display* d, WindowId window, std::optional<std::vector<XRectangle>>& rects) {
  if (!rects) {
    XShapeCombineMask(d, window, ShapeBounding, 0, 0, None, ShapeSet);
    return;
  }
  XShapeCombineRectangles(d, window, ShapeBounding, 0, 0, rects->data(), static_cast<int>(rects->size()), ShapeSet,
                          Unsorted);
}

bool set_bounding(Display* d, WindowId window, std::optional<std::vector<XRectangle>> rects) {
  return checked(d, [&] { combine_bounding(d, window, rects); });
}

}  // namespace

X11WindowOps::X11WindowOps(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

X11WindowOps::~X11WindowOps() {
  impl_->compositor.reset();
  XCloseDisplay(impl_->display);
}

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
  Impl* raw = impl.get();
  {
    // A change the watch sees before this is done waits for the lock, and so comes after it.
    std::lock_guard lock(impl->shapes_mu);
    // A new compositing manager, or none any more: every shaped window's bounding shape follows, on
    // the watch's thread and connection.
    impl->compositor = CompositorWatch::start(impl->display_name, [raw](Display* watching, bool on) {
      std::lock_guard held(raw->shapes_mu);
      raw->composited = on;
      for (auto& [window, shapes] : raw->shapes) {
        if (shapes.region) (void)set_bounding(watching, window, raw->bounding(shapes));
      }
    });
    // With no way to tell, a compositing manager is taken to be there, as the windows were built for.
    impl->composited = impl->compositor ? impl->compositor->composited() : true;
  }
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
  Display* d = impl_->display;
  std::lock_guard lock(impl_->shapes_mu);
  auto known = impl_->shapes.find(window);
  Impl::Shapes next = known == impl_->shapes.end() ? Impl::Shapes{} : known->second;
  next.region = r;
  const XRectangle input = x_rect(r);
  std::optional<std::vector<XRectangle>> drawn = impl_->bounding(next);
  bool ok = checked(d, [&] {
    combine_bounding(d, window, drawn);
    XShapeCombineRectangles(d, window, ShapeInput, 0, 0, const_cast<XRectangle*>(&input), 1, ShapeSet, Unsorted);
  });
  if (!ok) return false;
  impl_->shapes[window] = std::move(next);
  impl_->regions.erase(it);  // the window holds its shape now
  return true;
}

bool X11WindowOps::set_painted(WindowId window, std::span<const RoundedRect> shapes) {
  std::lock_guard lock(impl_->shapes_mu);
  auto known = impl_->shapes.find(window);
  Impl::Shapes next = known == impl_->shapes.end() ? Impl::Shapes{} : known->second;
  next.painted.assign(shapes.begin(), shapes.end());
  if (next.region && !set_bounding(impl_->display, window, impl_->bounding(next))) return false;
  impl_->shapes[window] = std::move(next);
  return true;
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
