// The GUI thread, recorded once at start, for the checks of the code that must run on it or must
// not (base/check.h says which builds keep them).
#pragma once

#include "base/check.h"

namespace app_lib::gui_thread {

// Makes the calling thread the GUI thread; main() calls it before the shell starts.
void record_current();
// True on the recorded GUI thread; false on every thread while none is recorded.
bool is_current();

}  // namespace app_lib::gui_thread

namespace app_lib {

inline void assert_gui_thread() { BRANSEL_CHECK(gui_thread::is_current(), "must run on the GUI thread"); }
inline void assert_off_gui_thread() { BRANSEL_CHECK(!gui_thread::is_current(), "must not run on the GUI thread"); }

}  // namespace app_lib
