// Libraries that only some features use, loaded the first time one of those features runs, so that the
// child modes of the desktop program (which never use them) do not map them at start-up. Each library's
// functions are reached through small forwarding definitions of the same names (the *_functions.cpp files,
// linked privately into each module that calls them); a library that cannot be loaded makes those functions
// answer as the library itself does when it cannot set up, and the feature reports its own failure.
#pragma once

#include <cstdint>
#include <string>

namespace dravik_platform::lazy {

enum class Library : std::uint8_t {
  Curl,   // HTTP and TLS transfers
  Cairo,  // drawing of signature appearances
  Gio,    // GLib, GObject and GIO: D-Bus calls, default applications
  Secret, // the Secret Service client (GLib comes with it)
  Pcsc,   // smart-card readers
  FreeType,  // the stamp fonts
};

// Loads the library once per process; true when it is loaded. Never throws.
bool available(Library library);

// The address of one of the library's functions; null when the library or the function is missing.
void* function(Library library, const char* name);

// The file opened for the library ("libcurl.so.4" and so on).
std::string library_file(Library library);

// Names another file for the library. Takes effect only before the library's first use; tests name a file
// that does not exist to see a feature without its library.
void set_library_file(Library library, std::string file);

}  // namespace dravik_platform::lazy
