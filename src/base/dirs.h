// The per-user directories of the program and the folders of its installed files.
#pragma once

#include <filesystem>

#include "base/result.h"

namespace app_lib::paths {

// $XDG_DATA_HOME/com.bransel.tts (default ~/.local/share/com.bransel.tts; "./com.bransel.tts"
// when neither is set). Computing it never creates it.
std::filesystem::path data_dir();
// data_dir()/models.
std::filesystem::path models_dir();
// $XDG_STATE_HOME/com.bransel.tts (default ~/.local/state/com.bransel.tts).
std::filesystem::path log_dir();

// The running program's folder; empty when its path is unknown.
std::filesystem::path program_dir();
// The source tree of a program run from a build folder (`program_dir` or a folder above it holding
// the bransel-source-tree file the build writes); empty for any other program.
std::filesystem::path source_tree(const std::filesystem::path& program_dir);

// The folder of the program's helper programs and the speech library: the private folder of an
// installed program, found relative to the program's own folder (so a moved prefix still works),
// else the program's own folder (a build tree). Empty when the program's path is unknown.
std::filesystem::path helper_dir();
// The README the user can open: the installed program's (share/doc/bransel-tts/README.md of its
// prefix), else the source tree's, for a program run from its build folder.
std::filesystem::path readme_path();

// Creates `dir` and its missing parents; the directories created are private (0700).
// The error is the system's reason, e.g. "Permission denied".
Status ensure_private_dir(const std::filesystem::path& dir);

}  // namespace app_lib::paths
