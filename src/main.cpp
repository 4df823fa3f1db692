/*
 * Hands the arguments to run_entry and returns its result as the exit code.
 */
#include "quarn/app/app/app_entry.hpp"

int main(int argc, char** argv) { return quarn::app::run_entry(argc, argv); }
