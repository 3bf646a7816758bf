#include "shell/opener.h"
#include "src/lib/allow_list.h"
#include "src/lib/launcher.h"

namespace pelro {

bool NavigationPolicy::check_navigation(const Url& url) const {
  if (is_allowed_url(url)) return true;
  // Not in the window: the system's default handler for the scheme gets the
  // address as the parser writes it out. Its outcome changes nothing here.
  if (auto* opener = dynamic_cast<trellis::OpenerComponent*>(app_.component("opener")))
    (void)opener->open_url(url.href());
  return false;
}

}  // namespace pelro
