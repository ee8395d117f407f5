#include "host/platform/files.h"
#include "reporter/app.h"

int main() {
  // Before anything opens a file (SDL and Xlib included): a reporter started with its standard
  // descriptors closed would otherwise hand their numbers to the log or the X connection.
  zok::platform::fill_standard_descriptors();
  return zok::run_app();
}
