// xwdtool --version: the name and version, the module file it would load and where that
// choice came from, and the module's own file once loaded (symbolic links resolved).
#pragma once

namespace xwdtool {

// Prints the version text on standard output; returns the exit status (0).
int printVersion();

}  // namespace xwdtool
