/*
 * Loads an icon of the running executable and returns its pixels as plain bytes. The icon is taken
 * apart into a colour bitmap and a mask, and one helper has GDI convert each into rows of a fixed
 * layout. A step that fails ends the load with an error text, whereas a missing colour bitmap is a
 * valid, empty result.
 */
#include "vl/platform/windows/win32_icon_system.hpp"

#include <windows.h>

#include <cstdint>
#include <vector>

#include "win_text.hpp"

namespace vl::platform {

namespace {

// GetIconInfo hands its caller copies of the bitmaps, which the caller must delete. The handles
// start null, so a failed call leaves nothing to free.
struct Bitmaps {
  ICONINFO info{};
  ~Bitmaps() {
    if (info.hbmColor) DeleteObject(info.hbmColor);
    if (info.hbmMask) DeleteObject(info.hbmMask);
  }
};

// A bitmap's rows, top-down, at `bits` a pixel (32: BGRA; 1: rows padded to 4 bytes).
std::expected<std::vector<std::uint8_t>, std::string> rows_of(HBITMAP bitmap, LONG width, LONG height, WORD bits) {
  // GDI writes two palette entries for a 1-bit bitmap, but BITMAPINFO has room for only one, hence
  // a structure with two. A 32-bit read leaves them unused.
  struct {
    BITMAPINFOHEADER header;
    RGBQUAD colours[2];
  } info{};
  info.header.biSize = sizeof(BITMAPINFOHEADER);
  info.header.biWidth = width;
  info.header.biHeight = -height;  // top-down
  info.header.biPlanes = 1;
  info.header.biBitCount = bits;
  info.header.biCompression = BI_RGB;
  // Rows are rounded up to whole 4-byte groups: 32 pixels at 1 bit take 4 bytes, 33 take 8, and 32
  // pixels at 32 bits take 128.
  const std::size_t stride = (static_cast<std::size_t>(width) * bits + 31) / 32 * 4;
  std::vector<std::uint8_t> rows(stride * static_cast<std::size_t>(height));
  HDC screen = GetDC(nullptr);
  if (!screen) return std::unexpected("no device context");
  const int got = GetDIBits(screen, bitmap, 0, static_cast<UINT>(height), rows.data(),
                            reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS);
  ReleaseDC(nullptr, screen);
  if (got != height) return std::unexpected("the icon's bitmap cannot be read");
  return rows;
}

}  // namespace

int Win32IconSystem::icon_width() const { return GetSystemMetrics(SM_CXICON); }
int Win32IconSystem::icon_height() const { return GetSystemMetrics(SM_CYICON); }

std::expected<config::IconBitmaps, std::string> Win32IconSystem::load_icon(int resource, int width, int height) {
  HMODULE self = GetModuleHandleW(nullptr);
  if (!self) return std::unexpected("no module handle: " + win::error_text(GetLastError()));
  HANDLE image = LoadImageW(self, MAKEINTRESOURCEW(resource), IMAGE_ICON, width, height, LR_DEFAULTCOLOR);
  if (!image) return std::unexpected("no icon: " + win::error_text(GetLastError()));
  HICON icon = static_cast<HICON>(image);
  Bitmaps bitmaps;
  const bool read = GetIconInfo(icon, &bitmaps.info);
  // Fetched before DestroyIcon, which may overwrite the thread's last error.
  const DWORD why = read ? 0 : GetLastError();
  DestroyIcon(icon);
  if (!read) return std::unexpected("the icon's bitmaps: " + win::error_text(why));

  config::IconBitmaps out;
  if (!bitmaps.info.hbmColor) return out;  // monochrome: no colour
  BITMAP colour{};
  if (!GetObjectW(bitmaps.info.hbmColor, sizeof colour, &colour)) return std::unexpected("the icon's colour bitmap");
  out.width = static_cast<std::uint32_t>(colour.bmWidth);
  out.height = static_cast<std::uint32_t>(colour.bmHeight);
  auto pixels = rows_of(bitmaps.info.hbmColor, colour.bmWidth, colour.bmHeight, 32);
  if (!pixels) return std::unexpected(pixels.error());
  out.color = std::move(*pixels);
  if (bitmaps.info.hbmMask) {
    // The mask of a colour icon has the colour bitmap's size, so the same width and height serve.
    // Only a monochrome icon stacks two masks in one bitmap, and that case has returned above.
    auto mask = rows_of(bitmaps.info.hbmMask, colour.bmWidth, colour.bmHeight, 1);
    if (!mask) return std::unexpected(mask.error());
    out.mask = std::move(*mask);
  }
  return out;
}

}  // namespace vl::platform
