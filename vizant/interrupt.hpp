#pragma once

#include <cstdint>

// The interrupt signal while visualiser clients exist: it ends running playbacks and connection
// retries, then goes on to the handler the process had before, so an embedding interpreter keeps
// its own handling and a plain program still ends.
namespace orvalt::vizant_interrupt {

//! Called by every new client: the first installs the handler, keeping the one it replaces.
void install();
//! Called by every ending client: the last puts the earlier handler back, unless the handler was
//! replaced since.
void uninstall();
//! How many interrupts arrived since the library was loaded.
std::uint64_t count();

}  // namespace orvalt::vizant_interrupt
