#pragma once

// Scripts a window test runs in the application's page through WebDriver to see whether the
// page has come to rest, so that a click lands where its target is shown.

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

}  // namespace mq::testing
