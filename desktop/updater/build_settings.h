#pragma once

#include "desktop/updater/updater.h"

namespace mq::desktop::updater {

// The updater's settings as this build was configured: the two feed addresses and the signing
// key from the build settings MARROWQUILL_UPDATE_FEED_PRIMARY, MARROWQUILL_UPDATE_FEED_FALLBACK
// and MARROWQUILL_UPDATE_PUBKEY (all empty unless given, which leaves updates off), and this
// program's version.
[[nodiscard]] UpdaterSettings build_updater_settings();

}  // namespace mq::desktop::updater
