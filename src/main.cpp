/*
 * Hands the command line to cmd::Execute and returns its result.
 */
#include "cmd/execute.h"

int main(int argc, char** argv) { return cmd::Execute(argc, argv); }
