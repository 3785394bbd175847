// modemclk: MODEMCLK on the virtual PC.
#include <cstdio>
#include <string>
#include <vector>

#include "host/options.h"
#include "host/session.h"
#include "host/settings_check.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  host::Options options;
  std::string error;
  if (!host::ParseOptions(args, options, error)) {
    std::fprintf(stderr, "modemclk: %s\n", error.c_str());
    return host::kExitBadUsage;
  }
  // Help wins over version and both win over --check, whatever order the words came in. Parsing
  // has to succeed first, so a bad option beside --help ends in the usage error and prints no
  // help.
  if (options.help) {
    std::fputs(host::UsageText().c_str(), stdout);
    return 0;
  }
  if (options.version) {
    std::fputs(host::VersionText().c_str(), stdout);
    return 0;
  }
  if (options.check) return host::RunSettingsCheck(options);
  return host::RunSession(options);
}
