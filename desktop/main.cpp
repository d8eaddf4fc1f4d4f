/*
 * Hands the arguments to run, which ends the process itself.
 */
#include "desktop/shell/application.h"

int main(int argc, char** argv) {
  mq::desktop::shell::run(argc, argv);
}
