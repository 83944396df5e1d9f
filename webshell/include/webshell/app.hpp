// The whole of the web-view application shell's interface at once, the context and so
// JSON included. Code that uses only part of it includes that part's header: the handle
// (app_handle.hpp), windows (window.hpp), the loop and its events (run.hpp), managed state
// (state.hpp), the task run time (runtime.hpp), menus (menu.hpp), dialogs (dialogs.hpp),
// the desktop's services (desktop.hpp) and the build (builder.hpp).
#pragma once

#include "webshell/app_handle.hpp"
#include "webshell/builder.hpp"
#include "webshell/context.hpp"
#include "webshell/desktop.hpp"
#include "webshell/dialogs.hpp"
#include "webshell/local_origin.hpp"
#include "webshell/menu.hpp"
#include "webshell/run.hpp"
#include "webshell/runtime.hpp"
#include "webshell/state.hpp"
#include "webshell/window.hpp"
