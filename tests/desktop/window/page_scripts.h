#pragma once

// Scripts a window test runs in the application's page through WebDriver: whether the page has
// come to rest, so that a click lands where its target is shown, and whether anything is left
// blurred once no overlay is open.

namespace mq::testing {

// True once nothing on the page moves: no finite animation running or waiting to run, and no
// element in a motion stage of the component kit. The kit starts a dialog's zoom with its
// animation paused and the dialog drawn small ("ant-zoom-appear"), then runs it from the next
// frame: on a loaded machine that stage can last long enough for a click aimed at the small
// dialog to land on its body once it has grown.
inline constexpr const char* kPageAtRestScript = R"js(
  const moving = document.getAnimations().some((animation) =>
    (animation.playState === 'running' || animation.playState === 'paused') && animation.effect !== null
    && animation.effect.getComputedTiming().iterations !== Infinity);
  if (moving) return false;
  const stage = /(^|\s)ant-[a-z-]+-(appear|enter|leave)(-prepare|-start|-active)?(\s|$)/;
  return !Array.from(document.querySelectorAll('[class*="-appear"], [class*="-enter"], [class*="-leave"]'))
    .some((element) => stage.test(String(element.className)));
)js";

// Where a click on the element would land, as [left, top, width, height], when it is shown,
// enabled and the top element at its centre; false otherwise.
inline constexpr const char* kClickTargetScript = R"js(
  const element = arguments[0];
  if (!element.isConnected || element.disabled || element.getAttribute('aria-disabled') === 'true') return false;
  element.scrollIntoView({ block: 'center', inline: 'center' });
  const box = element.getBoundingClientRect();
  if (box.width === 0 || box.height === 0) return false;
  const top = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
  if (top === null || (top !== element && !element.contains(top))) return false;
  return [box.left, box.top, box.width, box.height];
)js";

// What holds the focus: its role (else its tag) and its label (else its text), "body" when
// nothing does.
inline constexpr const char* kFocusedTextScript = R"js(
  const focused = document.activeElement;
  if (focused === null || focused === document.body) return 'body';
  const name = focused.getAttribute('aria-label') ?? focused.innerText.trim().replace(/\s+/g, ' ');
  return `${focused.getAttribute('role') ?? focused.tagName.toLowerCase()} ${name}`;
)js";

// Whether something is open over the page: the first-run wizard, the navigation drawer's mask,
// or a dialog (the page's own or the component kit's) that is shown. What lies beneath may be
// blurred then.
inline constexpr const char* kOverlayOpenScript = R"js(
  const overlays = '.mq-wiz-overlay, .mq-drawer-mask, [aria-modal="true"], .ant-modal-wrap, .ant-modal-mask';
  return Array.from(document.querySelectorAll(overlays)).some((element) => element.getClientRects().length > 0);
)js";

// Every element whose computed filter or backdrop filter is not "none", as its tag and classes
// with both values. The component kit's popups (a tooltip's shadow) float above the page and
// hide nothing; they are left out.
inline constexpr const char* kFilteredElementsScript = R"js(
  const found = [];
  for (const element of document.querySelectorAll('*')) {
    if (element.closest('.ant-tooltip, .ant-popover, .ant-dropdown, .ant-select-dropdown') !== null) continue;
    const style = getComputedStyle(element);
    const filter = style.getPropertyValue('filter') || 'none';
    const backdrop = style.getPropertyValue('backdrop-filter') || style.getPropertyValue('-webkit-backdrop-filter') || 'none';
    if (filter === 'none' && backdrop === 'none') continue;
    const classes = String(element.getAttribute('class') ?? '').trim().split(/\s+/).filter(Boolean);
    found.push(`${[element.tagName.toLowerCase(), ...classes].join('.')}: filter ${filter}, backdrop-filter ${backdrop}`);
  }
  return found;
)js";

}  // namespace mq::testing
