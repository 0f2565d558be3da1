// The public face of the embedded files; the bytes themselves live in sources generated at build time.
#include "web/assets.h"

#include "web/embedded_data.h"

namespace web {

std::span<const embeddedFile> uiAssets() { return embedded::uiAssetFiles(); }

std::string_view consolePage() {
    // The build embeds exactly one file for the console, so the front record is always there.
    return embedded::consoleFiles().front().data;
}

}  // namespace web
