/*
 * Builds the updater's settings from three macros that a build may define beforehand; the
 * remaining fields keep the defaults of UpdaterSettings.
 */
#include "update/settings.h"

#ifndef QUORLA_UPDATE_ENDPOINT
#define QUORLA_UPDATE_ENDPOINT "https://quorla.app/updates/latest.json"
#endif
#ifndef QUORLA_UPDATE_PUBKEY
#define QUORLA_UPDATE_PUBKEY ""
#endif
#ifndef QUORLA_BUNDLE_TYPE
#define QUORLA_BUNDLE_TYPE ""
#endif

namespace quorla {

UpdaterSettings built_in_updater_settings() {
  UpdaterSettings s;
  s.endpoints = {QUORLA_UPDATE_ENDPOINT};
  s.pubkey = QUORLA_UPDATE_PUBKEY;
  s.bundle_type = QUORLA_BUNDLE_TYPE;
  return s;
}

}  // namespace quorla
