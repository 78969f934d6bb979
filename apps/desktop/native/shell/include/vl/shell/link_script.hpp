#pragma once
// The page script of the shell's link plugin, run in every webview before the page's own scripts.

#include <string_view>

namespace vl::shell {

// The operation the script asks to open a link, with {"path": <the link's address>}.
inline constexpr std::string_view kShellOpenCommand = "plugin:shell|open";

// A left click on a link with target "_blank" whose address begins with http:, https:, mailto: or
// tel:, and that the page has not taken over (prevented its default), asks kShellOpenCommand to
// open it. The click itself is left alone, so the webview still hands the link to the link opener;
// the operation's answer, or its refusal, is dropped.
inline constexpr std::string_view kShellLinkScript = R"JS((() => {
  addEventListener('click', (e) => {
    if (e.button !== 0 || e.defaultPrevented || !(e.target instanceof Element)) return;
    const link = e.target.closest('a[href]');
    if (!link || link.target !== '_blank' || !/^(https?|mailto|tel):/i.test(link.href)) return;
    window.__VL_IPC__.invoke('plugin:shell|open', { path: link.href }).catch(() => {});
  });
})();
)JS";

}  // namespace vl::shell
