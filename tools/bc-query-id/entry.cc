/*
 * Hands the process arguments to bc::tool::Main and exits with its status.
 */
#include "tools/bc-query-id/main.h"

int main(int argc, char** argv) { return bc::tool::Main(argc, argv); }
