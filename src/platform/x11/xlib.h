// Xlib's headers for the backends that call Xlib. All of them are included here, and then Xlib's
// macros that clash with our names are undefined: Status (app_lib::Status) and None (enumerators
// such as FocusRoute::None). Where the files of the library share a unit of a unity build, an Xlib
// header included after such an #undef would miss the macro, and a file after them would meet it.
#pragma once

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef None
#undef Status
