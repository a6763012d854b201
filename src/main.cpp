/*
 * Process entry point that hands everything to the library's run.
 */
#include "lib/run.hpp"

int main(int argc, char** argv) { return quarn::lib::run(argc, argv); }
