/*
 * Runs the command line on the standard streams and returns its status.
 */
#include <iostream>

#include "tools/commands.h"

int main(int argc, char** argv) {
  return kqx::runKqx(argc, argv, std::cout, std::cerr);
}
