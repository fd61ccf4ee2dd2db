/*
 * Hands the arguments to runKelvara and returns its exit code as the process's.
 */
#include "KelvaraApp.h"

int main(int argc, char** argv) { return kelvara::runKelvara(argc, argv); }
