// vantri: the desktop application.
#include "core/shell/app.h"

int main(int argc, char** argv) {
  return vantri::shell::run({.automation = vantri::shell::automation_requested(argc, argv)});
}
