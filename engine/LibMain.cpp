// Loading the library starts its base unit and creates the engine, which loads
// the project store, before any export can run; unloading frees them again.
#include "mainformdll.h"

namespace {

__attribute__((constructor)) void ChanlinkLoad() { chanlink_detail::LibraryStartup(); }

__attribute__((destructor)) void ChanlinkUnload() { chanlink_detail::LibraryShutdown(); }

}  // namespace
