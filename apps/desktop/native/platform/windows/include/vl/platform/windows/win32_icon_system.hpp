#pragma once
// The default window icon's system half on Windows: the system's icon size (SM_CXICON by
// SM_CYICON), and an icon of the program's own executable loaded at a size in default colours, its
// colour bitmap read as 32-bit top-down BGRA and its mask as 1 bit a pixel. An icon without a colour
// bitmap (a monochrome one) comes back without colour. Bitmaps and icon are freed before it returns.

#include "vl/config/icon.hpp"

namespace vl::platform {

class Win32IconSystem final : public config::IconSystem {
 public:
  int icon_width() const override;
  int icon_height() const override;
  std::expected<config::IconBitmaps, std::string> load_icon(int resource, int width, int height) override;
};

}  // namespace vl::platform
