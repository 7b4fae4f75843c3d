#pragma once

namespace orvalt::vizant {

//! The relay between the library's visualiser clients (path "/library") and the visualiser
//! application (any other path). Listens on ORVALT_VIZANT_PORT or 8768, on the loopback address
//! unless ORVALT_VIZANT_BIND_ADDRESS names another, and admits browser pages only from loopback
//! origins and those listed in ORVALT_VIZANT_ALLOWED_ORIGINS. With "--close-automatically" as the
//! first argument it ends 600 s after the last library connection or message. Returns 0.
int start_daemon(int argc, char** argv);

}  // namespace orvalt::vizant
