#include "context/opener_schemes.h"
#include "shell/opener.h"
#include "src/lib/allow_list.h"
#include "src/lib/launcher.h"

namespace pelro {

bool NavigationPolicy::check_navigation(const Url& url) const {
  if (is_allowed_url(url)) return true;
  // Not in the window: the system's default handler for the scheme gets the
  // address as the parser writes it out, for the opener's schemes only; any
  // other scheme would let a page start an arbitrary protocol handler. The
  // outcome changes nothing here.
  if (!is_opener_scheme(url.scheme)) return false;
  if (auto* opener = dynamic_cast<trellis::OpenerComponent*>(app_.component("opener")))
    (void)opener->open_url(url.href());
  return false;
}

}  // namespace pelro
