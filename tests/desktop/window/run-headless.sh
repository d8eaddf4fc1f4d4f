#!/usr/bin/env bash
# Runs a command on its own virtual X display inside a private D-Bus session, with a scratch
# HOME: the window tests and the start-up check use it. Xvfb picks a free display itself.
set -euo pipefail
scratch=$(mktemp -d)
trap 'kill "${xvfb_pid:-}" 2>/dev/null || true; wait "${xvfb_pid:-}" 2>/dev/null || true; rm -rf "$scratch"' EXIT
# -noreset: an X server resets once its last client has gone and refuses new connections
# meanwhile, so a test's own connection or the next start of the application, made just after
# the previous one ended, would be turned away now and then.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset >"$scratch/xvfb.log" 2>&1 3>"$scratch/display" &
xvfb_pid=$!
# A minute (times MARROWQUILL_TEST_TIME_SCALE, a whole number) only bounds a failure.
scale=${MARROWQUILL_TEST_TIME_SCALE:-1}
[[ "$scale" =~ ^[1-9][0-9]*$ ]] || scale=1
for _ in $(seq 1 $((600 * scale))); do
  [[ -s "$scratch/display" ]] && break
  if ! kill -0 "$xvfb_pid" 2>/dev/null; then cat "$scratch/xvfb.log" >&2; exit 1; fi
  sleep 0.1
done
display=$(head -1 "$scratch/display")
export DISPLAY=":$display"
export HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/run" NO_AT_BRIDGE=1
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
# The desktop asks for the light theme, whatever the caller's own desktop asks for (a GTK_THEME
# such as Adwaita:dark, a settings file preferring dark): the page's default theme follows the
# desktop, so the tests see it in light unless they choose the dark theme in the page.
export XDG_CONFIG_HOME="$HOME/.config" GTK_THEME=Adwaita
mkdir -p "$XDG_CONFIG_HOME/gtk-3.0"
printf '[Settings]\ngtk-theme-name=Adwaita\ngtk-application-prefer-dark-theme=false\n' >"$XDG_CONFIG_HOME/gtk-3.0/settings.ini"
dbus-run-session -- "$@"
