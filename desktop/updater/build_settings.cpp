/*
 * Copies the values fixed at build time into a fresh UpdaterSettings, with the primary feed ahead
 * of the fallback.
 */
#include "desktop/updater/build_settings.h"

namespace mq::desktop::updater {

UpdaterSettings build_updater_settings() {
  UpdaterSettings settings;
  settings.feed_urls = {MARROWQUILL_UPDATE_FEED_PRIMARY, MARROWQUILL_UPDATE_FEED_FALLBACK};
  settings.public_key = MARROWQUILL_UPDATE_PUBKEY;
  settings.current_version = MARROWQUILL_VERSION;
  return settings;
}

}  // namespace mq::desktop::updater
