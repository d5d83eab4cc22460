#include "integration/desktop_integration.h"

#include <ostream>

namespace unfurl::integration {

int runDesktopIntegration(const CommandLine&, std::ostream&, std::ostream& err) {
  err << "unfurl: desktop integration is not available in this build\n";
  return 1;
}

}  // namespace unfurl::integration
