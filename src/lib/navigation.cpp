#include "src/lib/launcher.h"

namespace pelro {

bool NavigationPolicy::check_navigation(const Url&) const {
  // Every address is let through until the allow-list is in place.
  return true;
}

}  // namespace pelro
