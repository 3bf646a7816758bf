#include "src/lib/launcher.h"

namespace pelro {

void handle_close_request(const trellis::WebviewWindow&, const trellis::WindowEvent&) {
  // A close request closes the window until the close rule is in place.
}

}  // namespace pelro
