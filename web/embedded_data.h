// Entry points of the sources that the build generates from web/assets and web/console.html
// (cmake/embed_files.cmake); only assets.cpp calls them.
#pragma once

#include <span>

#include "web/assets.h"

namespace web::embedded {

/// The files of the asset tree, as listed in web/CMakeLists.txt and sorted by path.
std::span<const embeddedFile> uiAssetFiles();

/// A single record: the console document, under the path "console.html".
std::span<const embeddedFile> consoleFiles();

}  // namespace web::embedded
