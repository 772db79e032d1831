// Where a screenshot may be written. kinemat writes its PNG wherever `out`
// says, replacing what is there; the server and the kinemat stand-in both
// refuse an `out` that would replace a file that is not an earlier
// screenshot, that goes through a link, or that names the server's own files.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <toolport/tool.hpp>

#include "fleet/files/own_files.hpp"

namespace gui {

inline constexpr std::string_view png_signature{"\x89PNG\r\n\x1a\n", 8};

using Guarded = fleet::OwnFile;

// The server's own files (fleet::own_files) and the programs it runs from
// ~/.local/bin, where the environment puts them now.
std::vector<Guarded> guarded_paths();

// Whether a screenshot may be written to `out`; the failure says why not. Refused:
// a NUL byte; a symbolic link in any component (except a root-owned link at
// the top of the file system, such as macOS's /tmp, which only root can
// place); anything that is or lies in a guarded path (compared without
// regard to ASCII case, as macOS's file systems compare names); an existing
// file that is not a regular file beginning with the PNG signature; a
// component that cannot be examined. A path that does not exist yet in a
// real folder passes. A leading tilde is checked both as written and
// expanded, since the program may expand it itself. A relative path is taken
// from the working directory, which kinemat inherits.
toolport::Result<void> may_write_shot(std::string_view out, const std::vector<Guarded>& guarded);

}  // namespace gui
