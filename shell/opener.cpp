/*
 * Gives pages a link-click script, built once, and answers the "open_url" page command by passing
 * the address to the platform's opener.
 */
#include "shell/opener.h"

#include "context/opener_schemes.h"
#include "platform/open_url.h"

namespace pelro::trellis {

namespace js {
std::string_view link_click();
}

const std::string& link_click_script() {
  static const std::string script = [] {
    std::string protocols = "[";
    for (std::string_view scheme : kOpenerSchemes)
      protocols += (protocols.size() > 1 ? ",'" : "'") + std::string(scheme) + ":'";
    protocols += "]";
    return "(function (OPENER_PROTOCOLS) {\n" + std::string(js::link_click()) + "})(" + protocols + ");\n";
  }();
  return script;
}

std::vector<std::string> OpenerComponent::page_scripts() const { return {link_click_script()}; }

std::expected<void, std::string> OpenerComponent::open_url(std::string_view url) const {
  return platform::open_url(url);
}

bool OpenerComponent::handle_command(std::string_view command, PageCall& call) {
  if (command != "open_url") return false;
  auto url = call.args.find("url");
  // A missing or non-string url is rejected but still returns true, so the router adds no second
  // "not found" answer.
  if (url == call.args.end() || !url->is_string()) {
    call.reply.reject("missing field `url`");
    return true;
  }
  if (auto opened = open_url(url->get<std::string>()); !opened) call.reply.reject(opened.error());
  else call.reply.resolve(nullptr);
  return true;
}

}  // namespace pelro::trellis
