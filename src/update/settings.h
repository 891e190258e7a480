// What the updater is configured with: the feed, the key packages are checked against, the
// installer kind of this build and the CA file that HTTPS peers are checked against.
#pragma once

#include <string>
#include <vector>

namespace quorla {

struct UpdaterSettings {
  std::vector<std::string> endpoints;  // one HTTPS address whose path is "/updates/latest.json"
  std::string pubkey;                  // base64 of the minisign public-key text; empty: nothing installs
  std::string install_mode = "passive";
  std::string bundle_type;             // "deb", "rpm", "appimage", ...; empty: the build carries none
  std::string ca_file;                 // PEM bundle of trusted CAs; empty: the system's
};

// The settings fixed when the program was built.
UpdaterSettings built_in_updater_settings();

}  // namespace quorla
